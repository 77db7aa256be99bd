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
#'   string a ring of one polygon) or a list as long as `x` of ids, one per
#'   string: whole numbers within R's integer range, not `NA`. The strings
#'   of a part are consecutive and share its id; any ids do (wk's
#'   [wk::wk_coords()] numbers parts across the whole vector), and the
#'   strings keep them as the integer attribute `"part_id"`. A line part is
#'   one string. A feature of one string may have `NULL` there, as JSON
#'   that gives ids only to features of several parts reads.
#' @param ring_id For polygons, `NULL` or a list as `part_id` is, of ring
#'   ids that number the rings of each polygon from 1: 1 the shell, then 2,
#'   3, ... its holes, so that a ring id of 1 starts the next polygon of the
#'   feature. Without `part_id` they make the parts; with it they must
#'   agree (a part starts exactly where a ring id is 1). The strings keep
#'   them as the integer attribute `"ring_id"`. Ring ids on a feature of
#'   another type, ids that are not whole numbers, and ids that do not make
#'   parts and rings this way (those of a feature of one string too) are an
#'   error naming the feature, whatever `on_bad` says, here and in every
#'   reader ([read_compressed_json()] too).
#' @param geometry_type `"linestring"`, `"polygon"`, `"multilinestring"`,
#'   `"multipolygon"`, `"multipoint"` or `"point"`, in any case.
#' @inheritParams compressed_geometry
#' @return A vector of class `compressed_features` (and `wk_vctr`), one
#'   element per feature. It has the verbs of a [compressed_geometry()]
#'   vector (`[`, `[[`, [c()], [rep()], [unique()], assignment, vctrs and
#'   tibble columns), which keep its type, crs, reading and geodesic flag;
#'   a missing index, an assignment past the end or a `NULL` element is a
#'   null feature. Only vectors of features of the same type can be
#'   assigned into it or combined with it, and `NA` for a null feature.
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
                                warn = TRUE, ring_id = NULL) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) x <- as.list(x)
  if (!is.list(x) || is.object(x) || !all(is_strings(x))) {
    stop_argument("`x` must be a list of character vectors (the strings of each feature) ",
                  "or a character vector, not ", describe_class(x))
  }
  check_flag(strict, "strict")
  check_flag(warn, "warn")
  type <- check_geometry_type(geometry_type, types = feature_types)
  on_bad <- check_choice(on_bad, c("error", "null"), "on_bad")
  features <- plain_strings(x)
  if (!is.null(part_id) || !is.null(ring_id)) {
    features <- attach_ids(features, part_id, ring_id, type, names(x))
  }
  new_compressed_features(stats::setNames(features, names(x)), type, crs, strict, on_bad, warn)
}

# Whether each element holds the strings of a feature: text, NULL or NA.
is_strings <- function(x) {
  character <- vapply(x, is.character, NA)
  character[!character] <- vapply(x[!character], function(strings) {
    is.null(strings) || (is.logical(strings) && all(is.na(strings)))
  }, NA)
  character
}

# Each feature's strings as a bare character vector, without the names and
# attributes they came with (ids are attached afresh).
plain_strings <- function(x) {
  sizes <- lengths(x)
  strings <- as.character(unlist(x, use.names = FALSE))
  if (all(sizes == 1L)) return(as.list(strings))
  split_features(strings, rep.int(seq_along(x), sizes), length(x))
}

# `values` (in the order of `feature`, which counts up from 1) split into
# one vector per feature of `n`, without names.
split_features <- function(values, feature, n) {
  if (length(values) == n && identical(feature, seq_len(n))) return(as.list(values))
  levels <- structure(as.integer(feature), levels = as.character(seq_len(n)), class = "factor")
  unname(split(values, levels))
}

