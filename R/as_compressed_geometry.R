#' Write geometries as compressed geometry
#'
#' `as_compressed_geometry()` writes each feature of anything wk can read
#' (an sf data frame or `sfc` column, [wk::wkb()], [wk::wkt()], [wk::xy()], a
#' data frame with a geometry column) as a compressed geometry string, in C:
#' from an sfc's own lists, or from wk's reader callbacks, without
#' intermediate geometry objects, by the rules every writer of the package
#' keeps ([as_compressed_features()] and [write_compressed_json()] refuse,
#' keep and write as null the same features, with the same messages).
#'
#' Coordinates are rounded to the nearest unit of their scale, halves away
#' from zero, as [encode_compressed_geometry()] does, so reading the strings
#' back gives every value to within half a unit of its scale. XY features
#' give plain strings. Z goes to the first extra section and M to the last:
#' XYZ features give header flags 1, XYM flags 2 and XYZM flags 3. No
#' dimension is dropped: a point of a multipoint with a Z or M that the
#' multipoint lacks (or the other way round) is an error naming the feature.
#' An empty point is written as an empty geometry, whether it comes as
#' `POINT EMPTY` text or as WKB's point of `NaN` coordinates.
#'
#' No string is written that its reader would report: a polygon's ring that
#' rounding at the scale leaves with fewer than three distinct points in x
#' and y, or a linestring of distinct points that rounding merges into one,
#' is an error naming the feature and the scale that keeps it (the next
#' power of ten that does); a ring of fewer than three distinct points as
#' given is an error too. A linestring whose points are all one point as
#' given is written as it is.
#'
#' A compressed geometry holds one sequence of points, so points,
#' linestrings, polygons of a single ring (written with the closing point as
#' stored) and multipoints are written. A feature with more than one part
#' (a multilinestring, a multipolygon or a geometry collection, whatever
#' the number of its parts, or a polygon with holes) is an error that names
#' it, even of one part: write such features with [as_compressed_features()],
#' one string per part or ring, with the ids that put them back together.
#' Null features give `NA` and empty ones a string of no point, both in
#' place. An empty geometry collection is a null feature too, as every
#' writer of the package writes it (sf's null in a vector of another type);
#' one that is not empty is an error naming it. A multipoint with an empty
#' point, and a polygon whose ring is empty, are errors naming the feature,
#' in every writer.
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
#'   2147483647, or `NULL` (the default) to choose one for the whole of `x`:
#'   the largest power of ten from 1e6 (six decimal places) down to 1 at
#'   which every x and y fits a signed 32-bit integer, as
#'   [encode_compressed_geometry()] chooses it. A scale given is used as it
#'   is, and a value it cannot hold is an error.
#' @param value_scale Scale factors of Z and M as `c(z, m)`, or one whole
#'   number for both, as in [encode_compressed_geometry()]; `NULL` (the
#'   default when `scale` is `NULL`) to choose each from its own values.
#' @return A [compressed_geometry()] vector as long as `x`, with the crs of
#'   `x` (and its names, for a vector). When a scale was chosen, the
#'   attribute `scale` holds the scales written, `c(xy = , z = , m = )`, and
#'   printing shows them. A value that is `NA`, `NaN` or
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
#' # Without a scale, the finest that fits: 1e6 for degrees, 100 for UTM metres
#' as_compressed_geometry(wk::wkt("LINESTRING (387344.671 4182456.123, 388221.05 4183710.98)"))
#'
#' # Z goes to its own section, with its own scale
#' track <- wk::wkt("LINESTRING Z (-122.4194 37.7749 16.2, -122.4089 37.7858 48.9)")
#' as.character(as_compressed_geometry(track, scale = 1e5, value_scale = 10))
#'
#' # Polygons with holes and multi-part features: one string per part
#' parts <- wk::wkt("MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))")
#' unclass(as_compressed_features(parts))
as_compressed_geometry <- function(x, ...) {
  UseMethod("as_compressed_geometry")
}

#' @rdname as_compressed_geometry
#' @export
as_compressed_geometry.default <- function(x, ..., scale = NULL, value_scale = scale) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give `scale` and `value_scale` by name")
  }
  check_scales(scale, value_scale)
  names <- if (is.data.frame(x)) NULL else names(x)
  # The write walk (src/r_write_walk.h), one string per feature: over an
  # sfc's lists, or over each feature as wk's handler events give it.
  # Values are measured only when a scale is to be chosen.
  if (inherits(x, "sfc")) {
    walked <- walk_geometries(x)
    scales <- chosen_scales(scale, value_scale, function() {
      walk_measure(walked, names, one_string = TRUE)
    })
    result <- .Call(geometry_strings_, walked$geometry,
                    c(scales$scale, scales$scale, scales$value_scale), names, walked$declared, 0L)
  } else {
    scales <- chosen_scales(scale, value_scale, function() {
      wk::wk_handle(x, feature_collector(list(mode = "measure", scales = NULL, names = names)))
    })
    result <- wk::wk_handle(x, feature_collector(list(
      mode = "write", scales = c(scales$scale, scales$scale, scales$value_scale), names = names
    )))
  }
  result <- with_chosen_scales(result, scales)
  attr(result, "crs") <- wk::wk_crs(x)
  if (!is.null(names)) {
    names(result) <- names
  }
  result
}

