#' Features of several parts or rings as compressed geometry
#'
#' A compressed geometry string holds one run of points. A feature of
#' several parts (a multilinestring, a multipolygon) or a polygon with holes
#' is written one string per part or ring, with ids that put them back
#' together, following wk's conventions (see [wk::wk_coords()]): `part_id`
#' numbers the parts of a feature from 1 and `ring_id` the rings of a
#' polygon from 1 (the outer ring first).
#'
#' `compressed_features()` makes a geometry vector of one element per
#' feature from the strings of each feature and their part ids; every wk
#' reader, sf ([sf::st_as_sfc()], [sf::st_as_sf()], also of a data frame
#' with such a column) and s2 reads it as one geometry per feature. A
#' `"linestring"` feature of several strings is a multilinestring (each
#' string a line); a `"polygon"` feature is a polygon whose rings are its
#' strings (the outer ring first) or, when its strings have more than one
#' part id, a multipolygon of those parts. `"multilinestring"` and
#' `"multipolygon"` make every feature a multi-part geometry, as sf's
#' MULTIPOLYGON columns are, even of one part. Each string is read and
#' checked as in [compressed_geometry()] (a ring string as a polygon's
#' ring); a feature with a string that is refused is refused whole.
#'
#' [as_compressed_features()] writes geometries this way, and
#' [write_compressed_features()] and [read_compressed_features()] take a
#' whole sf data frame, attributes included, to a plain data frame (for
#' [jsonlite::toJSON()], for example) and back.
#'
#' @param x The strings of each feature: a list with one character vector
#'   per feature (`NULL`, `character()` or `NA` for a null feature), or a
#'   character vector of one string per feature.
#' @param part_id `NULL` (each string its own part, or, for polygons, every
#'   string a ring of one polygon) or a list as long as `x` of integer
#'   vectors, one id per string: the strings of a part are consecutive and
#'   share its id. A feature of one string may have `NULL` there, as JSON
#'   that gives ids only to features of several parts reads.
#' @param geometry_type `"linestring"`, `"polygon"`, `"multilinestring"`,
#'   `"multipolygon"`, `"multipoint"` or `"point"`, in any case.
#' @inheritParams compressed_geometry
#' @return A vector of class `compressed_features` (and `wk_vctr`), one
#'   element per feature.
#' @seealso [as_compressed_features()], [write_compressed_features()].
#' @export
#' @examples
#' square <- "+a+0+0+a+0+0+a-a+0"
#' hole <- "+a+2+2+2+0+0+2-2+0"
#' features <- compressed_features(
#'   list(c(square, hole, "+a+14+0+a+0+0+a-a+0"), square),
#'   part_id = list(c(1L, 1L, 2L), 1L),
#'   geometry_type = "polygon"
#' )
#' wk::as_wkt(features)
compressed_features <- function(x = list(), part_id = NULL, geometry_type = "linestring",
                                crs = NULL, strict = FALSE, on_bad = c("error", "null"),
                                warn = TRUE) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) x <- as.list(x)
  if (!is.list(x) || is.object(x) ||
      !all(vapply(x, function(strings) is.null(strings) || is.character(strings) ||
                    (is.logical(strings) && all(is.na(strings))), NA))) {
    stop_argument("`x` must be a list of character vectors (the strings of each feature) ",
                  "or a character vector, not ", describe_class(x))
  }
  check_flag(strict, "strict")
  check_flag(warn, "warn")
  type <- check_feature_type(geometry_type)
  features <- lapply(x, function(strings) as.character(unname(strings)))
  if (!is.null(part_id)) {
    features <- attach_part_ids(features, part_id)
  }
  new_compressed_features(stats::setNames(features, names(x)), type, crs, strict,
                          check_choice(on_bad, c("error", "null"), "on_bad"), warn)
}

feature_types <- c("point", "linestring", "polygon", "multipoint", "multilinestring", "multipolygon")

check_feature_type <- function(geometry_type, arg = "geometry_type") {
  if (!is.character(geometry_type) || length(geometry_type) != 1 ||
      !tolower(geometry_type) %in% feature_types) {
    stop_argument("`", arg, "` must be one of \"", paste(feature_types, collapse = "\", \""),
                  "\" (in any case)")
  }
  tolower(geometry_type)
}