# Ids go with their strings, as the integer attributes "part_id" and
# "ring_id" of each feature's strings, so that subsetting the vector keeps
# them together. Only features of several strings keep them. The native
# routine checks them by the rules every reader keeps.
attach_ids <- function(features, part_id, ring_id, type, names) {
  part <- id_values(part_id, "part_id", length(features), names)
  ring <- id_values(ring_id, "ring_id", length(features), names)
  .Call(feature_ids_, features, part$values, part$counts, ring$values, ring$counts,
        wk_geometry_type_codes[[type]], names)
}

# The ids of an argument as the native routine takes them: every feature's
# ids one after the other, numbers, and how many each feature gave.
id_values <- function(ids, arg, n, names) {
  if (is.null(ids)) return(list())
  if (!is.list(ids) || is.object(ids) || length(ids) != n) {
    stop_argument("`", arg, "` must be a list as long as `x` with one id for each string")
  }
  values <- unlist(ids, use.names = FALSE)
  if ((!is.numeric(values) || is.object(values)) && !is.null(values)) {
    # Only now look for the feature to name.
    numeric <- vapply(ids, function(id) length(id) == 0L || (is.numeric(id) && !is.object(id)), NA)
    at <- which(!numeric)[1]
    if (is.na(at)) at <- 1L
    stop_element(at, paste0("`", arg, "` must be numbers, not ", describe_class(ids[[at]])),
                 names)
  }
  counts <- lengths(ids)
  if (!is.integer(counts)) {
    stop_argument("`", arg, "` must be a list as long as `x` with one id for each string")
  }
  list(values = if (is.integer(values)) values else as.double(values), counts = counts)
}

new_compressed_features <- function(x, geometry_type, crs = NULL, strict = FALSE,
                                    on_bad = "error", warn = TRUE, geodesic = FALSE) {
  with_reading(x, "compressed_features", geometry_type, crs, strict, on_bad, warn, geodesic)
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
  finish_sfc(sfc, reading$warn, names(x))
}

# The sfc as sf and wk make it, and the one warning of its read.
finish_sfc <- function(sfc, warn, names) {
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
  if (warn) {
    warn_element_problems(report, names, "the compressed geometry vector")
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
#' with their part ids (numbered from 1 within each feature) and ring ids
#' (numbered from 1 within each polygon, the shell first). Points,
#' linestrings and multipoints are one string. Null features stay null
#' (`NA`) and empty ones a string of no point, in place, and so does an
#' empty line of a multilinestring; a string cannot be an empty ring, an
#' empty polygon of a multipolygon or an empty point of a multipoint, so
#' those are an error naming the feature, whether they come from an sfc,
#' WKB or text. A null feature is also sf's empty geometry collection in a
#' vector of another type (any empty geometry collection), written as null
#' without changing the type written. The type written is that of the vector's class
#' (an sfc of multipolygons with no feature stays "multipolygon"),
#' else that of its features, nulls aside; wk vectors
#' with no type of their own and no feature are "linestring". A vector
#' of no feature gives one of no feature. Values are
#' written as [as_compressed_geometry()] writes them, to within half a unit
#' of their scale, at the scales it would choose for the whole vector when
#' none is given (kept in the result's attribute `scale`, of the data frame
#' too). A ring that rounding leaves with fewer than three distinct points,
#' or a line it merges into one point, is an error naming the feature and
#' the scale that keeps it. Geometry collections are refused.
#'
#' A data frame of features is written to a table of attributes and
#' strings by [write_compressed_features()].
#'
#' @param x Geometries that wk can handle.
#' @param ... Unused; `scale` and `value_scale` are given by name.
#' @inheritParams as_compressed_geometry
#' @return A [compressed_features()] vector with the crs of `x`, of type
#'   `"multipolygon"` or `"multilinestring"` when every feature is one, else
#'   of the single-part type. Errors name the feature, as in
#'   [as_compressed_geometry()].
#' @seealso [compressed_features()], [write_compressed_features()].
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
as_compressed_features <- function(x, ..., scale = NULL, value_scale = scale) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give `scale` and `value_scale` by name")
  }
  check_scales(scale, value_scale)
  names <- if (is.data.frame(x)) NULL else names(x)
  walked <- walk_geometries(x)
  type <- written_geometry_type(walked, "a vector of features")
  scales <- walk_scales(walked, scale, value_scale, names)
  written <- write_feature_strings(walked, type, scales, names)
  features <- new_compressed_features(written$features, written$type, written_crs(x))
  if (!is.null(names)) names(features) <- names
  with_chosen_scales(features, scales)
}

