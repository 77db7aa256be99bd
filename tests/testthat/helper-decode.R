# Shorthand for a column-major double matrix, as the decoder returns it.
mat <- function(..., ncol = 2) matrix(as.double(c(...)), ncol = ncol, byrow = TRUE)

# Runs `expect_identical(decode(input), expected)` over a table of cases,
# naming the failing input. The cases show the lenient reading, so its
# warning about text no writer produces is not asked for.
expect_decodes <- function(cases) {
  for (input in names(cases)) {
    expect_identical(
      decode_leniently(input)[[1]], cases[[input]],
      label = sprintf("decode('%s')", input)
    )
  }
}

# A data frame of cases written row by row:
# case_table(c("input", "expected"), "a", 1, "b", 2).
case_table <- function(columns, ...) {
  values <- list(...)
  stopifnot(length(values) %% length(columns) == 0)
  rows <- matrix(seq_along(values), ncol = length(columns), byrow = TRUE)
  table <- lapply(seq_along(columns), function(j) unlist(values[rows[, j]]))
  as.data.frame(stats::setNames(table, columns), stringsAsFactors = FALSE)
}

# Skips a test that needs a suggested package when it is missing, except
# where the package's own test command runs the suite
# (WENDLEPATH_REQUIRE_SUGGESTS=true): there a missing package is a failure,
# so that those tests never go unrun unnoticed.
needs_suggested <- function(package) {
  if (identical(Sys.getenv("WENDLEPATH_REQUIRE_SUGGESTS"), "true")) {
    if (!requireNamespace(package, quietly = TRUE)) {
      stop("the tests need the suggested package ", package)
    }
  } else {
    skip_if_not_installed(package)
  }
}

# The decoder without its warning about text that no writer produces, for
# tests of what the lenient reading reads.
decode_leniently <- function(x, ...) decode_compressed_geometry(x, ..., warn = FALSE)

# Tests of timing mean nothing under valgrind, where code runs tens of times
# slower (tools/memcheck sets the variable).
skip_if_timing_is_meaningless <- function() {
  testthat::skip_if(identical(Sys.getenv("WENDLEPATH_UNDER_VALGRIND"), "true"),
                    "timing is not measured under valgrind")
}
