# Replays the .Call routine calls that the R test suite made with plain
# arguments (recorded by run-tests.R --record) with the collector running at
# every allocation, and compares each result, or error message, with that of
# an ordinary call: one call of each routine and outcome, then a seeded
# sample (routines.R says how it is chosen).
# Usage: R -f gctorture-routines.R --args FILE
calls <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)
# This script's own path: R -f gives it after -f, Rscript as --file=.
script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
source(file.path(dirname(script), "routines.R"))
ns <- asNamespace("wendlepath")

# A routine without arguments that the suite reached only as the package
# loaded, before the recording began, is called once as it is.
registered <- getDLLRegisteredRoutines("wendlepath")$.Call
for (name in names(registered)) {
  if (registered[[name]]$numParameters == 0 && !any(vapply(calls, `[[`, "", "name") == name)) {
    calls[[length(calls) + 1]] <- list(name = name, args = list())
  }
}

# The kernel chosen at load, put back after each call that may switch it.
kernel <- .Call(ns$wendlepath_kernel_, NULL)
run <- function(call) {
  on.exit(.Call(ns$wendlepath_kernel_, kernel))
  result <- outcome(do.call(base::.Call, c(list(ns[[call$name]]), call$args)))
  # A new handler or writer is a new pointer: compared by its class.
  if (typeof(result) == "externalptr") result <- list("external pointer", class(result))
  result
}
tortured <- function(call) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  run(call)
}

expected <- lapply(calls, run)
routine_of <- vapply(calls, `[[`, "", "name")
same <- function(i) {
  if (identical(tortured(calls[[i]]), expected[[i]])) return(TRUE)
  cat("different result under gctorture for a call of", routine_of[[i]], "with:\n")
  str(calls[[i]]$args, nchar.max = 200, vec.len = 3)
  FALSE
}
summary <- replay_sample(paste(routine_of, vapply(expected, outcome_kind, "")),
                          vapply(calls, function(call) as.numeric(object.size(call$args)), 0), same)
note_reached(routine_of)
cat(sprintf("gctorture: routine calls: %s (%d routines)\n", summary, length(unique(routine_of))))
quit(status = if (differ > 0) 1 else 0)
