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
#' * `crs`: text that [sf::st_crs()] reads back as the crs of `x`: its
#'   authority's code (`"EPSG:32632"`) when the crs is exactly that code's
#'   (as a WKT with the code's definition is), which a reader parses far
#'   faster than WKT; else the crs's `input` when that reads back as the same
#'   crs, else its WKT. Left out when `x` has no crs.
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
#'   `"geometry"` where its name is not `geometry` (a gpkg's
#'   `"geom": "geometry"`), so that it is read back with its name.
#'
#' That is the default `layout`; with another ([compressed_json_layout()])
#' each field is written where its pointer says, objects made on the way,
#' every attribute in the layout's first object of attributes (the others
#' written as empty objects), the ids beside the geometry (the layout must
#' put them there), and the geometry type under the layout's
#' `geometry_types` name; a field whose pointer is `NULL` is not written
#' (attribute columns with no `attributes` in the layout are refused).
#'
#' Each feature holds its attributes (or, in the layout, an object of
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
#' given twice, or a column is named as a member of the layout beside the
#' attributes (with the default layout, `"geometry"`, `"part_id"` or
#' `"ring_id"`); [compressed_json_layout()] refuses two pointers of one
#' place, naming both. A factor whose levels repeat, or that holds `NA`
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
#' [as.numeric()]), or a factor with `NA` among its levels. A character
#' column of class `json` (as `read_compressed_json()` reads arrays and
#' objects) is written as its JSON text, and recorded as `"json"` in
#' `columns`; where jsonlite is installed, text that is not JSON is refused.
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
#' @param layout Where to write the features, their geometries, ids and
#'   attributes, and the envelope's fields: a [compressed_json_layout()].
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
#'   nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
#'   layout <- compressed_json_layout(attributes = "/properties")
#'   text <- write_compressed_json(nc[1:3, c("NAME", "BIR74")], layout = layout)
#'   substr(text, 1, 300)
#' }
write_compressed_json <- function(x, file = NULL, ..., layout = compressed_json_layout(),
                                  scale = NULL, value_scale = scale) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give the arguments after `file` by name")
  }
  check_scales(scale, value_scale)
  check_layout(layout)
  templates <- json_templates(layout)
  if (!is.null(file) && !inherits(file, "connection") &&
      !(is.character(file) && length(file) == 1 && !is.na(file))) {
    stop_argument("`file` must be NULL, a file name or a connection")
  }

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
    # The envelope records a geometry column named otherwise than the
    # reader names it.
    if (column != "geometry") {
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
  if (length(table) > 0 && is.null(layout_pointer(layout, "attributes"))) {
    stop_argument("`x` has attribute columns but the layout has no `attributes` to write ",
                  "them in: give it one, or drop the columns")
  }
  columns <- json_columns(table, templates$reserved)

  walked <- walk_geometries(shapes)
  type <- written_geometry_type(walked, "an answer")
  # The measure sizes the text too, so it is taken whatever the scales.
  measured <- walk_measure(walked, NULL)
  scales <- chosen_scales(scale, value_scale, function() measured)

  # Named as the native writer reads them (write_setting_names in
  # src/r_json_writer.cpp).
  settings <- list(
    crs = crs_text(wk::wk_crs(shapes)), geometry_type = service_geometry_type(layout, type),
    root_steps = templates$root$steps, root_keys = templates$root$keys,
    feature_template = list(steps = templates$feature$steps, keys = templates$feature$keys,
                            part_id = templates$part_id, ring_id = templates$ring_id),
    value_scales = measured[["any_values"]] > 0, as_raw = !is.null(file),
    estimated_length = estimated_length(measured[["values"]], measured[["strings"]], walked$n,
                                        table),
    native_utf8 = native_utf8(), geometry_name = geometry_name
  )
  written <- .Call(write_compressed_json_, walked$geometry, columns$values, columns$names,
                   columns$kinds, columns$time_zones, columns$levels, columns$ordered,
                   settings, c(scales$scale, scales$scale, scales$value_scale))

  lost <- written$lost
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
    return(written$text)
  }
  writeBin(written$text, file)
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

