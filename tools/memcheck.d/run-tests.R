# Runs the R test suite, or the test files named, against the installed
# package and exits non-zero on any failure. Used by tools/test and by
# tools/memcheck under each checker; WENDLEPATH_TEST_LABEL names the run in
# its closing line.
# Usage: R -f run-tests.R --args TEST_DIR [TEST_FILE...] [--record FILE]
#
# With --record, every argument the tests pass to
# decode_compressed_geometry() is saved to FILE for gctorture.R to replay,
# and the byte-by-byte table, too slow to replay, is skipped; the calls of
# encode_compressed_geometry(), as_compressed_geometry(),
# compressed_geometry(), the features' functions, the sfc builder and
# write_compressed_json() (of 10 features or fewer) go to FILE-encoder.rds,
# for gctorture-calls.R, and every call of a .Call routine with plain
# arguments to FILE-routines.rds, for gctorture-routines.R.
args <- commandArgs(trailingOnly = TRUE)
test_dir <- args[[1]]
record <- match("--record", args)
record_file <- if (!is.na(record)) args[[record + 1]]
files <- setdiff(args[-1], c("--record", record_file))
# test_dir() selects files by their name between "test-" and ".R".
filter <- if (length(files)) {
  paste0("^(", paste(sub("^test-(.*)\\.R$", "\\1", basename(files)), collapse = "|"), ")$")
}
label <- Sys.getenv("WENDLEPATH_TEST_LABEL")

library(wendlepath)
# A forced simdjson implementation must be the one that reads, so that a run
# meant for one never tests another unnoticed.
forced <- Sys.getenv("SIMDJSON_FORCE_IMPLEMENTATION")
if (nzchar(forced) && !identical(wendlepath:::json_implementations()$active, forced)) {
  stop("SIMDJSON_FORCE_IMPLEMENTATION is \"", forced, "\" but simdjson uses \"",
       wendlepath:::json_implementations()$active, "\"")
}
if (!is.null(record_file)) {
  Sys.setenv(WENDLEPATH_GCTORTURE = "true")
  # Every .Call routine call whose arguments are plain values, to
  # FILE-routines.rds, for gctorture-routines.R. Watched first, so that the
  # recorders below call the watched functions.
  # This script's own path: R -f gives it after -f, Rscript as --file=.
  script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
  source(file.path(dirname(script), "routines.R"))
  routine_calls <- list()
  watch_routines(function(name, args) {
    if (replayable(args)) routine_calls[[length(routine_calls) + 1]] <<- list(name = name, args = args)
  })

  inputs <- list()
  decode <- wendlepath::decode_compressed_geometry
  recording <- function(x, ...) {
    inputs[[length(inputs) + 1]] <<- x
    decode(x, ...)
  }
  for (env in list(asNamespace("wendlepath"), as.environment("package:wendlepath"))) {
    unlockBinding("decode_compressed_geometry", env)
    assign("decode_compressed_geometry", recording, envir = env)
    lockBinding("decode_compressed_geometry", env)
  }

  # The calls of the encoder, the writer and the geometry vector, with
  # their arguments, to FILE-encoder.rds.
  encoder_inputs <- list()
  # `keep` picks the calls to replay: collecting at every allocation makes
  # a large call take too long.
  record_calls <- function(name, keep = function(args) TRUE) {
    original <- get(name, envir = asNamespace("wendlepath"))
    recording <- function(...) {
      args <- list(...)
      if (keep(args)) {
        encoder_inputs[[length(encoder_inputs) + 1]] <<- list(name = name, args = args)
      }
      original(...)
    }
    for (env in list(asNamespace("wendlepath"), as.environment("package:wendlepath"))) {
      if (!exists(name, envir = env, inherits = FALSE)) next  # not exported
      unlockBinding(name, env)
      assign(name, recording, envir = env)
      lockBinding(name, env)
    }
  }
  record_calls("encode_compressed_geometry")
  record_calls("as_compressed_geometry")
  record_calls("compressed_geometry")
  record_calls("compressed_features")
  # The sfc builder, with every vector the tests read into sf, hostile
  # features included.
  record_calls("build_sfc")
  record_calls("write_compressed_json", keep = function(args) NROW(args[[1]]) <= 10)
  # Connections are read once: a replay could not read them again.
  record_calls("read_compressed_json", keep = function(args) {
    !inherits(args[[1]], "connection") &&
      !(is.list(args[[1]]) && any(vapply(args[[1]], inherits, NA, "connection")))
  })
}

results <- as.data.frame(testthat::test_dir(
  test_dir, filter = filter, package = "wendlepath", load_package = "installed",
  reporter = "summary", stop_on_failure = FALSE
))
failed <- sum(results$failed) + sum(results$error)
if (length(files) && length(unique(results$file)) != length(files)) {
  cat("test files that did not run:", setdiff(basename(files), results$file), "\n")
  failed <- failed + 1
}
cat(sprintf("R tests%s: %d passed, %d failed, %d skipped\n",
            if (nzchar(label)) sprintf(" (%s)", label) else "",
            sum(results$passed), failed, sum(results$skipped)))
if (!is.null(record_file)) {
  saveRDS(unique(inputs), record_file)
  saveRDS(unique(encoder_inputs), sub("\\.rds$", "-encoder.rds", record_file))
  saveRDS(unique(routine_calls), sub("\\.rds$", "-routines.rds", record_file))
}
quit(status = if (failed > 0) 1 else 0)
