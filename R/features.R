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

# Each feature's strings with their part ids and, where given, ring ids.
with_ids <- function(features, part, ring) {
  Map(function(strings, part, ring) {
    attr(strings, "part_id") <- part
    attr(strings, "ring_id") <- ring
    strings
  }, features, part, if (is.null(ring)) list(NULL) else ring)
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
#' empty line of a multilinestring; a string cannot be an empty ring or an
#' empty polygon of a multipolygon, so those are an error naming the
#' feature. A vector of no feature gives one of no feature. Values are
#' written as [as_compressed_geometry()] writes them, to within half a unit
#' of their scale, at the scales it would choose for the whole vector when
#' none is given (kept in the result's attribute `scale`, of the data frame
#' too). A ring that rounding leaves with fewer than three distinct points,
#' or a line it merges into one point, is an error naming the feature and
#' the scale that keeps it. Geometry collections are refused.
#'
#' `write_compressed_features()` does this for a data frame (an sf data
#' frame, or any with a geometry column) and returns a plain data frame,
#' one row per feature: the attribute columns, then `geometry` (a character
#' column when every feature is one string, else a list column of the
#' strings of each feature), and, where some feature has several parts or
#' rings, `part_id` and (for polygons) `ring_id`: list columns of the ids of
#' each string, numbered as above, in every row. No column of `x` is
#' overwritten or dropped (see `geometry_column`). It is ready for [jsonlite::toJSON()]. Its attributes `geometry_type` and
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
as_compressed_features <- function(x, ..., scale = NULL, value_scale = scale) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give `scale` and `value_scale` by name")
  }
  check_scales(scale, value_scale)
  names <- if (is.data.frame(x)) NULL else names(x)
  scales <- feature_scales(x, scale, value_scale, names)
  written <- write_feature_strings(x, scales$scale, scales$value_scale, names)
  features <- new_compressed_features(feature_list(written), written$type, written_crs(x))
  if (!is.null(names)) names(features) <- names
  with_chosen_scales(features, scales)
}

# The scales to write features at: chosen, where not given, from every
# value of every part, as as_compressed_geometry() chooses them.
feature_scales <- function(x, scale, value_scale, names) {
  chosen_scales(scale, value_scale, function() {
    write_handled(x, compressed_geometry_writer(NA_real_, 1), names)
  })
}

