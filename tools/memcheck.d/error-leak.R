# Raises each of the decoder's errors CALLS times, every time after long
# elements that decode, so that anything the error path fails to release
# adds up. tools/memcheck runs it under valgrind at two call counts and
# compares the bytes definitely lost.
# Usage: R -f error-leak.R --args CALLS
calls <- as.integer(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)

long_valid <- c(
  paste0("+a", strrep("+1-2", 2000)),
  paste0("+0+1+3+1", strrep("+3-4", 2000), "|+1", strrep("+5", 2000), "|+2", strrep("-6", 2000))
)
bad <- list(
  format = c(long_valid, "+0+1+"),
  version = c(long_valid, "+0+2+1+1+2+3"),
  flags = c(long_valid, "+0+1+9+1+2+3"),
  strict = c(long_valid, "+a+1+2\n"),
  argument = as.double(seq_len(8000))
)
expected <- c(
  format = "Invalid compressed geometry format in element 3",
  version = "Compressed geometry: Unexpected version in element 3",
  flags = "Compressed geometry: Invalid flags in element 3",
  strict = "Compressed geometry: a byte outside the digit alphabet at byte 7 in element 3",
  argument = "`x` must be a character vector, not an object of class 'numeric'"
)

for (kind in names(bad)) {
  for (i in seq_len(calls)) {
    message <- tryCatch({
      decode_compressed_geometry(bad[[kind]], strict = kind == "strict")
      "no error"
    }, error = conditionMessage)
    if (!identical(message, expected[[kind]])) {
      stop(sprintf("%s: expected '%s', got '%s'", kind, expected[[kind]], message))
    }
  }
}
cat(sprintf("raised each of %d errors %d times\n", length(bad), calls))