# Geometries as the write walk takes them: an sf geometry list as it is,
# anything else as wk's handler events give it, collected natively
# (src/r_wk_collector.cpp) with no other geometry object between, so that
# the walk's rules are the only ones. `n` is the number of features.
walk_geometries <- function(x) {
  if (inherits(x, "sfc")) {
    return(list(geometry = unclass(x), n = length(x), declared = class(x)[1]))
  }
  collected <- wk::wk_handle(x, feature_collector())
  list(geometry = collected, n = as.integer(collected$counts[["features"]]),
       declared = NA_character_)
}

# The scales to write at, chosen where not given from every value of every
# feature (named `names` in errors): the values are measured only then.
walk_scales <- function(walked, scale, value_scale, names) {
  chosen_scales(scale, value_scale, function() walk_measure(walked, names))
}

# The measure of the walk's geometries through the walk itself (so that a
# feature it refuses is refused with the same error, one string per feature
# when `one_string`): the scales that fit (`xy`, `z`, `m`), `any_values`
# (whether any feature has z or m), and the number of `values` and
# `strings`.
walk_measure <- function(walked, names, one_string = FALSE) {
  .Call(walk_measure_, walked$geometry, names, one_string)
}

# The type the features are declared as (src/r_write_features.cpp): the
# vector's own where its class names one (so that no feature, or only
# nulls, keeps it), else from its features' types, nulls aside. `what`
# names the result in errors.
written_geometry_type <- function(walked, what) {
  .Call(written_geometry_type_, walked$geometry, walked$declared, what)
}

# The strings of every feature from the write walk, flat and in order
# (`strings`; a null feature is one NA string and an empty one a string of
# no point), and, made natively over the same buffer of text, by `layout`:
# "features", each feature's strings with their part ids and, for polygons,
# ring ids as attributes where it has several (`features`); "table", where
# some feature has several strings, each feature's strings (`features`) and
# ids (`part_ids`, `ring_ids`). Ids are numbered from 1 within the feature
# and within the part.
write_feature_strings <- function(walked, type, scales, names, layout = "features") {
  written <- .Call(feature_strings_, walked$geometry,
                   c(scales$scale, scales$scale, scales$value_scale), names,
                   match(layout, c("features", "table")),
                   type %in% c("polygon", "multipolygon"))
  c(written, list(type = type, n = walked$n))
}

# The crs of geometries written: wk's "inherit" (of an empty vector made
# without one) is no crs.
written_crs <- function(x) {
  crs <- wk::wk_crs(x)
  if (inherits(crs, "wk_crs_inherit")) NULL else crs
}