# Part ids go with their strings, as an attribute of each feature's strings,
# so that subsetting the vector keeps them together.
attach_part_ids <- function(features, part_id) {
  # A feature of one string is one part: its id may be left out.
  if (!is.list(part_id) || length(part_id) != length(features) ||
      any(lengths(part_id) != lengths(features) & !(lengths(part_id) == 0 & lengths(features) <= 1))) {
    stop_argument("`part_id` must be a list as long as `x` with one id for each string")
  }
  for (i in which(lengths(features) > 1)) {
    ids <- part_id[[i]]
    if (!is.numeric(ids) || anyNA(ids) || anyDuplicated(ids[c(TRUE, diff(ids) != 0)])) {
      stop_element(i, "`part_id` must give each part one id, its strings consecutive",
                   names(features))
    }
    attr(features[[i]], "part_id") <- as.integer(ids)
  }
  features
}

new_compressed_features <- function(x, geometry_type, crs = NULL, strict = FALSE,
                                    on_bad = "error", warn = TRUE, geodesic = FALSE) {
  with_reading(x, "compressed_features", geometry_type, crs, strict, on_bad, warn, geodesic)
}

#' @export
`[.compressed_features` <- function(x, i) {
  restore_features(NextMethod(), x)
}

#' @export
`[[.compressed_features` <- function(x, i) {
  x[i]
}

restore_features <- function(features, template) {
  reading <- reading_of(template)
  new_compressed_features(unclass(features), reading$geometry_type, vector_crs(template),
                          reading$strict, reading$on_bad, reading$warn,
                          isTRUE(attr(template, "geodesic")))
}

#' @export
`[<-.compressed_features` <- function(x, i, value) {
  if (!inherits(value, "compressed_features") || !identical(geometry_type(x), geometry_type(value))) {
    stop_argument("Only compressed_features of the same type can be assigned into one")
  }
  combined_crs(list(x, value))
  features <- unclass(x)
  features[i] <- unclass(value)
  restore_features(features, x)
}

#' @export
c.compressed_features <- function(...) {
  dots <- list(...)
  for (value in dots[-1]) {
    if (!inherits(value, "compressed_features") ||
        !identical(geometry_type(dots[[1]]), geometry_type(value))) {
      stop_argument("Only compressed_features of the same type can be combined")
    }
  }
  crs <- combined_crs(dots)
  features <- unlist(lapply(dots, unclass), recursive = FALSE)
  result <- restore_features(features, dots[[1]])
  attr(result, "crs") <- crs
  result
}

#' @export
rep.compressed_features <- function(x, ...) {
  restore_features(NextMethod(), x)
}

#' @export
unique.compressed_features <- function(x, incomparables = FALSE, ...) {
  x[!duplicated(unclass(x))]
}

#' @export
format.compressed_features <- function(x, ..., width = 40) {
  strings <- vapply(unclass(x), function(s) {
    if (length(s) == 0 || (length(s) == 1 && is.na(s))) return("<null feature>")
    text <- if (length(s) > 1) sprintf("%d strings: %s", length(s), s[1]) else s
    if (nchar(text, type = "bytes") > width) paste0(substr(text, 1, width - 3), "...") else text
  }, "")
  stats::setNames(strings, names(x))
}

#' @export
print.compressed_features <- function(x, ..., n = 10) {
  print_geometry_vector(x, "compressed_features", n)
}

#' @export
as.character.compressed_features <- function(x, ...) {
  stop_argument("A compressed_features vector holds several strings per feature: ",
                "use unclass() for the list of them, or write_compressed_features()")
}

#' @export
wk_handle.compressed_features <- function(handleable, handler, ...) {
  wk_handle.compressed_geometry(handleable, handler, ...)
}

#' @exportS3Method sf::st_as_sfc
st_as_sfc.compressed_features <- function(x, ...) {
  build_sfc(x)
}

#' @exportS3Method sf::st_as_sf
st_as_sf.compressed_features <- function(x, ...) {
  sf::st_sf(geometry = build_sfc(x))
}

