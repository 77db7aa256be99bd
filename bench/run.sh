#!/usr/bin/env bash
# The benchmark command: R-level timings and memory of the package against
# the core alone and an allocation-only loop (bench/run.R), the native
# Google Benchmark of the core (native/bench) and the callgrind instruction
# count (bench/callgrind.sh), the writers against wk's WKB writer and the
# readers (bench/write.R), and the JSON benchmark against GeoJSON routes
# (bench/json.R). Usage:
#   bench/run.sh [--no-native] [--no-callgrind] [--no-json] [--no-write]
#                [--only-json] [--only-write]
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$bench_root"

native=1
callgrind=1
json=1
write=1
core=1
for arg in "$@"; do
  case "$arg" in
    --no-native) native=0 ;;
    --no-callgrind) callgrind=0 ;;
    --no-json) json=0 ;;
    --no-write) write=0 ;;
    --only-json) core=0 native=0 callgrind=0 write=0 ;;
    --only-write) core=0 native=0 callgrind=0 json=0 ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

bench_install_deps
# A build directory given in BENCH_BUILD is kept; a temporary one is removed.
[ -z "${BENCH_BUILD:-}" ] && trap 'rm -rf "$BENCH_BUILD"' EXIT
bench_build

echo "== machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, R $(Rscript -e 'cat(format(getRversion()))')"
if [ "$core" = 1 ]; then
  echo "== R benchmark (bench/run.R)"
  R_LIBS="$BENCH_BUILD/lib" Rscript bench/run.R "$BENCH_BUILD/helper/bench_helper.so"

  echo "== wk geometry vector (bench/geometry.R)"
  R_LIBS="$BENCH_BUILD/lib" Rscript bench/geometry.R "$BENCH_BUILD/helper/bench_helper.so"
fi

if [ "$write" = 1 ]; then
  echo "== writers against wk's WKB writer and the readers (bench/write.R)"
  bench_install_anchors mapdata
  R_LIBS="$BENCH_BUILD/lib:$BENCH_ANCHORS" Rscript bench/write.R "$BENCH_BUILD/helper/bench_helper.so"
fi

if [ "$json" = 1 ]; then
  echo "== JSON answers against GeoJSON (bench/json.R)"
  bench_install_anchors yyjsonr geojsonsf
  R_LIBS="$BENCH_BUILD/lib:$BENCH_ANCHORS" Rscript bench/json.R
fi

if [ "$native" = 1 ]; then
  echo "== native benchmark of the core (make -C native bench)"
  make -s -C native bench
fi

if [ "$callgrind" = 1 ]; then
  echo "== instruction count (bench/callgrind.sh)"
  bench/callgrind.sh
fi