#' Tables of attributes and compressed geometry strings
#'
#' `write_compressed_features()` writes the features of a data frame (an
#' sf data frame, or any with a geometry column) as
#' [as_compressed_features()] writes them, one string per part or ring, and
#' returns a plain data frame, one row per feature: the attribute columns,
#' then `geometry` (a character column when every feature is one string,
#' else a list column of the strings of each feature), and, where some
#' feature has several parts or rings, `part_id` and (for polygons)
#' `ring_id`: list columns of the ids of each string, numbered as
#' [as_compressed_features()] numbers them, in every row. No column of `x`
#' is overwritten or dropped (see `geometry_column`). It is ready for
#' [jsonlite::toJSON()]. Its attributes `geometry_type` and
#' `crs` say how to read it back; JSON does not keep them. So does
#' `geometry_name`, the name of the geometry column of `x` where it is not
#' `geometry_column` (a gpkg's `geom`): `read_compressed_features()` names
#' the sf column so. A column name given twice in `x` is an error naming it.
#'
#' `read_compressed_features()` is the inverse: such a data frame, or one
#' that [jsonlite::fromJSON()] read from such JSON, gives an sf data frame
#' with one row per feature. It also reads a data frame whose geometry
#' column is a [compressed_geometry()] or [compressed_features()] vector,
#' with that vector's type, crs and reading: `sf::st_as_sf()` of such a data
#' frame finds only list columns, so it reads a `compressed_features` column
#' but not a `compressed_geometry` one, which holds text.
#'
#' @param x For `write_compressed_features()` a data frame with a geometry
#'   column (an sfc or a wk geometry vector); for
#'   `read_compressed_features()` a data frame of strings and ids as
#'   `write_compressed_features()` returns it, or with a geometry vector in
#'   column `geometry`.
#' @inheritParams as_compressed_features
#' @return `write_compressed_features()`: a plain data frame, as described
#'   above, with the attributes `geometry_type` and `crs` and, where the
#'   scales were chosen, `scale`.
#'   `read_compressed_features()`: an sf data frame (it needs sf).
#' @seealso [read_compressed_json()] and [write_compressed_json()], which
#'   read and write such a table as JSON text in one call.
#' @rdname read_compressed_features
#' @examples
#' shapes <- wk::wkt(c(
#'   "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))",
#'   "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31 0, 31 1, 30 0)))"
#' ))
#' table <- write_compressed_features(
#'   data.frame(name = c("square", "two"), geometry = shapes), scale = 10
#' )
#' str(table)
#'
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
#'   table <- write_compressed_features(nc[1:3, c("NAME", "BIR74")], scale = 1e5)
#'   read_compressed_features(table)
#' }
#' @param geometry_column,part_id_column,ring_id_column The names of the
#'   columns of strings, of part ids and of ring ids in the plain data
#'   frame. A column of `x` that has one of these names (other than its
#'   geometry column) is refused, never overwritten: give the package's
#'   column another name with these arguments, and the same names to
#'   `read_compressed_features()`.
#' @export
write_compressed_features <- function(x, ..., scale = NULL, value_scale = scale,
                                      geometry_column = "geometry", part_id_column = "part_id",
                                      ring_id_column = "ring_id") {
  if (!is.data.frame(x)) {
    stop_argument("`x` must be a data frame with a geometry column, not ", describe_class(x))
  }
  if (...length() > 0) {
    stop_argument("`...` must be empty: give `scale` and `value_scale` by name")
  }
  check_column_lengths(x)
  check_scales(scale, value_scale)
  columns <- check_column_names(geometry_column, part_id_column, ring_id_column)
  column <- geometry_column(x)
  twice <- anyDuplicated(names(x))
  if (twice > 0) {
    stop_argument("The column name `", names(x)[twice], "` is given twice in `x`: ",
                  "rename one of them")
  }
  attributes <- setdiff(names(x), column)
  clash <- intersect(columns, attributes)
  if (length(clash) > 0) {
    argument <- names(columns)[match(clash[1], columns)]
    stop_argument("`x` has a column \"", clash[1], "\", the name of the package's column of ",
                  column_roles[[argument]], ": rename it, or give that column another name with `",
                  argument, " =`")
  }
  geometries <- x[[column]]
  walked <- walk_geometries(geometries)
  type <- written_geometry_type(walked, "a vector of features")
  scales <- walk_scales(walked, scale, value_scale, NULL)
  written <- write_feature_strings(walked, type, scales, NULL, layout = "table")
  table <- as.list(x)[attributes]
  if (length(written$strings) == written$n) {
    table[[geometry_column]] <- written$strings
  } else {
    # Every row gets its ids once some feature has several strings.
    table[[geometry_column]] <- written$features
    table[[part_id_column]] <- written$part_ids
    if (!is.null(written$ring_ids)) table[[ring_id_column]] <- written$ring_ids
  }
  table <- plain_data_frame(table, x)
  attr(table, "geometry_type") <- written$type
  attr(table, "crs") <- written_crs(geometries)
  # The geometry column's own name, where the strings' column has another.
  if (column != geometry_column) attr(table, "geometry_name") <- column
  with_chosen_scales(table, scales)
}

