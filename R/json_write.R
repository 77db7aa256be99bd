#' Write features as a JSON answer of compressed geometry
#'
#' `write_compressed_json()` writes an sf data frame (or a data frame with
#' any wk geometry column, or a geometry vector alone) as one JSON object, as
#' a web service answers: an envelope that says how to read the geometries,
#' then an array of features, each with its attributes and its geometry as
#' compressed geometry text. `read_compressed_json()` reads it back.
#'
#' The answer looks like this (the envelope's fields first; one feature per
#' line):
#'
#' ```
#' {"crs":"EPSG:4267","geometryType":"multipolygon","scale":100000,
#'  "columns":{"name":"character","births":"integer","area":"double"},
#'  "features":[
#' {"name":"Ashe","births":1364,"area":0.114,"geometry":"+31l0-7okac..."},
#' {"name":"Dare","births":521,"area":null,"geometry":["+...","+...","+..."],
#'  "part_id":[1,2,3],"ring_id":[1,1,1]}
#' ]}
#' ```
#'
#' * `crs`: text that [sf::st_crs()] reads back as the crs of `x` (the crs's
#'   `input`, such as `"EPSG:4267"`, when it reads back as the same crs, else
#'   its WKT); left out when `x` has no crs.
#' * `geometryType`: `"point"`, `"linestring"`, `"polygon"`, `"multipoint"`,
#'   `"multilinestring"` or `"multipolygon"`, chosen as
#'   [as_compressed_features()] chooses it.
#' * `scale` and, when some feature has z or m values, `valueScale`
#'   (`[z, m]`): the scales the strings were written at.
#' * `columns`: the R type of each attribute column: `"character"`,
#'   `"integer"`, `"double"`, `"logical"`, `"Date"` (written as days since
#'   1970-01-01), `{"type": "POSIXct", "tz": ...}` (seconds since
#'   1970-01-01 UTC; `"tz"` left out for a column without a time zone) or
#'   `{"type": "factor", "levels": [...]}` (written as its levels' text; an
#'   `NA` level is `null`, and so are the values at it; an ordered factor
#'   has `"ordered": true` too). The geometry column is recorded as
#'   `"geometry"` where its name is not the `geometry` key (a gpkg's
#'   `"geom": "geometry"`), so that it is read back with its name.
#'
#' Each feature holds its attributes (or, with `attributes`, an object of
#' them), then its geometry: one string when the feature is one run of
#' points (a point, a linestring, a multipoint, a polygon without holes, a
#' multipolygon or multilinestring of one part), else an array of strings,
#' one per ring or line, with `part_id` (the part of each string, from 1)
#' and, for polygons, `ring_id` (the ring of each string within its part,
#' 1 for the outer ring). A null geometry (an empty geometry collection in
#' sf, also in a vector of another type) is `null`; any other empty geometry
#' is a string of no point, of its type, and so is an empty line of a
#' multilinestring, in its place. The envelope's type is chosen as
#' [as_compressed_features()] chooses it.
#'
#' Numbers are written as the shortest text that reads back as the same
#' double, bit for bit (whole numbers below 10^15 as their digits: `1000000`,
#' not `1e+06`; such text of a double without a point or an exponent gets
#' `.0`, as `-0.0` and `9007199254740994.0`, so that it reads back as a
#' double, not as an integer); `NA` of every type is `null`. JSON has no
#' `NaN` or infinity: such values of a double, Date or POSIXct column are
#' written as `null` too, and a warning says how many in each column. Text
#' is written as UTF-8, translated from its encoding (latin1 too). Row
#' names are not written.
#'
#' No key is written twice. An error names both where a column name is
#' given twice; a column is named as the `geometry` key, or, without
#' `attributes`, `"part_id"` or `"ring_id"`; `features` is a field of the
#' envelope (`"crs"`, `"geometryType"`, `"scale"`, `"valueScale"`,
#' `"columns"`); `geometry` is `"part_id"` or `"ring_id"`; or `attributes`
#' is one of these three. A factor whose levels repeat, or that holds `NA`
#' values beside an `NA` level (both would be `null`), is an error naming
#' the column.
#'
#' Coordinates are written as [as_compressed_geometry()] writes them, to
#' within half a unit of their scale. A value that cannot be written
#' (`NA`, `NaN`, infinite, or too large for its scale) is an error that
#' names the feature, as are a ring that rounding leaves with fewer than
#' three distinct points or a line it merges into one point (naming the
#' scale that keeps it), an empty ring or an empty polygon of a
#' multipolygon (which no string can be), a geometry collection that is
#' not empty, and a
#' column of a type JSON cannot hold as described (a list, a matrix, or a
#' class such as `units` or `difftime`: convert it first, for example with
#' [as.numeric()]), or a factor with `NA` among its levels.
#'
#' @param x An sf data frame, a data frame with a geometry column (an sfc
#'   or a wk geometry vector such as [wk::wkb()] or [compressed_features()]),
#'   or a geometry vector alone.
#' @param file `NULL` to return the text, or a file name or binary
#'   connection to write it to.
#' @param ... Unused; the other arguments are given by name.
#' @param scale The scale of x and y: a whole number from 1 to 2147483647,
#'   or `NULL` for the largest power of ten from 1e6 down to 1 at which
#'   every x and y value fits a signed 32-bit integer.
#' @param value_scale The scales of z and m, `c(z, m)` or one number for
#'   both; by default `scale`, and when that is `NULL` each chosen as
#'   `scale` is, from its own values.
#' @param features,geometry The names of the features' array and of each
#'   feature's geometry. `features` is none of the envelope's fields
#'   (`crs`, `geometryType`, `scale`, `valueScale`, `columns`).
#' @param attributes `NULL` to write each feature's attributes beside its
#'   geometry, or the name of an object in each feature that holds them (as
#'   `"properties"` in GeoJSON), other than `geometry`, `"part_id"` and
#'   `"ring_id"`.
#' @return The JSON text, one string (of encoding UTF-8), or, when `file` is
#'   given, `file`, invisibly.
#' @seealso `read_compressed_json()`; [write_compressed_features()] for a
#'   plain data frame of strings and ids.
#' @export
#' @examples
#' shapes <- wk::wkt(c(
#'   "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))",
#'   "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31 0, 31 1, 30 0)))"
#' ))
#' table <- data.frame(name = c("square", "two"), count = c(1L, NA), geometry = shapes)
#' cat(write_compressed_json(table, scale = 10))
#'
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
#'   text <- write_compressed_json(nc[1:3, c("NAME", "BIR74")], attributes = "properties")
#'   substr(text, 1, 300)
#' }
write_compressed_json <- function(x, file = NULL, ..., scale = NULL, value_scale = scale,
                                  features = "features", geometry = "geometry",
                                  attributes = NULL) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give the arguments after `file` by name")
  }
  check_scales(scale, value_scale)
  check_key(features, "features")
  check_key(geometry, "geometry")
  if (!is.null(attributes)) check_key(attributes, "attributes")
  if (!is.null(file) && !inherits(file, "connection") &&
      !(is.character(file) && length(file) == 1 && !is.na(file))) {
    stop_argument("`file` must be NULL, a file name or a connection")
  }

  check_keys(features, geometry, attributes)
  geometry_name <- NA_character_
  if (is.data.frame(x)) {
    check_column_lengths(x)
    column <- geometry_column(x)
    shapes <- x[[column]]
    twice <- anyDuplicated(names(x))
    if (twice > 0) {
      stop_argument("The column name `", names(x)[twice], "` is given twice in `x`: ",
                    "a feature holds each key once, so rename one of them")
    }
    table <- unclass(x)[names(x) != column]
    # The envelope records a geometry column named otherwise than its key.
    if (column != geometry) {
      check_text(column, "The geometry column's name")
      geometry_name <- enc2utf8(column)
    }
  } else if (wk::is_handleable(x)) {
    shapes <- x
    table <- list()
  } else {
    stop_argument("`x` must be a data frame with a geometry column or a geometry vector, not ",
                  describe_class(x))
  }
  columns <- json_columns(table, geometry, attributes)

  walked <- walk_geometries(shapes)
  type <- written_geometry_type(shapes, walked, "an answer")
  measure <- walk_scales(walked, scale, value_scale)
  scales <- measure$scales
  measured <- measure$measured
  sfc <- walked$sfc
  nulls <- walked$nulls

  settings <- list(
    crs_text(wk::wk_crs(shapes)), type, features, geometry,
    if (is.null(attributes)) NA_character_ else attributes,
    measured[4] > 0, !is.null(file), nulls,
    estimated_length(measured[5], measured[6], length(sfc), table), native_utf8(),
    geometry_name
  )
  written <- .Call(write_compressed_json_, unclass(sfc), columns$values, columns$names,
                   columns$kinds, columns$time_zones, columns$levels, columns$ordered,
                   settings, c(scales$scale, scales$scale, scales$value_scale))

  lost <- written[[2]]
  if (any(lost > 0)) {
    shown <- which(lost > 0)
    warning(structure(
      class = c("wendlepath_warning", "warning", "condition"),
      list(message = paste0(
        "JSON has no NaN or infinite numbers; written as null: ",
        paste0(format(lost[shown], scientific = FALSE), " in column `", columns$names[shown], "`",
               collapse = ", ")
      ), call = NULL)
    ))
  }
  if (is.null(file)) {
    return(written[[1]])
  }
  writeBin(written[[1]], file)
  invisible(file)
}