# sf's geometry list straight from the strings; the crs object is made once.
build_sfc <- function(x) {
  reading <- reading_of(x)
  sfc <- .Call(build_sfc_, reading_data(x, reading), sf::st_crs(vector_crs(x)))
  report <- attr(sfc, "problem_report", exact = TRUE)
  attr(sfc, "problem_report") <- NULL
  # The types of an all-empty sfc listed as wk's sfc writer lists them,
  # which depends on wk's version: the sfc is the one wk's route gives.
  if (!wk_sfc_lists_empty_types() && length(sfc) == attr(sfc, "n_empty")) {
    attr(sfc, "classes") <- NULL
  }
  if (inherits(sfc, "sfc_GEOMETRY") && is.null(attr(sfc, "classes"))) {
    # sf's own sfc of mixed types lists them, as wk's writer does from wk
    # 0.9; sf's functions need it (wk 0.7 leaves it out).
    attr(sfc, "classes") <- vapply(sfc, function(g) class(g)[2], "")
  }
  if (reading$warn) {
    warn_element_problems(report, names(x), "the compressed geometry vector")
  }
  sfc
}

# Whether wk's sfc writer gives an all-empty sfc the attribute "classes"
# (wk 0.7 does, 0.9 does not); asked once.
wk_sfc_lists_empty_types <- local({
  listed <- NULL
  function() {
    if (is.null(listed)) {
      sfc <- wk::wk_handle(wk::wkt("POINT EMPTY"), wk::sfc_writer())
      listed <<- !is.null(attr(sfc, "classes", exact = TRUE))
    }
    listed
  }
})

#' Write features of several parts or rings as compressed geometry
#'
#' `as_compressed_features()` writes each feature of anything wk reads (an
#' sfc, [wk::wkb()], [wk::wkt()], ...) as one string per part or ring, as
#' [compressed_features()] reads them: a multilinestring one string per
#' line, a polygon one string per ring (the outer ring first, each written
#' closed as stored), a multipolygon the rings of each of its polygons,
#' with their part ids. Points, linestrings and multipoints are one string.
#' Null features stay null (`NA`) and empty ones a string of no point, in
#' place. Values are written as [as_compressed_geometry()] writes them, to
#' within half a unit of their scale. Geometry collections are refused.
#'
#' `write_compressed_features()` does this for a data frame (an sf data
#' frame, or any with a geometry column) and returns a plain data frame,
#' one row per feature: the attribute columns, then `geometry` (a character
#' column when every feature is one string, else a list column of the
#' strings of each feature), and, where some feature has several parts or
#' rings, `part_id` and `ring_id`: list columns of the ids of each string.
#' It is ready for [jsonlite::toJSON()]. Its attributes `geometry_type` and
#' `crs` say how to read it back; JSON does not keep them.
#'
#' `read_compressed_features()` is the inverse: such a data frame, or one
#' that [jsonlite::fromJSON()] read from such JSON, gives an sf data frame
#' with one row per feature. It also reads a data frame whose geometry
#' column is a [compressed_geometry()] or [compressed_features()] vector,
#' with that vector's type, crs and reading: `sf::st_as_sf()` of such a data
#' frame finds only list columns, so it reads a `compressed_features` column
#' but not a `compressed_geometry` one, which holds text.
#'
#' @param x Geometries that wk can handle; for `write_compressed_features()`
#'   a data frame with a geometry column; for `read_compressed_features()`
#'   a data frame of strings and ids as `write_compressed_features()`
#'   returns it, or with a geometry vector in column `geometry`.
#' @param ... Unused; `scale` and `value_scale` are given by name.
#' @inheritParams as_compressed_geometry
#' @return `as_compressed_features()`: a [compressed_features()] vector with
#'   the crs of `x`, of type `"multipolygon"` or `"multilinestring"` when
#'   every feature is one, else of the single-part type. Errors name the
#'   feature, as in [as_compressed_geometry()].
#' @seealso [compressed_features()].
#' @export
#' @examples
#' shapes <- wk::wkt(c(
#'   "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))",
#'   "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31 0, 31 1, 30 0)))",
#'   NA
#' ))
#' features <- as_compressed_features(shapes, scale = 10)
#' unclass(features)[[1]]
#' wk::as_wkt(features)
#'
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
#'   table <- write_compressed_features(nc[1:3, c("NAME", "BIR74")], scale = 1e5)
#'   str(table)
#'   read_compressed_features(table)
#' }
as_compressed_features <- function(x, ..., scale = 1e6, value_scale = scale) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give `scale` and `value_scale` by name")
  }
  check_scale(scale, "scale", lengths = 1)
  check_scale(value_scale, "value_scale", lengths = 1:2)
  names <- if (is.data.frame(x)) NULL else names(x)
  meta <- wk::wk_meta(x)
  types <- meta$geometry_type
  collection <- which(types %in% c(0L, 7L))
  if (length(collection) > 0) {
    stop_element(collection[1], "is a geometry collection, which a compressed geometry cannot hold",
                 names)
  }
  known <- types[!is.na(types)]
  if (length(known) > 0 && all(known %in% c(1L, 4L))) {
    points <- as_compressed_geometry(x, scale = scale, value_scale = value_scale)
    return(new_compressed_features(as.list(unname(as.character(points))), geometry_type(points),
                                   wk::wk_crs(x)))
  }
  if (any(known %in% c(1L, 4L))) {
    stop_argument("`x` holds points with lines or polygons; a vector of features holds one kind")
  }
  lines <- known %in% c(2L, 5L)
  if (length(known) > 0 && any(lines) && !all(lines)) {
    stop_argument("`x` holds lines and polygons; a vector of features holds one kind")
  }
  type <- if (length(known) == 0) "linestring"
          else if (all(known == 6L)) "multipolygon"
          else if (all(known == 5L)) "multilinestring"
          else if (any(lines)) "linestring" else "polygon"
  strings <- write_parts(x, meta, scale, value_scale, names)
  features <- new_compressed_features(strings, type, wk::wk_crs(x))
  if (!is.null(names)) names(features) <- names
  features
}