# The strings of every feature, flat and in order: each string with its
# feature, its part within the feature and, for polygons, its ring within
# the part, all numbered from 1. A null feature is one NA string and an
# empty one a string of no point. Everything is done on whole vectors, so
# that the time grows with the number of points, not of parts.
write_feature_strings <- function(x, scale, value_scale, names) {
  meta <- wk::wk_meta(x)
  types <- meta$geometry_type
  n <- length(types)
  collection <- which(types %in% c(0L, 7L))
  if (length(collection) > 0) {
    stop_element(collection[1], "is a geometry collection, which a compressed geometry cannot hold",
                 names)
  }
  known <- types[!is.na(types)]
  if (length(known) == 0) {
    # No feature has a type: the vector's own type, where wk knows one.
    known <- wk::wk_vector_meta(x)$geometry_type
    known <- known[known %in% 1:6]
  }
  if (length(known) > 0 && all(known %in% c(1L, 4L))) {
    points <- as_compressed_geometry(x, scale = scale, value_scale = value_scale)
    return(list(strings = unname(as.character(points)), feature = seq_len(n), part = rep(1L, n),
                ring = NULL, type = geometry_type(points), n = n))
  }
  if (any(known %in% c(1L, 4L))) {
    stop_argument("`x` holds points with lines or polygons; a vector of features holds one kind")
  }
  from_sfc <- if (inherits(x, "sfc")) write_sfc_strings(x, scale, value_scale, names)
  if (!is.null(from_sfc)) return(from_sfc)
  lines <- known %in% c(2L, 5L)
  if (length(known) > 0 && any(lines) && !all(lines)) {
    stop_argument("`x` holds lines and polygons; a vector of features holds one kind")
  }
  type <- if (length(known) == 0) "linestring"
          else if (all(known == 6L)) "multipolygon"
          else if (all(known == 5L)) "multilinestring"
          else if (any(lines)) "linestring" else "polygon"
  polygons <- type %in% c("polygon", "multipolygon")
  if (!polygons) {
    parts <- write_line_parts(x, scale, value_scale, meta, type)
    if (!is.null(parts)) return(parts)
  }

  # wk numbers geometries and rings across the whole vector, empty ones
  # included: the strings a feature needs are its rings (polygons) or its
  # line parts, and those without coordinates are empty.
  multi <- !is.na(types) & types %in% c(5L, 6L)
  if (!polygons && !anyNA(meta$size[!is.na(types)])) {
    # The size of a line is its number of points, of a multilinestring its
    # number of lines: enough to number the strings without counting.
    n_geom <- ifelse(is.na(types), 0L, 1L + multi * meta$size)
    whole <- is.na(types) | meta$size == 0L
  } else {
    counts <- wk::wk_count(x)
    n_geom <- counts$n_geom
    n_ring <- counts$n_ring
    # A polygon without coordinates is empty; a multilinestring keeps its
    # empty lines, as where wk knows their number.
    whole <- is.na(types) | if (polygons) counts$n_coord == 0L
             else (types == 2L & counts$n_coord == 0L) | (multi & n_geom == 1L)
  }
  coords <- wk::wk_coords(x)
  if (polygons) {
    slots <- n_ring
    from <- cumsum(n_ring) - n_ring + 1
    key <- coords$ring_id
  } else {
    slots <- ifelse(multi, n_geom - 1L, 1L)
    from <- cumsum(n_geom) - n_geom + 1 + multi
    key <- coords$part_id
  }
  # A null or empty feature is one string.
  slots[whole] <- 1L
  from[whole] <- 0
  slot_feature <- rep.int(seq_len(n), slots)
  slot_key <- sequence(slots, from)
  idx <- seq_along(slot_feature)
  first_slot <- c(TRUE, slot_feature[-1L] != slot_feature[-length(slot_feature)])
  first_of_feature <- cummax(idx * first_slot)

  new_run <- if (length(key) > 0) c(TRUE, key[-1L] != key[-length(key)]) else logical()
  starts <- which(new_run)
  run_of_row <- cumsum(new_run)
  dimensions <- 1L + meta$has_z + 2L * meta$has_m  # xy, xyz, xym, xyzm
  run_strings <- encode_runs(coords, run_of_row, dimensions, scale, value_scale,
                             coords$feature_id[starts], names, rings = polygons)
  run_key <- key[starts]
  # Usually every string has coordinates, in order: no lookup needed.
  slot_run <- if (length(run_key) == length(slot_key) && all(run_key == slot_key)) {
    seq_along(run_key)
  } else {
    match(slot_key, run_key)
  }
  strings <- run_strings[slot_run]
  missing <- which(is.na(slot_run))
  empty_strings <- vapply(1:4, function(d) empty_string(d, scale, value_scale), "")
  strings[missing] <- empty_strings[dimensions[slot_feature[missing]]]

  if (polygons) {
    ring_empty <- !whole[slot_feature] & is.na(slot_run)
    if (any(ring_empty)) {
      stop_element(slot_feature[which(ring_empty)[1]],
                   "has an empty ring, which a string of compressed geometry cannot be", names)
    }
    run_part <- coords$part_id[starts][slot_run]
    new_part <- first_slot | c(TRUE, run_part[-1L] != run_part[-length(run_part)])
    parts <- cumsum(new_part)
    part <- parts - parts[first_of_feature] + 1L
    ring <- idx - cummax(idx * new_part) + 1L
    expected <- ifelse(!is.na(types) & types == 6L, n_geom - 1L, 1L)
    empty_part <- !whole & tabulate(slot_feature[new_part], n) != expected
    if (any(empty_part)) {
      stop_element(which(empty_part)[1],
                   "has an empty polygon, which strings of compressed geometry cannot hold", names)
    }
  } else {
    part <- idx - first_of_feature + 1L
    ring <- NULL
  }
  strings[is.na(types)[slot_feature]] <- NA_character_
  list(strings = strings, feature = slot_feature, part = part, ring = ring, type = type, n = n)
}

