#!/usr/bin/env bash
# Shared set-up of the benchmark scripts, sourced by bench/run.sh and
# bench/callgrind.sh: installs what they need (idempotently), installs the
# package from this checkout into $BENCH_BUILD/lib and builds the helper
# library $BENCH_BUILD/helper/bench_helper.so (never part of the package).
set -euo pipefail

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_install_deps() {
  local missing=()
  Rscript -e 'quit(status = !requireNamespace("bench", quietly = TRUE))' ||
    missing+=(r-cran-bench)
  [ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  command -v valgrind >/dev/null || missing+=(valgrind)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

bench_build() {
  BENCH_BUILD=${BENCH_BUILD:-$(mktemp -d)}
  export BENCH_BUILD
  mkdir -p "$BENCH_BUILD/lib" "$BENCH_BUILD/helper"
  # --preclean: objects left in src/ by an earlier build would be reused,
  # whatever headers have changed since.
  R CMD INSTALL --no-test-load --preclean --clean --library="$BENCH_BUILD/lib" "$bench_root" \
    >"$BENCH_BUILD/install.log" 2>&1 || { cat "$BENCH_BUILD/install.log"; exit 1; }
  # Build from copies so that no object file lands in src/.
  cp "$bench_root/bench/helper/bench_helper.cpp" "$bench_root/src/compressed_geometry.cpp" \
    "$bench_root/src/kernel.cpp" "$bench_root/src/geometry_checks.cpp" \
    "$bench_root"/src/*.h "$BENCH_BUILD/helper/"
  printf 'CXX_STD = CXX17\n' >"$BENCH_BUILD/helper/Makevars"
  (cd "$BENCH_BUILD/helper" &&
    R CMD SHLIB -o bench_helper.so bench_helper.cpp compressed_geometry.cpp kernel.cpp \
      geometry_checks.cpp \
      >build.log 2>&1) || { cat "$BENCH_BUILD/helper/build.log"; exit 1; }
}

# The packages the benchmarks time the package against or take data from
# (anchors only, never a dependency of the package), installed from CRAN
# into the benchmark's own library ($BENCH_ANCHORS, kept between runs):
#   bench_install_anchors yyjsonr geojsonsf   # bench/json.R's GeoJSON routes
#   bench_install_anchors mapdata             # worldHires, for bench/write.R
# With no name, all of them.
bench_install_anchors() {
  BENCH_ANCHORS=${BENCH_ANCHORS:-${XDG_CACHE_HOME:-$HOME/.cache}/wendlepath-bench/anchors}
  export BENCH_ANCHORS
  mkdir -p "$BENCH_ANCHORS"
  local anchors="$*"
  [ -n "$anchors" ] || anchors="yyjsonr geojsonsf mapdata"
  BENCH_ANCHOR_NAMES="$anchors" R_LIBS="$BENCH_ANCHORS" Rscript -e '
    anchors <- strsplit(Sys.getenv("BENCH_ANCHOR_NAMES"), " +")[[1]]
    missing <- anchors[!vapply(anchors, requireNamespace, NA, quietly = TRUE)]
    if (length(missing) > 0) {
      install.packages(missing, lib = Sys.getenv("BENCH_ANCHORS"), quiet = TRUE,
                       repos = c(CRAN = "https://cloud.r-project.org"))
    }
    still <- anchors[!vapply(anchors, requireNamespace, NA, quietly = TRUE)]
    if (length(still) > 0) stop("could not install ", paste(still, collapse = ", "))'
}
