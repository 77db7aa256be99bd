# Replays .Call routine calls that the R test suite made (recorded by
# run-tests.R --record) with the collector running at every allocation, and
# compares each result, or error message, with that of an ordinary call.
# From each routine it replays one call of every outcome it showed (a value,
# a value holding NULL, an error), so that its error and null paths run,
# plus a seeded random sample of its other calls: SAMPLE calls in all
# (WENDLEPATH_GCTORTURE_SAMPLE, default 400; "all" for every call) drawn
# with seed WENDLEPATH_GCTORTURE_SEED (default 1), which the summary names.
# Usage: R -f gctorture-routines.R --args FILE
calls <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)
# This script's own path: R -f gives it after -f, Rscript as --file=.
script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
source(file.path(dirname(script), "routines.R"))
ns <- asNamespace("wendlepath")

sample_size <- Sys.getenv("WENDLEPATH_GCTORTURE_SAMPLE", "400")
seed <- as.integer(Sys.getenv("WENDLEPATH_GCTORTURE_SEED", "1"))
# The kernel chosen at load, put back after each call that may switch it.
kernel <- .Call(ns$wendlepath_kernel_, NULL)

run <- function(call) {
  on.exit(.Call(ns$wendlepath_kernel_, kernel))
  tryCatch(do.call(base::.Call, c(list(ns[[call$name]]), call$args)),
           error = function(e) structure(conditionMessage(e), class = "routine_error"))
}
outcome_kind <- function(result) {
  if (inherits(result, "routine_error")) return("error")
  if (is.null(result) || (is.list(result) && any(vapply(result, is.null, NA)))) return("null")
  "value"
}
tortured <- function(call) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  run(call)
}

# The ordinary outcomes, then the calls to replay.
expected <- lapply(calls, run)
kinds <- vapply(expected, outcome_kind, "")
routine_of <- vapply(calls, `[[`, "", "name")
first_of_each <- !duplicated(paste(routine_of, kinds))
rest <- which(!first_of_each)
set.seed(seed)
sampled <- if (identical(sample_size, "all") || length(rest) <= as.integer(sample_size)) {
  rest
} else {
  rest[sort(sample.int(length(rest), as.integer(sample_size)))]
}
chosen <- sort(c(which(first_of_each), sampled))

differ <- 0L
for (i in chosen) {
  got <- tortured(calls[[i]])
  if (!identical(got, expected[[i]])) {
    differ <- differ + 1L
    cat("different result under gctorture for a call of", routine_of[[i]], "with:\n")
    str(calls[[i]]$args, nchar.max = 200, vec.len = 3)
  }
}
note_reached(routine_of[chosen])
per_routine <- table(routine_of[chosen])
cat(sprintf("gctorture: %d of %d routine calls replayed (%s; each outcome of each routine, %d sampled with seed %d), %d differ\n",
            length(chosen), length(calls),
            paste(sprintf("%s %d", names(per_routine), per_routine), collapse = ", "),
            length(sampled), seed, differ))
quit(status = if (differ > 0) 1 else 0)