# A data frame made by hand (structure(), a list given the class) can hold
# a column shorter or longer than its rows: refused, naming it, before any
# writer reads it row by row.
check_column_lengths <- function(x) {
  rows <- .row_names_info(x, type = 2L)
  lengths <- vapply(x, NROW, 0)
  wrong <- which(lengths != rows)
  if (length(wrong) > 0) {
    at <- wrong[1]
    stop_argument("The column `", names(x)[at], "` has ", lengths[at],
                  if (lengths[at] == 1) " value" else " values", " for ", rows,
                  " rows: each column of a data frame holds one value per row")
  }
}

# Columns as a plain data frame with the rows of `x`.
plain_data_frame <- function(columns, x) {
  structure(columns, row.names = .row_names_info(x, type = 0L), class = "data.frame")
}

column_roles <- c(geometry_column = "strings", part_id_column = "part ids",
                  ring_id_column = "ring ids")

# The names of the package's columns, checked: one distinct name each.
check_column_names <- function(geometry_column, part_id_column, ring_id_column) {
  columns <- list(geometry_column = geometry_column, part_id_column = part_id_column,
                  ring_id_column = ring_id_column)
  for (argument in names(columns)) {
    value <- columns[[argument]]
    if (!is.character(value) || length(value) != 1 || is.na(value) || value == "") {
      stop_argument("`", argument, "` must be a column name (one string)")
    }
  }
  columns <- unlist(columns)
  if (anyDuplicated(columns)) {
    stop_argument("`geometry_column`, `part_id_column` and `ring_id_column` must differ")
  }
  columns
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

#' @rdname read_compressed_features
#' @param geometry_type The type of the features, as in
#'   [compressed_features()]; by default the data frame's attribute
#'   `geometry_type` (which JSON does not keep).
#' @param crs The crs, by default the data frame's attribute `crs`.
#' @export
read_compressed_features <- function(x, geometry_type = attr(x, "geometry_type", exact = TRUE),
                                     crs = attr(x, "crs", exact = TRUE),
                                     geometry_column = "geometry", part_id_column = "part_id",
                                     ring_id_column = "ring_id", ...) {
  check_column_names(geometry_column, part_id_column, ring_id_column)
  if (!is.data.frame(x) || !geometry_column %in% names(x)) {
    stop_argument("`x` must be a data frame with a column \"", geometry_column, "\" of strings")
  }
  check_column_lengths(x)
  column <- x[[geometry_column]]
  if (inherits(column, c("compressed_geometry", "compressed_features"))) {
    table <- as.data.frame(x)[setdiff(names(x), geometry_column)]
    table[[geometry_column]] <- build_sfc(column)
    return(sf::st_as_sf(table, sf_column_name = geometry_column))
  }
  if (is.null(geometry_type)) {
    stop_argument("Give the `geometry_type` of the features (\"multipolygon\", for example)")
  }
  strings <- column
  if (is.matrix(strings)) strings <- lapply(seq_len(nrow(strings)), function(i) strings[i, ])
  ids <- function(name) {
    ids <- x[[name]]
    if (!is.null(ids) && !is.list(ids)) as.list(ids) else ids
  }
  features <- compressed_features(strings, ids(part_id_column), geometry_type, crs, ...,
                                  ring_id = ids(ring_id_column))
  columns <- as.list(x)[setdiff(names(x), c(geometry_column, part_id_column, ring_id_column))]
  name <- attr(x, "geometry_name", exact = TRUE)
  if (!is.character(name) || length(name) != 1 || is.na(name) || name %in% names(columns)) {
    name <- geometry_column
  }
  columns[[name]] <- build_sfc(features)
  sf::st_as_sf(plain_data_frame(columns, x), sf_column_name = name)
}