# The strings of each feature, with part ids where it has several.
write_parts <- function(x, meta, scale, value_scale, names) {
  n <- nrow(meta)
  coords <- wk::wk_coords(x)
  # One string per run of coordinates of a feature, part and ring.
  key <- paste(coords$feature_id, coords$part_id, coords$ring_id)
  starts <- which(c(TRUE, key[-1] != key[-length(key)]))
  ends <- c(starts[-1] - 1L, length(key))
  run_feature <- coords$feature_id[starts]
  run_part <- coords$part_id[starts]
  # Parts numbered from 1 within each feature.
  new_part <- c(TRUE, run_feature[-1] != run_feature[-length(run_feature)] |
                  run_part[-1] != run_part[-length(run_part)])
  part_number <- stats::ave(as.integer(new_part), run_feature, FUN = cumsum)
  values <- cbind(coords$x, coords$y, coords$z, coords$m)
  columns <- function(feature) {
    c(1L, 2L, if (meta$has_z[feature]) match("z", c("x", "y", names(coords)[-(1:5)])),
      if (meta$has_m[feature]) match("m", c("x", "y", names(coords)[-(1:5)])))
  }
  strings <- character(length(starts))
  for (dims in unique(paste(meta$has_z[run_feature], meta$has_m[run_feature]))) {
    runs <- which(paste(meta$has_z[run_feature], meta$has_m[run_feature]) == dims)
    cols <- columns(run_feature[runs[1]])
    matrices <- lapply(runs, function(k) values[starts[k]:ends[k], cols, drop = FALSE])
    flags <- if (length(cols) == 3 && meta$has_m[run_feature[runs[1]]]) 2 else NULL
    strings[runs] <- tryCatch(
      encode_compressed_geometry(matrices, scale = scale, value_scale = value_scale, flags = flags),
      wendlepath_error = function(e) {
        message <- sub(" in element [0-9]+.*$", "", conditionMessage(e))
        stop_element(run_feature[runs[e$index]], message, names)
      }
    )
  }
  by_feature <- split(seq_along(strings), factor(run_feature, levels = seq_len(n)))
  features <- lapply(seq_len(n), function(i) {
    runs <- by_feature[[i]]
    if (length(runs) == 0) {
      return(if (is.na(meta$geometry_type[i])) NA_character_ else empty_string(meta, i, scale, value_scale))
    }
    out <- strings[runs]
    if (length(runs) > 1) attr(out, "part_id") <- part_number[runs]
    out
  })
  features
}

# A string of no point with the dimensions of feature i.
empty_string <- function(meta, i, scale, value_scale) {
  dims <- 2L + meta$has_z[i] + meta$has_m[i]
  flags <- if (dims == 3 && meta$has_m[i]) 2 else NULL
  encode_compressed_geometry(list(matrix(numeric(), 0, dims)), scale = scale,
                             value_scale = value_scale, flags = flags)
}

