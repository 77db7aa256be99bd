#' Compressed geometry as a wk geometry vector
#'
#' `compressed_geometry()` marks a character vector of compressed geometry
#' strings as geometries, so that every package built on wk (sf, s2, geos
#' and wk itself) can read them directly: [wk::as_wkb()], [wk::wk_coords()],
#' [wk::wk_bbox()], `sf::st_as_sfc()`, `sf::st_as_sf()` and so on. The
#' strings are kept unchanged and decoded only when a geometry is read, in C
#' and straight into the reader's handler, with no intermediate matrices.
#'
#' Each string is one geometry of `geometry_type`:
#' * `"linestring"`: the points in order.
#' * `"polygon"`: the single ring of a polygon. A ring whose last point is not
#'   its first is closed by repeating the first point.
#' * `"multipoint"`: each point on its own.
#' * `"point"`: a single point; a string with more than one point is an
#'   error that names its element.
#'
#' Plain strings and extended strings with flags 0 are XY. Flags 1 give XYZ
#' (Z from the second section), flags 2 XYM (M from the last section), flags
#' 3 XYZM. Values that the text leaves without a value are `NA`. A string
#' that decodes to `NULL` (an empty string, `NA`, no coordinate token) is a
#' null feature at its position, so the geometries stay aligned with their
#' data; a string with a scale factor but no point is an empty geometry.
#'
#' A string that cannot be read (a malformed extended header, or with
#' `strict = TRUE` any problem that [compressed_geometry_problems()]
#' reports) goes to the reader's error callback with its element's index:
#' [wk::wk_problems()] lists such strings, and every other reader stops
#' with an error of class `wendlepath_error` that names the element and
#' holds its index as `index`.
#'
#' @param x A character vector of compressed geometry strings (a factor is
#'   converted with [as.character()]).
#' @param geometry_type What each string is: `"linestring"` (the default),
#'   `"polygon"`, `"multipoint"` or `"point"`.
#' @param crs The coordinate reference system, anything [wk::wk_crs()]
#'   understands (for example `"OGC:CRS84"` or an EPSG code as `4326`), or
#'   `NULL`.
#' @param strict `FALSE` (the default) to read the strings leniently, as
#'   [decode_compressed_geometry()] does; `TRUE` to refuse every string
#'   that a writer of the format would not produce (see
#'   [compressed_geometry_problems()] for the rules).
#' @return A vector of class `compressed_geometry` (and `wk_vctr`) as long
#'   as `x`, with its names. It subsets, combines with [c()] (geometries of
#'   the same type and crs; the result reads strictly when any of them
#'   does), lives in a data frame column, and [as.character()] gives the
#'   strings back.
#' @seealso [as_compressed_geometry()] to write geometries as strings,
#'   [decode_compressed_geometry()] for plain matrices.
#' @export
#' @examples
#' route <- compressed_geometry(c(a = "+a+1+2+3+4", b = "", c = "+a+5+5+5-5+5+5"),
#'                              crs = "OGC:CRS84")
#' route
#' wk::as_wkt(route)
#' wk::wk_coords(route)
#' compressed_geometry("+a+0+0+a+0+0+a", geometry_type = "polygon")
#'
#' # A trailing newline reads as a digit, unless the reading is strict
#' wk::wk_problems(compressed_geometry(c("+a+1+2", "+a+1+2\n"), strict = TRUE))
compressed_geometry <- function(x = character(), geometry_type = "linestring",
                                crs = NULL, strict = FALSE) {
  x <- geometry_text(x)
  check_flag(strict, "strict")
  new_compressed_geometry(x, check_geometry_type(geometry_type), crs, strict)
}

compressed_geometry_types <- c("point", "linestring", "polygon", "multipoint")

check_geometry_type <- function(geometry_type, arg = "geometry_type") {
  if (!is.character(geometry_type) || length(geometry_type) != 1 ||
      !geometry_type %in% compressed_geometry_types) {
    stop_wendlepath(paste0(
      "`", arg, "` must be one of \"",
      paste(compressed_geometry_types, collapse = "\", \""), "\""
    ))
  }
  geometry_type
}

# The strings with their names and nothing else, as a geometry vector. The
# strict attribute is set only when TRUE.
new_compressed_geometry <- function(x, geometry_type, crs = NULL, strict = FALSE) {
  structure(
    as.character(`attributes<-`(x, list(names = names(x)))),
    names = names(x),
    class = c("compressed_geometry", "wk_vctr"),
    geometry_type = geometry_type,
    crs = crs,
    strict = if (strict) TRUE
  )
}

geometry_type <- function(x) attr(x, "geometry_type", exact = TRUE)

is_strict <- function(x) isTRUE(attr(x, "strict", exact = TRUE))

# wk's own methods for its vectors keep the class, crs and geodesic
# attributes only; these keep the geometry type and the reading too.
restore_compressed_geometry <- function(x, template) {
  new_compressed_geometry(x, geometry_type(template), wk::wk_crs(template),
                          is_strict(template))
}

