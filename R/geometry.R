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
#'   its first in x and y is closed by repeating the first point; closure is
#'   a property of x and y, so values beside them (Z, M) do not open a ring.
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
#' Every read (by any wk reader, sf or s2) checks each string as
#' [decode_compressed_geometry()] does, and as a feature of its type: a
#' polygon's ring needs three distinct points. Strings that no writer of the
#' format produces are read leniently with one warning per read, of class
#' `wendlepath_warning`, unless the vector was made with `warn = FALSE`.
#'
#' A string that cannot be read (a malformed extended header, a point
#' string of several points, or with `strict = TRUE` any problem that
#' [compressed_geometry_problems()] reports) goes to the reader's error
#' callback: [wk::wk_problems()] lists such strings, and every other reader
#' stops with an error of class `wendlepath_error` that names the element
#' and holds its index as `index`. With `on_bad = "null"` such strings are
#' null features instead, named by the warning. An error that the reader
#' downstream raises (sf or s2 refusing a geometry, for example) is raised
#' again naming the element it was reading, with the same message and the
#' original condition as `parent`.
#'
#' Only compressed geometry vectors and character vectors of its text (or
#' `NA`) can be assigned into the vector or combined with it by [c()];
#' geometries of other classes are refused: write them first with
#' [as_compressed_geometry()], at a scale of your choice. wk's operations
#' that return their input's class ([wk::wk_transform()],
#' [wk::wk_vertices()], [wk::wk_set_z()], [wk::wk_flatten()], ...) never
#' round: they write their results at the vector's own scales (the largest,
#' where strings differ; the x and y scale for a dimension the vector
#' lacks) only when decoding the strings gives back every value of the
#' operation bit for bit. Otherwise (a translation finer than the scale, a
#' value that does not fit, a result that is not a geometry a compressed
#' string holds) they return [wk::wkb()] instead, which keeps every double.
#' On a [compressed_features()] vector they do the same: the result is
#' written as features at the vector's scales when reading it back gives
#' the operation's WKB byte for byte, and is that WKB otherwise.
#'
#' @param x A character vector of compressed geometry strings (a factor is
#'   converted with [as.character()]).
#' @param geometry_type What each string is: `"linestring"` (the default),
#'   `"polygon"`, `"multipoint"` or `"point"`, in any case (sf's
#'   `"LINESTRING"` too).
#' @param crs The coordinate reference system, anything [wk::wk_crs()]
#'   understands (for example `"OGC:CRS84"` or an EPSG code as `4326`), or
#'   `NULL`.
#' @param strict `FALSE` (the default) to read the strings leniently, as
#'   [decode_compressed_geometry()] does; `TRUE` to refuse every string
#'   that a writer of the format would not produce (see
#'   [compressed_geometry_problems()] for the rules).
#' @param on_bad What a string that cannot be read gives: `"error"` (the
#'   default) an error naming it, or `"null"` a null feature.
#' @param warn `TRUE` (the default) to warn, once per read, of strings read
#'   leniently though no writer produces them; `FALSE` for text known to be
#'   such.
#' @return A vector of class `compressed_geometry` (and `wk_vctr`) as long
#'   as `x`, with its names. It subsets, repeats, combines with [c()]
#'   (geometries of the same type, crs and geodesic flag; the result reads
#'   strictly when any of them does), keeping its type, crs, reading and
#'   geodesic flag; a missing index gives a null feature. It lives in a data
#'   frame or tibble column, works with vctrs ([vctrs::vec_slice()],
#'   [vctrs::vec_c()], [vctrs::vec_rbind()]), and [as.character()] gives the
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
#' # A trailing newline reads as a digit, with a warning, unless the reading
#' # is strict
#' wk::as_wkt(compressed_geometry(c("+a+1+2", "+a+1+2\n")))
#' wk::wk_problems(compressed_geometry(c("+a+1+2", "+a+1+2\n"), strict = TRUE))
compressed_geometry <- function(x = character(), geometry_type = "linestring",
                                crs = NULL, strict = FALSE, on_bad = c("error", "null"),
                                warn = TRUE) {
  x <- geometry_text(x)
  check_flag(strict, "strict")
  check_flag(warn, "warn")
  new_compressed_geometry(x, check_geometry_type(geometry_type), crs, strict,
                          check_choice(on_bad, c("error", "null"), "on_bad"), warn)
}

# The geometry types, with wk's codes: the first four are what one string
# is, and all six what a feature of several strings is. They come from the
# library's one type table (src/geometry_types.h) when the package loads.
wk_geometry_type_codes <- NULL
compressed_geometry_types <- NULL
feature_types <- NULL

set_geometry_types <- function(namespace) {
  names <- .Call(geometry_type_names_)
  assign("wk_geometry_type_codes", stats::setNames(seq_along(names), names), envir = namespace)
  assign("compressed_geometry_types", names[1:4], envir = namespace)
  assign("feature_types", names, envir = namespace)
}