# About the length of the text: values of at most 7 bytes (most take fewer)
# and the characters of the text columns, with room for keys, ids and
# punctuation.
estimated_length <- function(values, strings, features, table) {
  text <- vapply(table, function(column) {
    if (is.character(column)) sum(nchar(column, "bytes"), na.rm = TRUE) else 0
  }, 0)
  keys <- sum(nchar(names(table), "bytes") + 16)
  values * 7 + strings * 8 + features * (32 + keys) + sum(text)
}

check_key <- function(value, name) {
  if (!is.character(value) || length(value) != 1 || is.na(value) || !nzchar(value)) {
    stop_argument("`", name, "` must be one non-empty string")
  }
  check_text(value, paste0("`", name, "`"))
}

# Text that cannot be written as UTF-8 is refused, naming where it is.
native_utf8 <- function() isTRUE(l10n_info()[["UTF-8"]])

check_text <- function(values, what) {
  encoding <- Encoding(values)
  valid <- encoding == "latin1"
  as_utf8 <- encoding == "UTF-8" | (encoding == "unknown" & native_utf8())
  valid[as_utf8] <- validUTF8(values[as_utf8])
  native <- encoding == "unknown" & !as_utf8
  valid[native] <- !is.na(iconv(values[native], "", "UTF-8")) | is.na(values[native])
  bad <- which(!valid)
  if (length(bad) > 0) {
    stop_argument(what, " holds text that is not valid in its encoding (at ", bad[1],
                  "): fix it or convert it with iconv()")
  }
}

