#!/usr/bin/env bash
# Instructions per input byte of decode_compressed_geometry() on the
# long-lines dataset (plain), counted by callgrind inside the .Call routine
# decode_compressed_geometry_checked_ (the one the default call runs) only:
# independent of machine noise. Two calls
# in one session: the first in a fresh session, where R's heap grows to hold
# the result and R runs its garbage collector on the way, and a second one,
# as in a session that already works with data of this size.
# Usage: bench/callgrind.sh [dataset]   (long_plain or long_flags3)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$bench_root"
dataset=${1:-long_plain}

bench_install_deps
if [ -z "${BENCH_BUILD:-}" ] || [ ! -e "$BENCH_BUILD/helper/bench_helper.so" ]; then
  unset BENCH_BUILD
  bench_build
  built_here=$BENCH_BUILD
fi
work=$(mktemp -d)
trap 'rm -rf "$work" ${built_here:+"$built_here"}' EXIT

# Make the input outside valgrind, where it is fast.
Rscript -e '
  args <- commandArgs(TRUE)
  helper <- getDLLRegisteredRoutines(dyn.load(args[1]))$.Call
  source("bench/datasets.R")
  x <- make_long_lines()[[args[2]]]
  saveRDS(x, args[3], compress = FALSE)
  cat(sum(as.numeric(nchar(x, type = "bytes"))), file = args[4])
' "$BENCH_BUILD/helper/bench_helper.so" "$dataset" "$work/input.rds" "$work/bytes"

cat >"$work/call.R" <<R
library(wendlepath, lib.loc = "$BENCH_BUILD/lib")
x <- readRDS("$work/input.rds")
invisible(gc())
invisible(decode_compressed_geometry(x))
invisible(gc())
invisible(decode_compressed_geometry(x))
R
# One profile per call: callgrind.out.1 and callgrind.out.2.
R -d "valgrind --tool=callgrind --toggle-collect=decode_compressed_geometry_checked_ \
  --dump-after=decode_compressed_geometry_checked_ --callgrind-out-file=$work/callgrind.out" \
  --vanilla -s -f "$work/call.R" >"$work/valgrind.log" 2>&1 || { cat "$work/valgrind.log"; exit 1; }

bytes=$(cat "$work/bytes")
# R's allocator, including the garbage collections it runs as R's heap grows
# to hold the result, and the decoding core.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" 'index($0, f) && !done { gsub(",", "", $1); print $1; done = 1 }'
}
report() {
  local out=$1 label=$2
  local instructions in_r_allocator in_core
  instructions=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out")
  in_r_allocator=$(inclusive "$out" ':Rf_allocVector3 ')
  in_core=$(( $(inclusive "$out" ':wendlepath::plan_geometry(') + $(inclusive "$out" ':wendlepath::decode_geometry(') ))
  awk -v i="$instructions" -v a="${in_r_allocator:-0}" -v c="$in_core" -v b="$bytes" -v d="$dataset" \
    -v l="$label" 'BEGIN {
    printf "%s, %s: %d instructions for %d input bytes: %.2f instructions per byte\n", d, l, i, b, i / b
    printf "  decoding core (plan_geometry + decode_geometry): %.2f per byte\n", c / b
    printf "  R allocator and garbage collector (Rf_allocVector3): %.2f per byte\n", a / b
    printf "  rest of the R layer: %.2f per byte\n", (i - a - c) / b
  }'
}
report "$work/callgrind.out.1" "first call of the session"
report "$work/callgrind.out.2" "second call"
if [ -n "${CALLGRIND_SHOW:-}" ]; then
  cp "$work/callgrind.out.2" "$CALLGRIND_SHOW"
  echo "callgrind output of the second call copied to $CALLGRIND_SHOW"
fi