# The layout as the native writer follows it: the answer's and a feature's
# templates, each a list of steps (see template_step in
# src/r_json_writer.cpp) and their keys as JSON (`"key":`, "" where none),
# the ids' keys (`,"key":`) and the names an attribute column cannot have
# (those of the members beside it in its object).
json_templates <- function(layout) {
  pointers <- layout$pointers
  role_of <- names(pointers)
  keys <- lapply(pointers, pointer_keys)
  steps <- c(crs = 2L, geometry_type = 3L, scale = 4L, value_scale = 5L, columns = 6L,
             features = 7L, attributes = 8L, geometry = 9L)
  geometry <- which(role_of == "geometry")
  if (length(geometry) == 0) stop_argument("Writing needs a layout with a `geometry` pointer")
  parent <- function(k) k[-length(k)]
  for (role in c("part_id", "ring_id")) {
    at <- which(role_of == role)
    if (length(at) == 0 || !identical(parent(keys[[at]]), parent(keys[[geometry]]))) {
      stop_argument("Writing needs a layout whose `", role, "` is beside its `geometry` ",
                    "(in the same object)")
    }
  }
  attributes <- which(role_of == "attributes")
  root <- role_of %in% c("crs", "geometry_type", "scale", "value_scale", "columns", "features")
  # Every column goes into the first object of attributes; the others are
  # written empty.
  feature_entries <- c(attributes, geometry)
  root_entries <- which(root)[order(match(role_of[root], names(steps)))]
  first_attributes <- if (length(attributes) > 0) keys[[attributes[1]]]
  reserved <- character()
  if (!is.null(first_attributes)) {
    depth <- length(first_attributes)
    for (i in which(!root)) {
      k <- keys[[i]]
      if (length(k) > depth && identical(k[seq_len(depth)], first_attributes)) {
        reserved <- c(reserved, stats::setNames(k[depth + 1], role_of[i]))
      }
    }
  }
  build <- function(entries, depth) {
    out_steps <- integer()
    out_keys <- character()
    here <- entries[vapply(entries, function(i) length(keys[[i]]) == depth, TRUE)]
    for (i in here) {
      out_steps <- c(out_steps, if (i %in% attributes && i != attributes[1]) integer() else steps[[role_of[i]]])
      out_keys <- c(out_keys, if (i %in% attributes && i != attributes[1]) character() else "")
    }
    below <- entries[vapply(entries, function(i) length(keys[[i]]) > depth, TRUE)]
    groups <- unique(vapply(below, function(i) keys[[i]][depth + 1], ""))
    for (group in groups) {
      members <- below[vapply(below, function(i) keys[[i]][depth + 1] == group, TRUE)]
      leaf <- members[vapply(members, function(i) length(keys[[i]]) == depth + 1 &&
                                                  role_of[i] != "attributes", TRUE)]
      if (length(leaf) == 1) {
        out_steps <- c(out_steps, steps[[role_of[leaf]]])
        out_keys <- c(out_keys, json_key(group))
        next
      }
      inner <- build(members, depth + 1)
      out_steps <- c(out_steps, 0L, inner$steps, 1L)
      out_keys <- c(out_keys, json_key(group), inner$keys, "")
    }
    list(steps = unname(out_steps), keys = out_keys)
  }
  last_key <- function(role) {
    k <- keys[[which(role_of == role)]]
    paste0(",", json_key(k[length(k)]))
  }
  list(root = build(root_entries, 0), feature = build(feature_entries, 0),
       part_id = last_key("part_id"), ring_id = last_key("ring_id"), reserved = reserved[!duplicated(reserved)])
}

# A key as JSON writes it, with its colon.
json_key <- function(key) {
  key <- enc2utf8(key)
  key <- gsub("\\", "\\\\", key, fixed = TRUE)
  key <- gsub("\"", "\\\"", key, fixed = TRUE)
  for (code in 1:31) {
    key <- gsub(intToUtf8(code), sprintf("\\u%04x", code), key, fixed = TRUE)
  }
  paste0("\"", key, "\":")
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

# The columns as the native writer takes them: each column's values, name
# and kind (see column_kind in r_json_writer.cpp), with what POSIXct and
# factor columns need. `reserved`: the keys beside them in the layout,
# named by their role.
json_columns <- function(table, reserved) {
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
  clash <- intersect(names, reserved)
  if (length(clash) > 0) {
    stop_argument("The attribute column `", clash[1], "` would clash with the layout's `",
                  names(reserved)[match(clash[1], reserved)], "` beside it: rename it, or ",
                  "give the layout's `attributes` an object of their own")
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
    if (kind %in% c(3L, 7L) && !native_utf8()) check_text(column, paste0("The ", label))
    if (kind == 7L) {
      column <- enc2utf8(column)
      if (requireNamespace("jsonlite", quietly = TRUE)) {
        valid <- vapply(column, function(text) is.na(text) || isTRUE(jsonlite::validate(text)), TRUE)
        if (!all(valid)) {
          stop_argument("The ", label, " is of class 'json' but holds text that is not JSON (at ",
                        which(!valid)[1], ")")
        }
      }
    }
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
  } else if (inherits(column, "json") && is.character(column)) {
    7L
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

# The crs as text that sf::st_crs() reads back as the same crs: its
# authority code ("EPSG:32632") when the crs is exactly that code's, which
# a reader parses far faster than WKT; else its input when that reads back
# the same; else its WKT. NA when there is none.
crs_text <- function(crs) {
  if (is.null(crs) || (is.atomic(crs) && length(crs) == 1 && is.na(crs))) {
    return(NA_character_)
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    parsed <- tryCatch(sf::st_crs(crs), error = function(e) NULL)
    if (!is.null(parsed)) {
      if (is.na(parsed)) return(NA_character_)
      code <- tryCatch(parsed$srid, error = function(e) NULL)
      if (is.character(code) && length(code) == 1 && !is.na(code) && grepl(":", code)) {
        same <- tryCatch(sf::st_crs(code) == parsed, error = function(e) FALSE)
        if (isTRUE(same)) return(enc2utf8(code))
      }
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
