# Replays the arguments the R test suite gave the decoder (recorded by
# run-tests.R --record), to the decoder and to the element checks, with the
# collector running at every allocation the routine makes, and compares
# each result, or error message, with that of an ordinary call: each routine
# with each outcome once, then a seeded sample (routines.R says which). An
# object the native code leaves unprotected is then reclaimed and reused at
# once, which changes the result or crashes.
# It runs in a bare R session, where a collection is cheap.
# Usage: R -f gctorture.R --args FILE
inputs <- readRDS(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)
# The decoders (the bare routine; the checked one lenient, strict, and
# making refused elements NULL), the scales of the wk writer, and the checks
# that list problems (strict and lenient, as text and as polygons).
checked <- function(strict, null_bad, check = TRUE) {
  function(x) .Call(wendlepath:::decode_compressed_geometry_checked_, x, strict, null_bad, check)
}
routines <- list(
  decode = function(x) .Call(wendlepath:::decode_compressed_geometry_, x),
  checked_decode = checked(FALSE, FALSE),
  unchecked_decode = checked(FALSE, FALSE, check = FALSE),
  strict_decode = checked(TRUE, FALSE),
  null_decode = checked(TRUE, TRUE),
  scales = function(x) .Call(wendlepath:::compressed_geometry_scales_, x),
  problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, TRUE, 0L),
  lenient_problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, FALSE, 0L),
  polygon_problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, TRUE, 3L)
)

tortured <- function(routine, x) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  routine(x)
}
# This script's own path: R -f gives it after -f, Rscript as --file=.
script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
source(file.path(dirname(script), "routines.R"))

# Every input through every routine: first ordinarily, then a choice of
# them under gctorture (routines.R says which).
grid <- expand.grid(input = seq_along(inputs), routine = names(routines), stringsAsFactors = FALSE)
expected <- Map(function(i, name) outcome(routines[[name]](inputs[[i]])), grid$input, grid$routine)
same <- function(k) {
  x <- inputs[[grid$input[[k]]]]
  if (identical(outcome(tortured(routines[[grid$routine[[k]]]], x)), expected[[k]])) return(TRUE)
  cat("different result of", grid$routine[[k]], "under gctorture for:\n")
  str(x, nchar.max = 200, vec.len = 3)
  FALSE
}
summary <- replay_sample(paste(grid$routine, vapply(expected, outcome_kind, "")),
                          vapply(grid$input, function(i) as.numeric(object.size(inputs[[i]])), 0), same)
if (length(inputs)) {
  note_reached(c("decode_compressed_geometry_", "decode_compressed_geometry_checked_",
                 "compressed_geometry_scales_", "compressed_geometry_problems_"))
}
cat(sprintf("gctorture: decoder inputs (%d, %.0f elements) through %d routines: %s\n",
            length(inputs), sum(lengths(inputs)), length(routines), summary))
quit(status = if (differ > 0) 1 else 0)