# The writer of wk's operations (wk_transform(), wk_vertices(), ...) on a
# compressed geometry vector: every value written at the scale of its
# dimension in the input, the largest where the strings differ (a dimension
# the input lacks takes the x and y scale), and only if decoding the text
# gives back the operation's doubles bit for bit. An operation never
# rounds: where any value is not exact at its scale, or a feature is not
# one a compressed geometry holds, the result is WKB instead, which holds
# every double, and never an error about an object the user did not make.
#' @exportS3Method wk::wk_writer
wk_writer.compressed_geometry <- function(handleable, ...) {
  scales <- scales_of_strings(as.character(handleable))
  settings <- list(scales = c(scales$scale, scales$scale, scales$value_scale),
                   type = geometry_type(handleable))
  # The features are collected for the write walk and given to WKB's writer
  # too (src/r_wk_collector.cpp); restore_written() chooses.
  feature_collector(settings, fallback = wk::wkb_writer())
}

# The wk handler of src/r_wk_collector.cpp: it collects features for the
# write walk (`settings` NULL), writes each through it, or measures them.
feature_collector <- function(settings = NULL, fallback = NULL) {
  wk::new_wk_handler(.Call(feature_collector_, fallback, settings), "wendlepath_collector")
}

# The result of the writer of wk's operations: the strings, when the walk
# writes every feature exactly at the scales, else the WKB.
restore_written <- function(collection, wkb, settings) {
  tryCatch(.Call(geometry_strings_, collection, settings$scales, NULL, settings$type,
                 every_dimension_exact),
           wendlepath_error = function(e) wkb)
}

# The scales that wk operations write their results at: per dimension the
# largest of the strings', a dimension they lack taking the x and y scale
# (1e6 when no string has one).
scales_of_strings <- function(strings) {
  scales <- .Call(compressed_geometry_scales_, strings)
  xy <- if (is.na(scales[1])) 1e6 else scales[1]
  list(scale = xy, value_scale = ifelse(is.na(scales[2:3]), xy, scales[2:3]))
}

# The writer's `exact` bits for x, y, z and m (bits 1 to 4).
every_dimension_exact <- 30L

#' @exportS3Method wk::wk_restore
wk_restore.compressed_geometry <- function(handleable, result, ...) {
  if (inherits(result, "compressed_geometry")) {
    reading <- reading_of(handleable)
    result <- new_compressed_geometry(result, geometry_type(result), NULL, reading$strict,
                                      reading$on_bad, reading$warn)
  }
  wk::wk_set_crs(result, vector_crs(handleable))
}

# wk's operations on a compressed_features vector, by the same rule: the
# result is WKB, written as features at the vector's own scales only when
# reading them gives back that WKB byte for byte (every value bit for bit,
# and every part and ring).
#' @exportS3Method wk::wk_writer
wk_writer.compressed_features <- function(handleable, ...) {
  wk::wkb_writer()
}

#' @exportS3Method wk::wk_restore
wk_restore.compressed_features <- function(handleable, result, ...) {
  result <- wk::wk_set_crs(result, vector_crs(handleable))
  if (!inherits(result, "wk_wkb")) return(result)
  strings <- unlist(lapply(unclass(handleable), as.character), use.names = FALSE)
  scales <- scales_of_strings(as.character(strings))
  written <- tryCatch(as_compressed_features(result, scale = scales$scale,
                                             value_scale = scales$value_scale),
                      wendlepath_error = function(e) NULL)
  bytes <- function(wkb) `attributes<-`(unclass(wkb), NULL)
  if (is.null(written) || !identical(bytes(wk::as_wkb(written)), bytes(result))) {
    return(result)
  }
  reading <- reading_of(handleable)
  new_compressed_features(unclass(written), geometry_type(written), vector_crs(handleable),
                          reading$strict, reading$on_bad, reading$warn,
                          isTRUE(attr(handleable, "geodesic")))
}

# ", scale x/y 1000, z 1e+06, m 1e+06" for the header of a printed vector
# whose writer chose its scales; "" for any other.
format_scales <- function(scale) {
  if (!is.numeric(scale) || length(scale) != 3) return("")
  paste0(", scale ", paste(c("x/y", "z", "m"), formatC(unname(scale), format = "g"),
                           collapse = ", "))
}