# The keys the writer writes, each once: the envelope's fields and the
# features' array in the answer; the attributes' object, the geometry and
# its ids in a feature. A key argument that would write a key twice is
# refused, naming both.
envelope_keys <- c("crs", "geometryType", "scale", "valueScale", "columns")

check_keys <- function(features, geometry, attributes) {
  if (features %in% envelope_keys) {
    stop_argument("`features = \"", features, "\"` would clash with the envelope's field \"",
                  features, "\": give the features' array another name")
  }
  keys <- c(geometry = geometry, part_id = "part_id", ring_id = "ring_id")
  roles <- c(geometry = "`geometry`", part_id = "the geometry's part ids \"part_id\"",
             ring_id = "the geometry's ring ids \"ring_id\"")
  if (geometry %in% c("part_id", "ring_id")) {
    stop_argument("`geometry = \"", geometry, "\"` would clash with ", roles[[geometry]],
                  ": give the geometry another name")
  }
  if (!is.null(attributes) && attributes %in% keys) {
    clash <- names(keys)[match(attributes, keys)]
    stop_argument("`attributes = \"", attributes, "\"` would clash with ", roles[[clash]],
                  ": give the attributes' object another name")
  }
}

# The columns as the native writer takes them: each column's values, name
# and kind (see column_kind in r_json_writer.cpp), with what POSIXct and
# factor columns need. `geometry` and `attributes` are the keys beside
# them.
json_columns <- function(table, geometry, attributes) {
  names <- names(table)
  if (is.null(names)) names <- character()
  if (anyNA(names) || any(!nzchar(names))) {
    stop_argument("The attribute columns of `x` must have non-empty names")
  }
  twice <- anyDuplicated(names)
  if (twice > 0) {
    stop_argument("The column name `", names[twice], "` is given twice in `x`: ",
                  "a feature holds each key once, so rename one of them")
  }
  # Nested, the attributes have an object of their own; the reader still
  # takes an attribute named as the geometry for a clash.
  reserved <- if (is.null(attributes)) c(geometry, "part_id", "ring_id") else geometry
  clash <- intersect(names, reserved)
  if (length(clash) > 0) {
    what <- if (clash[1] == geometry) "the key `geometry`" else
      paste0("the geometry's ", if (clash[1] == "part_id") "part ids" else "ring ids")
    stop_argument("The attribute column `", clash[1], "` would clash with ", what,
                  " \"", clash[1], "\": rename it",
                  if (is.null(attributes)) ", or give `attributes` to nest the attributes")
  }
  check_text(names, "A column name")
  count <- length(table)
  kinds <- integer(count)
  time_zones <- rep(NA_character_, count)
  levels <- vector("list", count)
  ordered <- logical(count)
  values <- vector("list", count)
  for (i in seq_len(count)) {
    column <- table[[i]]
    label <- paste0("column `", names[i], "`")
    kind <- json_column_kind(column, label)
    # The native writer checks text in UTF-8 as it writes it.
    if (kind == 3L && !native_utf8()) check_text(column, paste0("The ", label))
    if (kind == 6L) {
      levels[[i]] <- as.character(levels(column))
      check_levels(column, levels[[i]], label)
      ordered[i] <- is.ordered(column)
    }
    if (kind == 5L) {
      # Kept as it is: none, or the first of them.
      zone <- attr(column, "tzone", exact = TRUE)
      if (is.character(zone) && length(zone) > 0) time_zones[i] <- zone[1]
    }
    kinds[i] <- kind
    values[[i]] <- if (is.object(column)) unclass(column) else column
    attributes(values[[i]]) <- NULL
  }
  list(values = values, names = as.character(names), kinds = kinds, time_zones = time_zones,
       levels = levels, ordered = ordered)
}