#' @export
`[.compressed_geometry` <- function(x, i) {
  restore_compressed_geometry(NextMethod(), x)
}

#' @export
`[[.compressed_geometry` <- function(x, i) {
  x[i]
}

#' @export
`[<-.compressed_geometry` <- function(x, i, value) {
  if (inherits(value, "compressed_geometry")) {
    same_type(x, value)
    wk::wk_crs_output(x, value)  # raises an error when the crs differ
  }
  strings <- unclass(x)
  strings[i] <- as.character(value)
  restore_compressed_geometry(strings, x)
}

#' @export
`[[<-.compressed_geometry` <- function(x, i, value) {
  x[i] <- value
  x
}

#' @export
c.compressed_geometry <- function(...) {
  dots <- list(...)
  for (other in dots[-1]) {
    if (!inherits(other, "compressed_geometry")) {
      stop_wendlepath("Only compressed_geometry vectors can be combined with c()")
    }
    same_type(dots[[1]], other)
  }
  crs <- wk::wk_crs_output(...)
  strings <- unlist(lapply(dots, unclass))
  new_compressed_geometry(strings, geometry_type(dots[[1]]), crs,
                          any(vapply(dots, is_strict, NA)))
}

same_type <- function(x, y) {
  if (!identical(geometry_type(x), geometry_type(y))) {
    stop_wendlepath(sprintf(
      "Can't combine compressed geometries of type \"%s\" and \"%s\"",
      geometry_type(x), geometry_type(y)
    ))
  }
}

#' @export
rep.compressed_geometry <- function(x, ...) {
  restore_compressed_geometry(NextMethod(), x)
}

#' @export
as.character.compressed_geometry <- function(x, ...) {
  out <- unclass(x)
  attributes(out) <- list(names = names(x))
  out
}

#' @export
format.compressed_geometry <- function(x, ..., width = 40) {
  strings <- as.character(x)
  long <- !is.na(strings) & nchar(strings, type = "bytes") > width
  strings[long] <- paste0(substr(strings[long], 1, width - 3), "...")
  strings[is.na(strings)] <- "<null feature>"
  strings
}

format_crs <- function(crs) {
  tryCatch(wk::wk_crs_proj_definition(crs, verbose = FALSE),
           error = function(e) format(crs))
}

#' @export
print.compressed_geometry <- function(x, ...) {
  header <- sprintf("<compressed_geometry[%s] %s%s", length(x), geometry_type(x),
                    if (is_strict(x)) ", strict" else "")
  crs <- wk::wk_crs(x)
  if (!is.null(crs)) {
    header <- paste0(header, " with CRS=", format_crs(crs))
  }
  cat(header, ">\n", sep = "")
  if (length(x) > 0) {
    print(stats::setNames(format(x), names(x)), quote = FALSE)
  }
  invisible(x)
}

wk_geometry_type_codes <- c(point = 1L, linestring = 2L, polygon = 3L, multipoint = 4L)

#' Read compressed geometry with a wk handler
#'
#' The [wk::wk_handle()] method of [compressed_geometry()] vectors: each
#' string is decoded in C straight into the handler. A string that cannot be
#' decoded is reported to the handler's error callback with its element's
#' index, so [wk::wk_problems()] lists it and other handlers stop with an
#' error of class `wendlepath_error` that names the element.
#'
#' @param handleable A [compressed_geometry()] vector.
#' @param handler A wk handler, for example [wk::wkb_writer()].
#' @param ... Unused.
#' @return What the handler returns.
#' @importFrom wk wk_handle
#' @method wk_handle compressed_geometry
#' @export
#' @examples
#' wk::wk_handle(compressed_geometry("+a+1+2+3+4"), wk::wkt_writer())
wk_handle.compressed_geometry <- function(handleable, handler, ...) {
  handler <- wk::as_wk_handler(handler)
  # A fresh integer: the reader writes the index of a refused string into it.
  data <- list(handleable, wk_geometry_type_codes[[geometry_type(handleable)]],
               integer(1), is_strict(handleable))
  tryCatch(
    .Call(read_compressed_geometry_, data, handler),
    error = function(e) {
      # The reader sets the element's index only while the handler's error
      # callback runs: an error with it set is about that string.
      index <- data[[3]]
      if (index == 0L) stop(e)
      problem <- sub(" in element [0-9]+$", "", conditionMessage(e))
      stop_wendlepath(paste(problem, "in", element_label(names(handleable), index)), index)
    }
  )
}

# sf is only suggested: these methods are registered when sf is loaded.

#' @exportS3Method sf::st_as_sfc
st_as_sfc.compressed_geometry <- function(x, ...) {
  sfc <- wk::wk_handle(x, wk::sfc_writer())
  sf::st_set_crs(sfc, sf::st_crs(wk::wk_crs(x)))
}

#' @exportS3Method sf::st_as_sf
st_as_sf.compressed_geometry <- function(x, ...) {
  sf::st_sf(geometry = st_as_sfc.compressed_geometry(x, ...))
}