# A type as the vector stores it: lower case, so that sf's spelling
# ("LINESTRING") is accepted too.
check_geometry_type <- function(geometry_type, arg = "geometry_type",
                                types = compressed_geometry_types) {
  if (!is.character(geometry_type) || length(geometry_type) != 1 ||
      !tolower(geometry_type) %in% types) {
    stop_argument("`", arg, "` must be one of \"", paste(types, collapse = "\", \""),
                  "\" (in any case)")
  }
  tolower(geometry_type)
}

# The strings with their names and nothing else, as a geometry vector. The
# reading attributes are set only where they differ from the default.
new_compressed_geometry <- function(x, geometry_type, crs = NULL, strict = FALSE,
                                    on_bad = "error", warn = TRUE, geodesic = FALSE) {
  strings <- as.character(`attributes<-`(x, list(names = names(x))))
  with_reading(structure(strings, names = names(x)), "compressed_geometry", geometry_type, crs,
               strict, on_bad, warn, geodesic)
}

# The class and the reading attributes of a geometry vector (of strings, or
# of features), each set only where it differs from the default.
with_reading <- function(x, class, geometry_type, crs, strict, on_bad, warn, geodesic) {
  structure(
    x,
    class = c(class, "wk_vctr"),
    geometry_type = geometry_type,
    crs = crs,
    strict = if (strict) TRUE,
    on_bad = if (on_bad != "error") on_bad,
    warn = if (!warn) FALSE,
    geodesic = if (geodesic) TRUE
  )
}

geometry_type <- function(x) reading_of(x)$geometry_type

is_strict <- function(x) reading_of(x)$strict

# How the vector is read, from its attributes, each checked where it is
# read: attributes set by hand must not be read as something they are not.
reading_of <- function(x) {
  attribute <- function(name) attr(x, name, exact = TRUE)
  refuse <- function(name, what) {
    stop_argument("The \"", name, "\" attribute of a compressed_geometry vector must be ", what,
                  ", not ", describe_value(attribute(name)),
                  "; make the vector with compressed_geometry()")
  }
  types <- if (inherits(x, "compressed_features")) feature_types else compressed_geometry_types
  type <- attribute("geometry_type")
  if (!is.character(type) || length(type) != 1 || !type %in% types) {
    refuse("geometry_type", paste0("one of \"", paste(types, collapse = "\", \""), "\""))
  }
  flag <- function(name, default) {
    value <- attribute(name)
    if (is.null(value)) {
      return(default)
    }
    if (!is.logical(value) || length(value) != 1 || is.na(value)) {
      refuse(name, "TRUE, FALSE or absent")
    }
    value
  }
  on_bad <- attribute("on_bad")
  if (is.null(on_bad)) {
    on_bad <- "error"
  } else if (!is.character(on_bad) || length(on_bad) != 1 || !on_bad %in% c("error", "null")) {
    refuse("on_bad", "\"error\", \"null\" or absent")
  }
  list(geometry_type = type, strict = flag("strict", FALSE), on_bad = on_bad,
       warn = flag("warn", TRUE))
}

# The crs, checked: one value, or a crs object (a list, such as sf's).
vector_crs <- function(x) {
  crs <- attr(x, "crs", exact = TRUE)
  if (!is.null(crs) && is.atomic(crs) && length(crs) != 1) {
    stop_argument("The \"crs\" attribute of a compressed_geometry vector must be one value, ",
                  "not ", describe_value(crs), "; set it with wk::wk_set_crs()")
  }
  crs
}

describe_value <- function(value) {
  if (is.atomic(value) && length(value) == 1) {
    paste(deparse(value), collapse = "")
  } else if (is.atomic(value)) {
    paste0("a ", class(value)[1], " vector of length ", length(value))
  } else {
    describe_class(value)
  }
}

# The strings of a value put into `x`: compressed geometry of the same type
# and crs, or text (NA for a null feature). Geometries of other classes must
# be written first, at a scale only the user can choose.
assignable_strings <- function(x, value, verb = "assign") {
  if (inherits(value, "compressed_geometry")) {
    same_type(x, value)
    combined_crs(list(x, value))  # raises an error when the crs differ
    return(as.character(value))
  }
  if (!is.object(value) && (is.character(value) || (is.logical(value) && all(is.na(value))))) {
    return(as.character(`attributes<-`(value, list(names = names(value)))))
  }
  stop_argument(
    "Can't ", verb, " ", describe_class(value), " and a compressed_geometry vector: ",
    "only compressed_geometry vectors and character vectors of its text can be. ",
    "Write geometries first, for example with as_compressed_geometry(value, scale = 1e6)"
  )
}

same_type <- function(x, y) {
  if (!identical(geometry_type(x), geometry_type(y))) {
    stop_argument(sprintf(
      "Can't combine compressed geometries of type \"%s\" and \"%s\"",
      geometry_type(x), geometry_type(y)
    ))
  }
}

# The crs of vectors combined: equal in any spelling ("EPSG:4326" and
# 4326), as wk::wk_crs_equal() compares them, else an error.
combined_crs <- function(vectors) {
  crs <- vector_crs(vectors[[1]])
  for (value in vectors[-1]) {
    other <- vector_crs(value)
    if (!same_crs(crs, other)) {
      stop_argument("Can't combine geometries with different crs: ", format_crs(crs), " and ",
                    format_crs(other))
    }
    if (is.null(crs)) crs <- other
  }
  crs
}

