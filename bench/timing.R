# Timing helpers shared by the R benchmarks.

# The .Call routines of bench/run.sh's helper library (bench/helper/),
# whose path the script `script` is given.
load_bench_helper <- function(script) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 1) stop("usage: Rscript bench/", script, " bench_helper.so")
  getDLLRegisteredRoutines(dyn.load(args[[1]]))$.Call
}

# Each timed call starts from a collected heap, so that it pays for the
# collections its own allocations cause and not for earlier garbage.
time_call <- function(f) {
  invisible(gc())
  start <- bench::hires_time()
  f()
  bench::hires_time() - start
}

# Rounds of one call each, until `min_time` seconds and `min_rounds` rounds:
# a matrix of times, one row per round.
interleaved_times <- function(calls, min_rounds = 5, max_rounds = 25, min_time = 3) {
  times <- matrix(NA_real_, max_rounds, length(calls), dimnames = list(NULL, names(calls)))
  started <- bench::hires_time()
  for (round in seq_len(max_rounds)) {
    for (name in names(calls)) times[round, name] <- time_call(calls[[name]])
    if (round >= min_rounds && bench::hires_time() - started > min_time) break
  }
  times[seq_len(round), , drop = FALSE]
}

# interleaved_times() after one untimed call of each: R's collector sizes
# its heap for the first large result it sees, and that should not count
# against whichever call happens to come first.
warm_interleaved_times <- function(calls, ...) {
  for (call in calls) invisible(call())
  interleaved_times(calls, ...)
}

# The median time of each call, over interleaved rounds.
interleaved_medians <- function(calls, ...) {
  apply(interleaved_times(calls, ...), 2, median)
}

# The median, over rounds, of the ratio of two calls made in the same round:
# steadier than a ratio of medians when the machine's load drifts.
paired_ratio <- function(times, call, baseline) median(times[, call] / times[, baseline])

# Seconds per call of calls interleaved in rounds, as warm_interleaved_times()
# gives them, but with each call repeated within one timing until that
# timing lasts at least `min_timing` seconds: a call of a millisecond is
# timed over enough calls that the clock and the collector's pauses are a
# small part of it. Each timing starts from a collected heap, as in
# time_call(), and pays for the collections its repetitions cause.
per_call_times <- function(calls, min_timing = 0.05, ...) {
  for (call in calls) invisible(call())
  reps <- vapply(calls, function(f) {
    once <- time_call(f)
    max(1, ceiling(min_timing / max(once, 1e-7)))
  }, numeric(1))
  repeated <- Map(function(f, n) {
    force(f)
    force(n)
    function() for (i in seq_len(n)) f()
  }, calls, reps)
  times <- interleaved_times(repeated, ...)
  sweep(times, 2, reps, "/")
}
