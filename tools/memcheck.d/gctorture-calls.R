# Replays every call the R test suite made to encode_compressed_geometry(),
# as_compressed_geometry(), compressed_geometry(), the features' functions,
# the sfc builder, write_compressed_json() (of 10 features or fewer) and
# read_compressed_json() (of text, files and raw vectors;
# recorded by
# run-tests.R --record) with the collector running at every allocation, and
# compares each result, or error message, with that of an ordinary call.
# Each geometry vector is also read by wk's WKB writer, its coordinates and
# its problems listing. The writer's handler, the reader and the objects
# they make must survive a collection at any of them.
# Usage: R -f gctorture-calls.R --args FILE
calls <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)

outcome <- function(expr) tryCatch(expr, error = conditionMessage)

# A geometry vector is read as well as made: the reader runs there. The
# vectors of features, and those given to the sfc builder, are read by the
# wk reader straight into a handler (wk's R functions are slow here).
run <- function(call) {
  result <- outcome(do.call(get(call$name, envir = asNamespace("wendlepath")), call$args))
  read <- if (call$name == "build_sfc") call$args[[1]] else result
  if (inherits(read, "compressed_features") || call$name == "build_sfc") {
    return(list(result, outcome(wk::wk_handle(read, wk::wkb_writer()))))
  }
  if (!inherits(result, "compressed_geometry")) {
    return(result)
  }
  list(result, outcome(wk::as_wkb(result)), outcome(wk::wk_coords(result)),
       wk::wk_problems(result))
}
tortured <- function(call) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  run(call)
}

differ <- 0L
for (call in calls) {
  expected <- run(call)
  got <- tortured(call)
  if (!identical(got, expected)) {
    differ <- differ + 1L
    cat("different result under gctorture for a call of", call$name, "\n")
  }
}
cat(sprintf("gctorture: %d encoder, writer and reader calls replayed, %d differ\n",
            length(calls), differ))
quit(status = if (differ > 0) 1 else 0)
