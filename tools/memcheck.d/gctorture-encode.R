# Replays every call the R test suite made to encode_compressed_geometry()
# and as_compressed_geometry() (recorded by run-tests.R --record) with the
# collector running at every allocation, and compares each result, or error
# message, with that of an ordinary call. The writer's handler and the
# strings it makes must survive a collection at any of them.
# Usage: R -f gctorture-encode.R --args FILE
calls <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)

run <- function(call) {
  tryCatch(do.call(getExportedValue("wendlepath", call$name), call$args),
           error = conditionMessage)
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
cat(sprintf("gctorture: %d encoder and writer calls replayed, %d differ\n",
            length(calls), differ))
quit(status = if (differ > 0) 1 else 0)
