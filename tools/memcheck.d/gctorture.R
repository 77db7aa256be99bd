# Replays every argument the R test suite gave the decoder (recorded by
# run-tests.R --record), to the decoder and to the element checks, with the
# collector running at every allocation the
# routine makes, and compares each result, or error message, with that of
# an ordinary call. An object the native code leaves unprotected is then
# reclaimed and reused at once, which changes the result or crashes.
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
  problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, TRUE, -1L),
  lenient_problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, FALSE, -1L),
  polygon_problems = function(x) .Call(wendlepath:::compressed_geometry_problems_, x, TRUE, 2L)
)

tortured <- function(routine) {
  function(x) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    routine(x)
  }
}
outcome <- function(call, x) tryCatch(call(x), error = conditionMessage)

differ <- 0L
elements <- 0
for (x in inputs) {
  for (name in names(routines)) {
    expected <- outcome(routines[[name]], x)
    got <- outcome(tortured(routines[[name]]), x)
    if (!identical(got, expected)) {
      differ <- differ + 1L
      cat("different result of", name, "under gctorture for:\n")
      str(x, nchar.max = 200, vec.len = 3)
    }
  }
  elements <- elements + length(x)
}
if (length(inputs)) {
  script <- sub("^--file=", "", grep("^--file=|[.]R$", commandArgs(), value = TRUE)[[1]])
  source(file.path(dirname(script), "routines.R"))
  note_reached(c("decode_compressed_geometry_", "decode_compressed_geometry_checked_",
                 "compressed_geometry_scales_", "compressed_geometry_problems_"))
}
cat(sprintf("gctorture: %d calls (%.0f elements) replayed, %d differ\n",
            length(inputs), elements, differ))
quit(status = if (differ > 0) 1 else 0)
