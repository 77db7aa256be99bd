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
#'   2147483647. The default, 1e6, keeps six decimal places.
#' @param value_scale Scale factor of the extra value columns, one number for
#'   both or one for each (the third, then the fourth column); whole numbers
#'   from 1 to 2147483647.
#' @param flags `NULL` or 1 to write the extra column of a 3-column matrix in
#'   the second section (header flags 1); 2 to write it as the last section
#'   (header flags 2). Matrices with 2 or 4 columns ignore it.
#' @return A character vector as long as `x`, with `x`'s names. `NULL`
#'   elements give `""`; a matrix of 0 rows gives a string that decodes to a
#'   matrix of 0 rows with the same columns.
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
#' # A third column goes into its own section, with its own scale
#' track <- cbind(x = c(-122.4194, -122.4089), y = c(37.7749, 37.7858),
#'                elevation = c(16.2, 48.9))
#' encoded <- encode_compressed_geometry(list(track = track), value_scale = 10)
#' encoded
#' decode_compressed_geometry(encoded)
encode_compressed_geometry <- function(x, scale = 1e6, value_scale = scale,
                                       flags = NULL) {
  if (!is.list(x)) {
    stop_plain("`x` must be a list of numeric matrices or NULL, not ",
               describe_class(x))
  }
  check_scale(scale, "scale", lengths = 1)
  check_scale(value_scale, "value_scale", lengths = 1:2)
  if (!is.null(flags) &&
      !(is.numeric(flags) && length(flags) == 1 && flags %in% c(1, 2))) {
    stop_plain("`flags` must be NULL, 1 or 2")
  }
  single_extra_flag <- if (is.null(flags)) 1L else as.integer(flags)

  encoded <- .Call(encode_compressed_geometry_, x, as.double(scale),
                   as.double(rep_len(value_scale, 2)), single_extra_flag)
  if (!is.character(encoded)) {
    encode_problem(encoded, names(x), function(i) refuse_geometry(x, i))
  }
  encoded
}

# Raises the error the native encoder or writer reported as a problem
# vector: kind, element, row, column, value, scale, geometry type, count.
# The kinds are those of `problem_kind` in src/encode.cpp. Matrices name
# their columns by number, geometries by dimension (1 to 4: x, y, z, m).
encode_problem <- function(problem, names, refuse = NULL, column_names = NULL) {
  kind <- problem[1]
  i <- problem[2]
  row <- problem[3]
  column <- problem[4]
  value <- problem[5]
  if (kind == 1) {
    refuse(i)
  }
  label <- element_label(names, i)
  place <- if (is.null(column_names)) {
    sprintf("the value at row %s, column %s", format(row, scientific = FALSE), column)
  } else {
    sprintf("the %s of point %s", column_names[column], format(row, scientific = FALSE))
  }
  message <- switch(
    kind - 1,
    {
      what <- if (is.nan(value)) "NaN" else if (is.na(value)) "NA" else "infinite"
      paste0(place, " is ", what)
    },
    paste0(place, " (", format(value, digits = 15), ") times its scale (",
           format(problem[6], scientific = FALSE),
           ") does not fit a signed 32-bit integer"),
    "its text would be longer than an R string can hold (2^31 - 1 bytes)",
    paste0("is a ", geometry_type_name(problem[7]), ", which has several parts; ",
           "a compressed geometry is one point, linestring, single-ring polygon or ",
           "multipoint. Split it into single parts first, for example with wk::wk_flatten()"),
    paste0("is a polygon with ",
           if (is.na(problem[8])) "several" else format(problem[8], scientific = FALSE),
           " rings; a compressed geometry holds a single ring. Drop the holes, or ",
           "write each ring on its own, for example as linestrings with ",
           "sf::st_cast(x, \"LINESTRING\")"),
    paste0("is a ", geometry_type_name(problem[7]), " but the features before it are ",
           geometry_type_name(problem[8]), "s; the geometries of one compressed ",
           "geometry vector are all of one type (points and multipoints give multipoints)"),
    "is a multipoint with an empty point, which a compressed geometry cannot hold",
    paste0("has a point without the ", c("x", "y", "z", "m")[column],
           " value that its multipoint has")
  )
  stop_wendlepath(paste0(label, ": ", message), i)
}

geometry_type_name <- function(code) {
  names <- c("point", "linestring", "polygon", "multipoint", "multilinestring",
             "multipolygon", "geometry collection")
  if (code %in% seq_along(names)) names[code] else "geometry of unknown type"
}

# Explains why element i is not a geometry.
refuse_geometry <- function(x, i) {
  geometry <- x[[i]]
  if (!is.matrix(geometry) || !is.numeric(geometry)) {
    stop_wendlepath(paste0(element_label(names(x), i),
                           ": must be NULL or a numeric matrix, not ",
                           describe_class(geometry)), i)
  }
  width <- ncol(geometry)
  stop_wendlepath(paste0(element_label(names(x), i), ": has ", width,
                         if (width == 1L) " column" else " columns",
                         "; a geometry has 2 to 4 (x, y and up to two values per point)"), i)
}

check_scale <- function(value, name, lengths) {
  valid <- is.numeric(value) && length(value) %in% lengths &&
    all(!is.na(value) & value >= 1 & value <= 2^31 - 1 & value == floor(value))
  if (!valid) {
    what <- if (max(lengths) == 1) "a whole number" else "one or two whole numbers"
    stop_plain("`", name, "` must be ", what, " from 1 to 2147483647")
  }
}

describe_class <- function(value) {
  if (is.matrix(value)) {
    paste("a", typeof(value), "matrix")
  } else {
    paste0("an object of class '", class(value)[1], "'")
  }
}

stop_plain <- function(...) {
  stop(paste0(...), call. = FALSE)
}
