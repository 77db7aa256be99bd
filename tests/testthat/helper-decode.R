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