# Levels written as text, null for an NA level: a factor that holds NA
# values beside an NA level could not be read back apart from it.
check_levels <- function(column, levels, label) {
  twice <- anyDuplicated(levels)
  if (twice > 0) {
    stop_argument("The ", label, " has the level \"", levels[twice], "\" twice")
  }
  check_text(levels[!is.na(levels)], paste0("The levels of ", label))
  if (anyNA(levels) && anyNA(unclass(column))) {
    stop_argument("The ", label, " holds NA values beside an NA level, which JSON's null ",
                  "cannot tell apart: make them one with addNA() or drop the level")
  }
}

json_column_kind <- function(column, label) {
  storage <- typeof(column)
  numbers <- storage %in% c("integer", "double")
  kind <- if (is.matrix(column) || is.array(column) || is.list(column)) {
    NA
  } else if (is.factor(column)) {
    6L
  } else if (inherits(column, "Date") && numbers && identical(class(column), "Date")) {
    4L
  } else if (identical(class(column), c("POSIXct", "POSIXt")) && numbers) {
    5L
  } else if (is.object(column)) {
    NA
  } else {
    switch(storage, logical = 0L, integer = 1L, double = 2L, character = 3L, NA)
  }
  if (is.na(kind)) {
    what <- if (is.object(column)) paste0("of class '", class(column)[1], "'")
            else paste("of type", storage)
    stop_argument("The ", label, " is ", what, ", which write_compressed_json() cannot write: ",
                  "convert it to a logical, integer, double, character, Date, POSIXct ",
                  "or factor column")
  }
  kind
}

# The crs as text that sf::st_crs() reads back as the same crs: its input
# when that reads back the same, else its WKT; NA when there is none.
crs_text <- function(crs) {
  if (is.null(crs) || (is.atomic(crs) && length(crs) == 1 && is.na(crs))) {
    return(NA_character_)
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    parsed <- tryCatch(sf::st_crs(crs), error = function(e) NULL)
    if (!is.null(parsed)) {
      if (is.na(parsed)) return(NA_character_)
      input <- parsed$input
      if (is.character(input) && length(input) == 1 && !is.na(input)) {
        same <- tryCatch(sf::st_crs(input) == parsed, error = function(e) FALSE)
        if (isTRUE(same)) return(enc2utf8(input))
      }
      return(enc2utf8(parsed$wkt))
    }
  }
  if (is.character(crs) && length(crs) == 1) return(enc2utf8(crs))
  if (is.numeric(crs) && length(crs) == 1) return(paste0("EPSG:", crs))
  stop_argument("The crs of `x` cannot be written as text: give it as a string or an sf crs")
}
