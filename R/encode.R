#' Encode matrices as compressed geometry strings
#'
#' The inverse of [decode_compressed_geometry()]: turns each matrix of points
#' into a compressed geometry string.
#'
#' Every value is multiplied by its scale factor and rounded to the nearest
#' integer, halves away from zero. Each point is written as the x and y steps
#' from the previous point, the steps wrapping around like 32-bit integers,
#' so every value whose integer fits a signed 32-bit integer is restored
#' exactly by [decode_compressed_geometry()], to within half a unit of its
#' scale (`0.5 / scale`) of the value given. Tokens are written with
#' lower-case base-32 digits and the fewest digits.
#'
#' A matrix with 2 columns gives the plain format: the scale token, then the
#' x and y steps of each point. A matrix with 3 or 4 columns gives the
#' extended format: the header `+0+1+F`, the coordinate tokens, then one
#' section per extra column after a `|`, each beginning with its own scale
#' token. `F` is 1 for 3 columns (or 2 with `flags = 2`) and 3 for 4 columns.
#'
#' @param x A list of geometries, as [decode_compressed_geometry()] returns:
#'   each element a numeric matrix with 2 to 4 columns (x, y and up to two
#'   further values per point) or `NULL`.
#' @param scale Scale factor of the x and y columns: a whole number from 1 to
#'   2147483647, or `NULL` (the default) to choose one: the largest power of
#'   ten from 1e6 (six decimal places) down to 1 at which every x and y of
#'   `x` fits a signed 32-bit integer, so that data in metres (a UTM or
#'   state plane crs) is written at 100 or 1000 where degrees keep six
#'   decimal places. A scale given is used as it is, and a value it cannot
#'   hold is an error.
#' @param value_scale Scale factors of the extra value columns as `c(z, m)`,
#'   whole numbers from 1 to 2147483647, or one number for both; `NULL`
#'   (the default when `scale` is `NULL`) to choose each as `scale` is
#'   chosen, from the values of its column. `z` is the
#'   scale of the column written to the second section (the third column of
#'   a 3-column matrix with flags 1, or of a 4-column matrix), `m` that of the
#'   column written to the last section (the third column with `flags = 2`,
#'   or the fourth). [as_compressed_geometry()] follows the same rule.
#' @param flags `NULL` or 1 to write the extra column of a 3-column matrix in
#'   the second section (header flags 1); 2 to write it as the last section
#'   (header flags 2). Matrices with 2 or 4 columns ignore it.
#' @return A character vector as long as `x`, with `x`'s names. `NULL`
#'   elements give `""`; a matrix of 0 rows gives a string that decodes to a
#'   matrix of 0 rows with the same columns. When a scale was chosen, the
#'   attribute `scale` holds the scales written, `c(xy = , z = , m = )`.
#'   The strings are kept in one buffer: R makes an element's string when it
#'   first reads it, the package's readers read the buffer itself, and the
#'   vector is saved (`saveRDS()`, `serialize()`) as plain strings.
#'
#'   A value that is `NA`, `NaN` or infinite, or whose integer at its scale
#'   does not fit a signed 32-bit integer, is an error that names the element,
#'   row and column; so is an element that is not `NULL` or a numeric matrix
#'   with 2 to 4 columns. These errors have class `wendlepath_error` and
#'   carry the element's index in `index`; the first such element is
#'   reported, and within it the first value column by column.
#' @seealso [decode_compressed_geometry()], [as_compressed_geometry()] for
#'   sf and wk geometries.
#' @export
#' @examples
#' # Scale 10: the points (0.1, 0.2) and (0.4, 0.6) become "+a+1+2+3+4"
#' encode_compressed_geometry(list(rbind(c(0.1, 0.2), c(0.4, 0.6))), scale = 10)
#'
#' # Without a scale, the finest that fits: 100 for metres in UTM
#' utm <- rbind(c(387344.671, 4182456.123), c(388221.052, 4183710.981))
#' encode_compressed_geometry(list(utm))
#'
#' # A third column goes into its own section, with its own scale
#' track <- cbind(x = c(-122.4194, -122.4089), y = c(37.7749, 37.7858),
#'                elevation = c(16.2, 48.9))
#' encoded <- encode_compressed_geometry(list(track = track), value_scale = 10)
#' encoded
#' decode_compressed_geometry(encoded)
encode_compressed_geometry <- function(x, scale = NULL, value_scale = scale,
                                       flags = NULL) {
  if (!is.list(x)) {
    stop_argument("`x` must be a list of numeric matrices or NULL, not ", describe_class(x))
  }
  check_scales(scale, value_scale)
  if (!is.null(flags) &&
      !(is.numeric(flags) && length(flags) == 1 && flags %in% c(1, 2))) {
    stop_argument("`flags` must be NULL, 1 or 2")
  }
  single_extra_flag <- if (is.null(flags)) 1L else as.integer(flags)
  scales <- chosen_scales(scale, value_scale, function() {
    .Call(compressed_geometry_measure_, x, single_extra_flag)
  })
  strings <- .Call(encode_compressed_geometry_, x, scales$scale,
                   as.double(rep_len(scales$value_scale, 2)), single_extra_flag)
  with_chosen_scales(strings, scales)
}

check_scales <- function(scale, value_scale) {
  if (!is.null(scale)) check_scale(scale, "scale", lengths = 1)
  if (!is.null(value_scale)) check_scale(value_scale, "value_scale", lengths = 1:2)
}

# The scales to write at: those given, and for a NULL one the largest power
# of ten from 1e6 down that holds every value, from `measure()` (the write
# walk's measure, whose `xy`, `z` and `m` are NA where none fits: then 1,
# at which the writer names the value that does not fit). `chosen` is TRUE
# when any was chosen.
chosen_scales <- function(scale, value_scale, measure) {
  chosen <- is.null(scale) || is.null(value_scale)
  if (chosen) {
    measured <- measure()[c("xy", "z", "m")]
    measured[is.na(measured)] <- 1
    if (is.null(scale)) scale <- measured[["xy"]]
    if (is.null(value_scale)) value_scale <- unname(measured[c("z", "m")])
  }
  list(scale = as.double(scale), value_scale = as.double(rep_len(value_scale, 2)),
       chosen = chosen)
}

# The result, with the scales written in its attribute `scale` when any was
# chosen.
with_chosen_scales <- function(result, scales) {
  if (scales$chosen) {
    attr(result, "scale") <- c(xy = scales$scale, z = scales$value_scale[1],
                               m = scales$value_scale[2])
  }
  result
}

check_scale <- function(value, name, lengths) {
  valid <- is.numeric(value) && length(value) %in% lengths &&
    all(!is.na(value) & value >= 1 & value <= 2^31 - 1 & value == floor(value))
  if (!valid) {
    what <- if (max(lengths) == 1) "a whole number" else "one or two whole numbers"
    stop_argument("`", name, "` must be ", what, " from 1 to 2147483647")
  }
}

describe_class <- function(value) {
  if (is.matrix(value)) {
    paste("a", typeof(value), "matrix")
  } else {
    paste0("an object of class '", class(value)[1], "'")
  }
}