# wk::wk_crs_equal(), and an EPSG code as a number or as text.
same_crs <- function(a, b) {
  spelled <- function(crs) {
    if (is.numeric(crs) && length(crs) == 1) paste0("EPSG:", crs)
    else if (is.character(crs) && length(crs) == 1) toupper(crs)
    else crs
  }
  wk::wk_crs_equal(a, b) || identical(spelled(a), spelled(b))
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
print.compressed_geometry <- function(x, ..., n = 10) {
  print_geometry_vector(x, "compressed_geometry", n)
}

# As sf prints an sfc: the header, the first `n` elements and how many more.
print_geometry_vector <- function(x, label, n) {
  header <- sprintf("<%s[%s] %s%s", label, length(x), geometry_type(x),
                    if (is_strict(x)) ", strict" else "")
  if (isTRUE(attr(x, "geodesic", exact = TRUE))) header <- paste0(header, ", geodesic")
  header <- paste0(header, format_scales(attr(x, "scale", exact = TRUE)))
  crs <- vector_crs(x)
  if (!is.null(crs)) {
    header <- paste0(header, " with CRS=", format_crs(crs))
  }
  cat(header, ">\n", sep = "")
  shown <- min(length(x), n)
  if (shown > 0) {
    print(stats::setNames(format(x[seq_len(shown)]), names(x)[seq_len(shown)]), quote = FALSE)
  }
  if (length(x) > shown) {
    cat(sprintf("... and %s more\n", format(length(x) - shown, scientific = FALSE)))
  }
  invisible(x)
}

#' Read compressed geometry with a wk handler
#'
#' The [wk::wk_handle()] method of [compressed_geometry()] vectors: each
#' string is checked and decoded in C straight into the handler. A string
#' that cannot be decoded is reported to the handler's error callback, so
#' [wk::wk_problems()] lists it; an error the handler raises, for that
#' string or any other reason, is raised again as a `wendlepath_error` that
#' names the element being read. See [compressed_geometry()] for the
#' warning about strings no writer produces.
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
  reading <- reading_of(handleable)
  # An error the handler raises comes back naming the element being read.
  out <- .Call(read_compressed_geometry_, reading_data(handleable, reading), handler)
  if (reading$warn) {
    warn_element_problems(out$report, names(handleable), "the compressed geometry vector")
  }
  out$result
}

# What the native readers read, by name (reading_field in
# src/r_feature_reading.h): the strings, the wk geometry type code,
# strict, check, make null, geodesic and the names. The strings are the vector itself: a character vector, or for
# features a list of their strings.
reading_data <- function(x, reading = reading_of(x)) {
  list(strings = x, type = wk_geometry_type_codes[[reading$geometry_type]],
       strict = reading$strict, check = reading$warn, make_null = reading$on_bad == "null",
       geodesic = isTRUE(attr(x, "geodesic", exact = TRUE)), names = names(x))
}

# sf is only suggested: these methods are registered when sf is loaded.

#' @exportS3Method sf::st_as_sfc
st_as_sfc.compressed_geometry <- function(x, ...) {
  build_sfc(x)
}

#' @exportS3Method sf::st_as_sf
st_as_sf.compressed_geometry <- function(x, ...) {
  sf::st_sf(geometry = build_sfc(x))
}

#' @exportS3Method s2::as_s2_geography
as_s2_geography.compressed_geometry <- function(x, ..., oriented = FALSE, check = TRUE) {
  # s2 reads edges along the sphere: a vector not marked geodesic holds
  # planar edges, which s2 refuses for lines and polygons as it does for WKB.
  s2::as_s2_geography(wk::as_wkb(x), ..., oriented = oriented, check = check)
}

#' @exportS3Method s2::as_s2_geography
as_s2_geography.compressed_features <- as_s2_geography.compressed_geometry

#' @exportS3Method wk::wk_is_geodesic
wk_is_geodesic.compressed_geometry <- function(x) {
  isTRUE(attr(x, "geodesic", exact = TRUE))
}

#' @exportS3Method wk::wk_is_geodesic
wk_is_geodesic.compressed_features <- wk_is_geodesic.compressed_geometry

#' @exportS3Method wk::wk_set_geodesic
wk_set_geodesic.compressed_geometry <- function(x, geodesic) {
  if (!is.logical(geodesic) || length(geodesic) != 1 || is.na(geodesic)) {
    stop_argument("`geodesic` must be TRUE or FALSE")
  }
  attr(x, "geodesic") <- if (geodesic) TRUE
  x
}

#' @exportS3Method wk::wk_set_geodesic
wk_set_geodesic.compressed_features <- wk_set_geodesic.compressed_geometry

#' @export
plot.compressed_geometry <- function(x, ...) {
  wk::wk_plot(x, ...)
  invisible(x)
}

#' @export
plot.compressed_features <- plot.compressed_geometry
