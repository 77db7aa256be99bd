#' Decode compressed geometry strings
#'
#' Turns each compressed geometry string into a numeric matrix with one row
#' per point.
#'
#' Each string is a run of signed base-32 tokens (`+` or `-` followed by
#' digits `0`-`9` and `a`-`v`), split into sections by `|`. In the plain
#' format the first token is a scale factor and the following pairs are the
#' x and y steps from the previous point; coordinates are the running sums
#' divided by the scale factor. A string beginning with `+0` is in the
#' extended format: a six-character header (`+0+1+F`) whose flags digit `F`
#' adds a third column from the second section (`F = 1`), from the last
#' section (`F = 2`), or a third and fourth column from both (`F = 3`). Each
#' extra section has its own scale factor and delta-coded values.
#'
#' Running sums wrap around like 32-bit integers, as the encoders do. A zero
#' scale factor gives infinite or `NaN` values. Cells of an extra column
#' without a value in the text are `NA`.
#'
#' @param x A character vector of compressed geometry strings.
#' @return A list as long as `x`, with `x`'s names. Each element is a double
#'   matrix with one row per point and columns x, y and any extra value
#'   columns, or `NULL` when the string holds no coordinate token (an empty
#'   string or `NA`, for example).
#'
#'   An extended header that is too short, has a version other than 1, or has
#'   flags outside 0 to 3 is an error, and so is an `x` that is not a
#'   character vector.
#' @seealso [encode_compressed_geometry()], the inverse.
#' @export
#' @examples
#' # Scale 10 ("+a"), then the steps (1, 2) and (3, 4)
#' decode_compressed_geometry("+a+1+2+3+4")
#'
#' # Extended format with one extra value column
#' decode_compressed_geometry("+0+1+1+1+2+3|+2+4")
#'
#' # Vectorised; empty strings and NA give NULL
#' decode_compressed_geometry(c(a = "+2-1-1+2+2", b = "", c = NA))
#'
#' # Country outlines from Natural Earth: longitude, latitude and the distance
#' # along each ring in km
#' path <- system.file("extdata", "countries.csv", package = "wendlepath")
#' countries <- read.csv(path)
#' rings <- decode_compressed_geometry(countries$geometry)
#' head(rings[[1]])
#' plot(rings[[1]][, 1:2], type = "l", asp = 2.5, main = countries$country[1])
decode_compressed_geometry <- function(x) {
  decoded <- .Call(decode_compressed_geometry_, x)
  names(decoded) <- names(x)
  decoded
}