#' @rdname as_compressed_features
#' @export
write_compressed_features <- function(x, ..., scale = 1e6, value_scale = scale) {
  if (!is.data.frame(x)) {
    stop_argument("`x` must be a data frame with a geometry column, not ", describe_class(x))
  }
  column <- geometry_column(x)
  features <- as_compressed_features(x[[column]], ..., scale = scale, value_scale = value_scale)
  table <- as.data.frame(x)
  table <- table[setdiff(names(table), column)]
  attr(table, "sf_column") <- NULL
  attr(table, "agr") <- NULL
  strings <- lapply(unclass(features), function(s) `attributes<-`(s, NULL))
  several <- lengths(strings) > 1
  table$geometry <- if (any(several)) strings else unlist(strings, use.names = FALSE)
  if (any(several)) {
    part_id <- lapply(unclass(features), function(s) {
      ids <- attr(s, "part_id", exact = TRUE)
      if (is.null(ids)) rep(1L, length(s)) else ids
    })
    table$part_id <- part_id
    if (geometry_type(features) %in% c("polygon", "multipolygon")) {
      table$ring_id <- lapply(part_id, ring_numbers)
    }
  }
  attr(table, "geometry_type") <- geometry_type(features)
  attr(table, "crs") <- vector_crs(features)
  table
}

# The ring of each string within its part, from 1.
ring_numbers <- function(part_id) {
  as.integer(stats::ave(seq_along(part_id), cumsum(c(TRUE, diff(part_id) != 0)), FUN = seq_along))
}

geometry_column <- function(x) {
  column <- attr(x, "sf_column", exact = TRUE)
  if (!is.null(column)) return(column)
  found <- names(x)[vapply(x, function(col) {
    inherits(col, c("sfc", "wk_vctr", "compressed_geometry", "compressed_features"))
  }, NA)]
  if (length(found) == 0) {
    stop_argument("`x` has no geometry column (an sfc or a wk geometry vector)")
  }
  found[1]
}

#' @rdname as_compressed_features
#' @param geometry_type The type of the features, as in
#'   [compressed_features()]; by default the data frame's attribute
#'   `geometry_type` (which JSON does not keep).
#' @param crs The crs, by default the data frame's attribute `crs`.
#' @param geometry The name of the column of strings.
#' @export
read_compressed_features <- function(x, geometry_type = attr(x, "geometry_type", exact = TRUE),
                                     crs = attr(x, "crs", exact = TRUE),
                                     geometry = "geometry", ...) {
  if (!is.data.frame(x) || !geometry %in% names(x)) {
    stop_argument("`x` must be a data frame with a column \"", geometry, "\" of strings")
  }
  column <- x[[geometry]]
  if (inherits(column, c("compressed_geometry", "compressed_features"))) {
    table <- as.data.frame(x)[setdiff(names(x), geometry)]
    table[[geometry]] <- build_sfc(column)
    return(sf::st_as_sf(table))
  }
  if (is.null(geometry_type)) {
    stop_argument("Give the `geometry_type` of the features (\"multipolygon\", for example)")
  }
  strings <- x[[geometry]]
  if (is.matrix(strings)) strings <- lapply(seq_len(nrow(strings)), function(i) strings[i, ])
  part_id <- x[["part_id"]]
  if (!is.null(part_id) && !is.list(part_id)) part_id <- as.list(part_id)
  ring_id <- x[["ring_id"]]
  if (!is.null(ring_id)) {
    if (!is.list(ring_id)) ring_id <- as.list(ring_id)
    ids <- if (is.null(part_id)) lapply(strings, function(s) rep(1L, length(s))) else part_id
    wrong <- which(!mapply(function(r, p) length(r) == length(p) && all(r == ring_numbers(p)),
                           ring_id, ids))
    if (length(wrong) > 0) {
      stop_element(wrong[1], "`ring_id` does not number the rings of each part from 1, in order",
                   row.names(x))
    }
  }
  features <- compressed_features(strings, part_id, geometry_type, crs, ...)
  table <- x[setdiff(names(x), c(geometry, "part_id", "ring_id"))]
  attr(table, "geometry_type") <- NULL
  attr(table, "crs") <- NULL
  table$geometry <- build_sfc(features)
  sf::st_as_sf(table)
}