# The strings of lines in one pass: wk splits each feature into its lines,
# straight into the writer. NULL where the writer refuses a value, for the
# general route, which names the feature.
write_line_parts <- function(x, scale, value_scale, meta, type) {
  writer <- compressed_geometry_writer(scale, value_scale)
  written <- tryCatch(
    wk::wk_handle(x, wk::wk_flatten_filter(writer, max_depth = 1L, add_details = TRUE)),
    error = function(e) {
      # Only the writer's refusal of a value takes the general route: any
      # other error (a time limit's, an interrupt's) goes on.
      if (is.null(.Call(compressed_geometry_writer_problem_, writer))) stop(e)
      NULL
    }
  )
  if (is.null(written)) return(NULL)
  n <- nrow(meta)
  feature <- attr(written, "wk_details", exact = TRUE)$feature_id
  strings <- as.character(`attributes<-`(written, NULL))
  # A multilinestring of no line has no part: one empty string in its place.
  missing <- which(tabulate(feature, n) == 0L)
  if (length(missing) > 0) {
    dimensions <- 1L + meta$has_z[missing] + 2L * meta$has_m[missing]
    empty <- vapply(1:4, function(d) empty_string(d, scale, value_scale), "")[dimensions]
    feature <- c(feature, missing)
    in_order <- order(feature, method = "radix")
    feature <- feature[in_order]
    strings <- c(strings, empty)[in_order]
  }
  idx <- seq_along(feature)
  first <- c(TRUE, feature[-1L] != feature[-length(feature)])
  list(strings = strings, feature = feature, part = idx - cummax(idx * first) + 1L, ring = NULL,
       type = type, n = n)
}

# The strings of an sf geometry column of lines or polygons, from its
# matrices: the nesting of the lists gives the parts and rings, with no
# pass of wk over the coordinates. NULL where the column is of another kind
# or of mixed dimensions, for the general route.
write_sfc_strings <- function(x, scale, value_scale, names) {
  kinds <- c("linestring", "multilinestring", "polygon", "multipolygon")
  kind <- match(class(x)[1], paste0("sfc_", toupper(kinds)))
  if (is.na(kind)) return(NULL)
  dimensions <- "XY"
  if (!is.null(attr(x, "z_range")) || !is.null(attr(x, "m_range"))) {
    dimensions <- unique(vapply(x, function(g) class(g)[1L], ""))
    if (length(dimensions) != 1) return(NULL)
  }
  columns <- nchar(dimensions)
  n <- length(x)
  # Without their classes: lengths() of sf's geometries dispatches per element.
  geometries <- lapply(unclass(x), unclass)
  attributes(geometries) <- NULL
  depth <- c(0L, 1L, 1L, 2L)[kind]
  # An empty feature is one empty string: a part of no point in its place.
  empty <- lengths(geometries) == 0L
  placeholder <- matrix(numeric(), 0, columns)
  for (level in seq_len(depth)) placeholder <- list(placeholder)
  geometries[empty] <- list(placeholder)
  feature <- seq_len(n)
  part <- NULL
  rings <- geometries
  if (kind == 4L) {
    polygons <- unlist(rings, recursive = FALSE)
    per_feature <- lengths(rings)
    feature <- rep.int(feature, per_feature)
    part <- sequence(per_feature)
    rings <- polygons
  }
  if (depth > 0) {
    per_part <- lengths(rings)
    if (kind >= 3L && any(per_part == 0L)) {
      stop_element(feature[which(per_part == 0L)[1]],
                   "has an empty polygon, which strings of compressed geometry cannot hold", names)
    }
    feature <- rep.int(feature, per_part)
    part <- if (kind == 2L) sequence(per_part) else if (is.null(part)) rep.int(1L, length(feature))
            else rep.int(part, per_part)
    ring <- if (kind >= 3L) sequence(per_part)
    rings <- unlist(rings, recursive = FALSE)
  } else {
    part <- rep.int(1L, n)
    ring <- NULL
  }
  if (kind >= 3L) {
    hollow <- lengths(rings) == 0L & !empty[feature]
    if (any(hollow)) {
      stop_element(feature[which(hollow)[1]],
                   "has an empty ring, which a string of compressed geometry cannot be", names)
    }
  }
  # Rounding must leave a polygon's ring three distinct points, as the
  # reader requires, and a line of distinct points two, as the wk route does.
  strings <- tryCatch(
    .Call(encode_compressed_geometry_, rings, as.double(scale),
          as.double(rep_len(value_scale, 2)), if (dimensions == "XYM") 2L else 1L,
          if (kind >= 3L) 2L else 1L),
    wendlepath_error = function(e) {
      if (is.null(e$index)) stop(e)
      stop_element(feature[e$index], e$problem, names)
    }
  )
  list(strings = strings, feature = feature, part = part, ring = ring, type = kinds[kind], n = n)
}

