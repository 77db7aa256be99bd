# Shorthand for a column-major double matrix, as the decoder returns it.
mat <- function(..., ncol = 2) matrix(as.double(c(...)), ncol = ncol, byrow = TRUE)

# Runs `expect_identical(decode(input), expected)` over a table of cases,
# naming the failing input.
expect_decodes <- function(cases) {
  for (input in names(cases)) {
    expect_identical(
      decode_compressed_geometry(input)[[1]], cases[[input]],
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
