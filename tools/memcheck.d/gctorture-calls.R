# Replays the calls the R test suite made to encode_compressed_geometry(),
# as_compressed_geometry(), compressed_geometry(), the features' functions,
# the sfc builder, write_compressed_json() (of 10 features or fewer) and
# read_compressed_json() (of text, files and raw vectors;
# recorded by
# run-tests.R --record) with the collector running at every allocation, and
# compares each result, or error message, with that of an ordinary call:
# each function with each outcome once, then a seeded sample (routines.R).
# Each geometry vector is also read by wk's WKB writer, its coordinates and
# its problems listing. The writer's handler, the reader and the objects
# they make must survive a collection at any of them.
# Usage: R -f gctorture-calls.R --args FILE
calls <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)
# The routines that the tortured calls reach, for tools/memcheck's check
# that every routine is replayed.
# This script's own path: R -f gives it after -f, Rscript as --file=.
script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
source(file.path(dirname(script), "routines.R"))
reached <- new.env()
torturing <- FALSE
watch_routines(function(name, args) if (torturing) assign(name, TRUE, envir = reached))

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
  torturing <<- TRUE
  gctorture(TRUE)
  on.exit({
    gctorture(FALSE)
    torturing <<- FALSE
  })
  run(call)
}

expected <- lapply(calls, run)
function_of <- vapply(calls, `[[`, "", "name")
same <- function(i) {
  if (identical(tortured(calls[[i]]), expected[[i]])) return(TRUE)
  cat("different result under gctorture for a call of", function_of[[i]], "\n")
  FALSE
}
summary <- replay_sample(paste(function_of, vapply(expected, outcome_kind, "")),
                          vapply(calls, function(call) as.numeric(object.size(call$args)), 0), same)
note_reached(ls(reached))
cat(sprintf("gctorture: calls of %s: %s\n", paste(unique(function_of), collapse = ", "), summary))
quit(status = if (differ > 0) 1 else 0)