# The strings of the runs of coordinates (one run a line part or a ring),
# written by the wk writer, grouped by the dimensions of their features.
# `rings`: each run is a polygon's ring, which rounding must not break.
encode_runs <- function(coords, run_of_row, dimensions, scale, value_scale, run_feature, names,
                        rings) {
  strings <- character(length(run_feature))
  run_dimensions <- dimensions[run_feature]
  for (d in unique(run_dimensions)) {
    runs <- which(run_dimensions == d)
    rows <- if (length(runs) < length(run_dimensions)) which(dimensions[coords$feature_id] == d)
    column <- function(name) if (is.null(rows)) coords[[name]] else coords[[name]][rows]
    points <- switch(d,
      wk::xy(column("x"), column("y")),
      wk::xyz(column("x"), column("y"), column("z")),
      wk::xym(column("x"), column("y"), column("m")),
      wk::xyzm(column("x"), column("y"), column("z"), column("m"))
    )
    # Each run a linestring, straight into the writer: no WKB between.
    writer <- compressed_geometry_writer(scale, value_scale, lines_are_rings = rings)
    run_ids <- if (is.null(rows)) run_of_row else run_of_row[rows]
    written <- tryCatch(
      wk::wk_handle(points, wk::wk_linestring_filter(writer, run_ids)),
      error = function(e) {
        problem <- .Call(compressed_geometry_writer_problem_, writer)
        if (is.null(problem)) stop(e)
        stop_element(run_feature[runs[problem[[1]]]], problem[[2]], names)
      }
    )
    strings[runs] <- unclass(written)
  }
  strings
}

# A string of no point with `dimensions` (1 xy, 2 xyz, 3 xym, 4 xyzm).
empty_string <- function(dimensions, scale, value_scale) {
  columns <- c(2L, 3L, 3L, 4L)[dimensions]
  encode_compressed_geometry(list(matrix(numeric(), 0, columns)), scale = scale,
                             value_scale = value_scale, flags = if (dimensions == 3L) 2)
}

# The crs of geometries written: wk's "inherit" (of an empty vector made
# without one) is no crs.
written_crs <- function(x) {
  crs <- wk::wk_crs(x)
  if (inherits(crs, "wk_crs_inherit")) NULL else crs
}

# The strings of each feature, with their ids where it has several.
feature_list <- function(written) {
  features <- split_features(written$strings, written$feature, written$n)
  sizes <- tabulate(written$feature, written$n)
  several <- which(sizes > 1L)
  if (length(several) > 0) {
    keep <- sizes[written$feature] > 1L
    owner <- rep.int(seq_along(several), sizes[several])
    features[several] <- with_ids(
      features[several], split_features(written$part[keep], owner, length(several)),
      if (!is.null(written$ring)) split_features(written$ring[keep], owner, length(several))
    )
  }
  features
}

#' @rdname as_compressed_features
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
  scales <- feature_scales(geometries, scale, value_scale, NULL)
  written <- write_feature_strings(geometries, scales$scale, scales$value_scale, NULL)
  table <- as.list(x)[attributes]
  if (length(written$strings) == written$n) {
    table[[geometry_column]] <- written$strings
  } else {
    # Every row gets its ids once some feature has several strings.
    by_feature <- function(values) split_features(values, written$feature, written$n)
    table[[geometry_column]] <- by_feature(written$strings)
    table[[part_id_column]] <- by_feature(written$part)
    if (!is.null(written$ring)) table[[ring_id_column]] <- by_feature(written$ring)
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

#' @rdname as_compressed_features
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
