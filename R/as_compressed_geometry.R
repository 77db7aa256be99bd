#' Write geometries as compressed geometry
#'
#' `as_compressed_geometry()` writes each feature of anything wk can read
#' (an sf data frame or `sfc` column, [wk::wkb()], [wk::wkt()], [wk::xy()], a
#' data frame with a geometry column) as a compressed geometry string, in C,
#' straight from the reader's callbacks and without intermediate R objects.
#'
#' Coordinates are rounded to the nearest unit of their scale, halves away
#' from zero, as [encode_compressed_geometry()] does, so reading the strings
#' back gives every value to within half a unit of its scale. XY features
#' give plain strings. Z goes to the first extra section and M to the last:
#' XYZ features give header flags 1, XYM flags 2 and XYZM flags 3.
#'
#' A compressed geometry holds one sequence of points, so points,
#' linestrings, polygons of a single ring (written with the closing point as
#' stored) and multipoints are written. A feature with more than one part
#' (a multilinestring, a multipolygon or a geometry collection, whatever
#' the number of its parts, or a polygon with holes) is an error that names
#' it: split such features first, for example with [wk::wk_flatten()].
#' Null features give `NA` and empty ones a string of no point, both in
#' place.
#'
#' The result's geometry type is that of the features: all of them must be
#' of one type, except that points and multipoints together give
#' `"multipoint"`. When no feature has a type (all are null, or there are
#' none), it is the type of the input vector when wk knows it, else
#' `"linestring"`.
#'
#' @param x Geometries that wk can handle.
#' @param ... Unused; `scale` and `value_scale` are given by name.
#' @param scale Scale factor of x and y: a whole number from 1 to
#'   2147483647. The default, 1e6, keeps six decimal places.
#' @param value_scale Scale factor of Z and M: one whole number for both, or
#'   two, for Z then M.
#' @return A [compressed_geometry()] vector as long as `x`, with the crs of
#'   `x` (and its names, for a vector). A value that is `NA`, `NaN` or
#'   infinite, or whose integer at its scale does not fit a signed 32-bit
#'   integer, is an error that names the element, the point and the
#'   dimension. Errors have class `wendlepath_error` and carry the element's
#'   index in `index`.
#' @seealso [encode_compressed_geometry()] for a list of matrices.
#' @export
#' @examples
#' lines <- wk::wkt(c("LINESTRING (0.1 0.2, 0.4 0.6)", NA, "LINESTRING EMPTY"))
#' as_compressed_geometry(lines, scale = 10)
#'
#' # Z goes to its own section, with its own scale
#' track <- wk::wkt("LINESTRING Z (-122.4194 37.7749 16.2, -122.4089 37.7858 48.9)")
#' as.character(as_compressed_geometry(track, scale = 1e5, value_scale = 10))
#'
#' # Polygons with holes and multi-part features are split first
#' parts <- wk::wkt("MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))")
#' as_compressed_geometry(wk::wk_flatten(parts))
as_compressed_geometry <- function(x, ...) {
  UseMethod("as_compressed_geometry")
}

#' @rdname as_compressed_geometry
#' @export
as_compressed_geometry.default <- function(x, ..., scale = 1e6, value_scale = scale) {
  if (...length() > 0) {
    stop_plain("`...` must be empty: give `scale` and `value_scale` by name")
  }
  names <- if (is.data.frame(x)) NULL else names(x)
  writer <- compressed_geometry_writer(scale, value_scale, NA_character_, names)
  result <- wk::wk_handle(x, writer)
  if (is.na(geometry_type(result))) {
    attr(result, "geometry_type") <- vector_geometry_type(x)
  }
  attr(result, "crs") <- wk::wk_crs(x)
  if (!is.null(names)) {
    names(result) <- names
  }
  result
}

#' @exportS3Method wk::wk_writer
wk_writer.compressed_geometry <- function(handleable, ...) {
  compressed_geometry_writer()
}

# The native writer as a wk handler. Its result is a compressed_geometry
# vector with no crs; a problem with a feature raises an error naming it
# (by `names`, when given).
compressed_geometry_writer <- function(scale = 1e6, value_scale = scale,
                                       default_type = "linestring", names = NULL) {
  check_scale(scale, "scale", lengths = 1)
  check_scale(value_scale, "value_scale", lengths = 1:2)
  finish <- function(strings, type, problem) {
    if (!is.null(problem)) {
      encode_problem(problem, names, column_names = c("x", "y", "z", "m"))
    }
    type <- if (type == 0) default_type else compressed_geometry_types[type]
    new_compressed_geometry(strings, type)
  }
  wk::new_wk_handler(
    .Call(compressed_geometry_writer_, as.double(scale),
          as.double(rep_len(value_scale, 2)), finish),
    "wendlepath_writer"
  )
}

# The type wk sees for the whole vector.
vector_geometry_type <- function(x) {
  code <- wk::wk_vector_meta(x)$geometry_type
  if (length(code) == 1 && !is.na(code) && code %in% 1:4) {
    compressed_geometry_types[code]
  } else {
    "linestring"
  }
}
