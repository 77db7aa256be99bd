#' Read a service's JSON answer of compressed geometry
#'
#' `read_compressed_json()` reads the JSON answer of a web service that
#' serves features with compressed geometry strings, one page or several,
#' into one sf data frame (or a plain data frame), in one native pass over
#' the text: no R object is made per feature other than those of the result.
#'
#' An answer is one JSON object:
#'
#' ```
#' {
#'   "crs": "EPSG:4267",
#'   "geometryType": "multipolygon",
#'   "scale": 100000,
#'   "columns": {"name": "character", "day": "Date",
#'               "kind": {"type": "factor", "levels": ["a", "b"]}},
#'   "features": [
#'     {"name": "Ashe", "geometry": "+31l0-7okac..."},
#'     {"name": "Dare", "geometry": ["+...", "+..."], "part_id": [1, 2]},
#'     {"name": "With hole", "geometry": ["+shell", "+hole"], "ring_id": [1, 2]},
#'     {"name": "Null", "geometry": null}
#'   ]
#' }
#' ```
#'
#' * Where the features, their geometries, ids and attributes, and the
#'   envelope's fields are is the `layout`'s ([compressed_json_layout()]),
#'   by JSON Pointers; the default, shown above, is the package's own:
#'   `features` at the top, each feature's other members its attributes.
#'   A layout may put the features under a nested key
#'   (`"/data/items"`), the geometry inside an object beside other members
#'   (`"/shape/text"`), the attributes in one or more objects, the crs
#'   inside an object, and give the service's own names of geometry types.
#'   Each pointer is matched as the walk over each feature meets its keys.
#' * A geometry is a string (one part or ring); an array of strings, one per
#'   part or ring, with `part_id` and/or `ring_id` arrays as long as it
#'   (`ring_id` numbers the rings of a polygon from 1, the outer ring first:
#'   a ring id of 1 starts the next polygon; where both are given they must
#'   agree); `null` or absent (a null feature); or `[]` (an empty feature).
#'   Without ids, the strings of a feature are its parts, or, for polygons,
#'   the rings of one polygon, as in [compressed_features()]. Each string is
#'   read and checked as [compressed_features()] reads it, with `strict`,
#'   `on_bad` and `warn`; the ids by its rules, an error naming the feature
#'   (with the same message) whatever `on_bad` says. The layout's `part_id`
#'   and `ring_id` are always the ids of its strings (a number alone for
#'   one string), read or refused as ids, never attributes; a member of
#'   that name elsewhere (inside another object of attributes) is an
#'   attribute.
#' * The envelope's fields are all optional. `crs` (text, or an EPSG
#'   number) and `geometryType` (through the layout's `geometry_types`)
#'   are used unless the arguments give others.
#'   `scale` and `valueScale`, the scales the strings were written at, must
#'   be a number and an array of numbers; each string carries its own
#'   scale, which is the one that decodes it. `columns` gives each column's
#'   R class (see below). Other fields are ignored.
#' * Several pages (a vector or list of answers) make one result, their
#'   features in order; a column missing from a page is `NA` there. The
#'   envelope is the first page's that has each field; a later page with
#'   another crs or geometry type is an error.
#'
#' Attributes become typed columns as [jsonlite::fromJSON()] makes them:
#' logical, integer, double (integers beyond R's integer range are doubles;
#' beyond 2^53, where a double no longer holds every integer, the column is
#' character, with a warning), or character. `null` is `NA`, and so is a
#' field a feature lacks. A field whose kinds vary takes the widest of them
#' (logical, then integer, then double; `true` is 1 among numbers), or,
#' with any string, is character (numbers as their JSON text, `true` as
#' `"TRUE"`). An array or object as an attribute value is kept as its JSON
#' text, in a character column of class `json` (as [jsonlite::toJSON()]
#' marks JSON text; its strings and logicals are then JSON text too, such as
#' `"\"a\""` and `"true"`), which [write_compressed_json()] writes back as
#' JSON; with `nested = "list"` it is read by [jsonlite::parse_json()] into
#' a list column; `nested = "error"` refuses it. `columns` chooses the
#' columns read and their types: members not chosen are checked and
#' skipped, a chosen column no feature gives is all `NA`, and a column
#' chosen as `"character"` keeps its numbers as written (`"id" =
#' "character"` reads 64-bit ids exactly). Where the
#' envelope's `columns` records a column's type (as
#' `write_compressed_json()` writes it: `"logical"`, `"integer"`,
#' `"double"`, `"character"`, `"Date"` (days since 1970-01-01),
#' `{"type": "POSIXct", "tz": ...}` (seconds since 1970-01-01) or
#' `{"type": "factor", "levels": [...]}`, with `"ordered": true` for an
#' ordered factor), the column comes back of that
#' class; a value that does not fit it (a fraction in an integer column, a
#' string that is not a level, `true` or `false` in a column of another
#' type than logical, an array or object in a column of another type than
#' `json`) is a `wendlepath_json_error` naming the value, whose `feature`
#' and `field` (the column's name) say where it is; so is a column type or
#' a geometry type the reader does not know (its `field` the layout's
#' pointer). A column recorded as double reads every number as a double:
#' `-0` keeps its sign, and integers beyond 2^53 come without a warning. A
#' POSIXct column without `"tz"` has no time zone; a factor's level `null`
#' is its `NA` level, where `null` values go; levels that repeat are an
#' error. A recorded column that no feature gives
#' is all `NA` of its type, after the others (so an answer of no feature
#' keeps its columns), and a column recorded as `"geometry"` names the
#' geometry column.
#'
#' Malformed JSON is an error of class `wendlepath_json_error` whose
#' fields `byte`, `line`, `page`, `feature` and `field` give the place of
#' the problem (1-based, `NA` where unknown), as its message does; so is
#' a field of an unexpected kind (an object where a string belongs), a key
#' given twice in a feature or in the envelope (a name given in two objects
#' of attributes of one feature is an error naming both pointers), a
#' pointer of the layout that meets something other than an object on its
#' way (its `field` is the pointer), no array of features, a key holding
#' a NUL character, and arrays or objects nested deeper than 1,024 levels.
#' A number beyond a double's range (1e400) reads as `Inf` or `-Inf`, as
#' [jsonlite::fromJSON()] reads it, with a warning naming the column and the
#' feature. Memory that runs out is an error of class
#' `wendlepath_memory_error`. Nothing is returned in part.
#'
#' @param x The answer: JSON text, the path of a file holding it, a raw
#'   vector of its bytes, or a connection; or a character vector or a list
#'   of such, the pages of a paged answer. A string is read as JSON text when
#'   it starts (after a byte order mark and white space) with an opening
#'   brace, else as a path. A path must name a regular file: a directory, a
#'   device or a named pipe is refused, never waited for (read a pipe as a
#'   connection, `file(path, raw = TRUE)`). A file, raw vector or
#'   connection whose bytes are gzip-compressed is read as their content;
#'   a file or raw vector whose gzip stream is cut short or corrupt is
#'   refused, naming it so.
#'   A page may start with a byte order mark, which is skipped (the byte
#'   offsets of errors count from after it).
#' @param ... Unused; the other arguments are given by name.
#' @param geometry_type The type of the features, as in
#'   [compressed_features()]; by default the envelope's `geometryType`.
#' @param crs The crs; by default the envelope's `crs` (none where it has
#'   none).
#' @param layout Where the answer keeps its features, their geometries,
#'   ids and attributes, and its envelope: a [compressed_json_layout()].
#' @param columns `NULL` for every attribute, or the columns to read, as a
#'   character vector of their types named by the columns: `"logical"`,
#'   `"integer"`, `"double"`, `"character"`, `"Date"`, `"POSIXct"` or
#'   `"json"`. They come in that order, and their types override the
#'   envelope's.
#' @param nested What an array or object as an attribute value becomes:
#'   `"json"` (its text, in a column of class `json`), `"list"` (read by
#'   jsonlite into a list column) or `"error"`.
#' @param as `"sf"` (the default, when sf is installed) for an sf data
#'   frame, or `"data.frame"` for a plain data frame whose geometry column is
#'   a [compressed_features()] vector.
#' @inheritParams compressed_geometry
#' @return An sf data frame, or a data frame, one row per feature: the
#'   attributes in the order they first appear (or as `columns` gives them),
#'   then the geometry column `geometry` (or as the envelope's `columns`
#'   records it), with the crs and type of the envelope or the arguments.
#' @seealso [read_compressed_features()] for a data frame already read.
#' @export
#' @examples
#' path <- system.file("extdata", "nc-counties.json", package = "wendlepath")
#' counties <- read_compressed_json(path, as = "data.frame")
#' counties[1:3, ]
#'
#' answer <- '{"geometryType": "linestring", "features": [
#'   {"id": 1, "properties": {"name": "a"}, "geometry": "+a+1+2+3+4"},
#'   {"id": 2, "properties": {"name": "b", "open": true}, "geometry": null}
#' ]}'
#' layout <- compressed_json_layout(attributes = c("", "/properties"))
#' read_compressed_json(answer, layout = layout, as = "data.frame")
#'
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   read_compressed_json(path)
#' }
read_compressed_json <- function(x, ..., layout = compressed_json_layout(), columns = NULL,
                                 nested = c("json", "list", "error"), geometry_type = NULL,
                                 crs = NULL, as = c("sf", "data.frame"),
                                 strict = FALSE, on_bad = c("error", "null"), warn = TRUE) {
  if (...length() > 0) {
    stop_argument("`...` must be empty: give the other arguments by name")
  }
  check_layout(layout)
  nested <- check_choice(nested, c("json", "list", "error"), "nested")
  if (nested == "list" && !requireNamespace("jsonlite", quietly = TRUE)) {
    stop_argument("`nested = \"list\"` needs the jsonlite package: install it, or use ",
                  "`nested = \"json\"`")
  }
  chosen <- check_chosen_columns(columns)
  check_flag(strict, "strict")
  check_flag(warn, "warn")
  on_bad <- check_choice(on_bad, c("error", "null"), "on_bad")
  as <- if (missing(as) && !sf_installed()) "data.frame"
        else check_choice(as, c("sf", "data.frame"), "as")
  if (as == "sf" && !sf_installed()) {
    stop_argument("`as = \"sf\"` needs the sf package: install it, or use `as = \"data.frame\"`")
  }
  if (!is.null(geometry_type)) {
    geometry_type <- check_geometry_type(geometry_type, types = feature_types)
  }
  pages <- json_pages(x)
  # The whole read is one native call, which types the columns and makes
  # the geometries and the data frame; it reads these options by name.
  options <- list(
    pointers = layout$pointers, geometry_types = layout$geometry_types,
    chosen = if (!is.null(chosen)) enc2utf8(names(chosen)),
    chosen_types = if (!is.null(chosen)) unlist(chosen, use.names = FALSE),
    nested = nested != "error", nested_list = nested == "list",
    geometry_type = geometry_type, crs = crs, as_sf = as == "sf", strict = strict,
    make_null = on_bad == "null", warn = warn,
    lists_empty_types = as == "sf" && wk_sfc_lists_empty_types()
  )
  table <- .Call(read_compressed_json_, pages$pages, pages$is_file, options)
  if (nested == "list") table <- nested_lists(table)
  table
}

column_types <- c("logical", "integer", "double", "character", "Date", "POSIXct", "json")

# `columns`: NULL, or types named by the columns chosen.
check_chosen_columns <- function(columns) {
  if (is.null(columns)) return(NULL)
  names <- names(columns)
  if (!is.character(columns) || is.null(names) || anyNA(names) || any(!nzchar(names)) ||
      anyDuplicated(names) || anyNA(columns)) {
    stop_argument("`columns` must be a character vector of types named by the columns read ",
                  "(each once)")
  }
  bad <- setdiff(columns, column_types)
  if (length(bad) > 0) {
    stop_argument("`columns` gives the type \"", bad[1], "\", which is not one of ",
                  paste0("\"", column_types, "\"", collapse = ", "))
  }
  as.list(columns)
}

# The one step of the read after the native call: the columns of arrays
# and objects, which the native reader kept as their JSON text (class
# `json`, as jsonlite marks JSON text) and named in the attribute
# "wendlepath_nested", read by jsonlite into lists.
nested_lists <- function(table) {
  nested <- attr(table, "wendlepath_nested", exact = TRUE)
  attr(table, "wendlepath_nested") <- NULL
  classes <- class(table)
  table <- unclass(table)
  for (name in nested) {
    if (inherits(table[[name]], "json")) table[[name]] <- nested_list(table[[name]])
  }
  class(table) <- classes
  table
}

nested_list <- function(values) {
  lapply(values, function(text) {
    if (is.na(text)) NULL else jsonlite::parse_json(text, simplifyVector = TRUE)
  })
}

# Whether sf is there to load. Not requireNamespace(), which would swallow
# an error while sf loads (a time limit's or an interrupt's): the limit
# would be lost and the answer read as a data frame.
sf_installed <- function() isNamespaceLoaded("sf") || nzchar(system.file(package = "sf"))

check_name <- function(x, arg) {
  if (!is.character(x) || length(x) != 1 || is.na(x) || !nzchar(x)) {
    stop_argument("`", arg, "` must be a single name")
  }
}

# The pages as the native reader takes them: raw vectors, strings of JSON,
# and files as list(path, size), which it reads straight into its buffer.
# Gzip-compressed content (by its magic bytes) is decompressed here; a byte
# order mark is left for the native reader, which starts each page past it.
json_pages <- function(x) {
  if (inherits(x, "connection")) {
    x <- list(read_connection(x))
  } else if (is.character(x)) {
    x <- as.list(x)
  } else if (is.raw(x)) {
    x <- list(x)
  } else if (!is.list(x) || is.object(x)) {
    stop_argument("`x` must be JSON text, a file path, a raw vector or a connection, ",
                  "or a list of them, not ", describe_class(x))
  }
  if (length(x) == 0) stop_argument("`x` holds no answer")
  is_file <- logical(length(x))
  for (i in seq_along(x)) {
    page <- x[[i]]
    if (inherits(page, "connection")) {
      page <- gunzip_if_gzip(read_connection(page))
    } else if (is.raw(page)) {
      page <- gunzip_if_gzip(page)
    } else if (is.character(page) && length(page) == 1 && !is.na(page)) {
      if (!grepl("^(\xef\xbb\xbf)?[[:space:]]*[{[]", page, useBytes = TRUE)) {
        page <- json_file(page)
        is_file[i] <- !is.raw(page)
      } else if (!(Encoding(page) == "bytes" ||
                   (Encoding(page) == "unknown" && isTRUE(l10n_info()$`UTF-8`)))) {
        # JSON is UTF-8; text in another encoding is converted. Native
        # UTF-8 text goes as it is, so that bytes that are not UTF-8 are
        # found, not replaced.
        page <- enc2utf8(page)
      }
    } else {
      stop_argument("Page ", i, " of `x` is not JSON text, a file path, a raw vector or ",
                    "a connection, but ", describe_class(page))
    }
    x[[i]] <- page
  }
  list(pages = x, is_file = is_file)
}

# A path as a page: list(path, size) for the native reader, or the content
# of a gzip-compressed file. Only regular files are read: the native check
# opens without blocking, so a named pipe with no writer is refused, not
# waited for.
json_file <- function(page) {
  path <- path.expand(page)
  file <- .Call(json_file_, path)
  problem <- file[[3]]
  if (identical(problem, "missing")) {
    stop_argument("`x` is neither JSON text (starting with `{`) nor a file: \"",
                  if (nchar(page) > 60) paste0(substr(page, 1, 57), "...") else page, "\"")
  }
  if (problem %in% c("a directory", "a named pipe", "a character device", "a block device",
                     "a socket", "not a regular file")) {
    stop_argument("`x` names ", if (problem == "not a regular file") "something that is " else "",
                  problem, ", not a file: \"", page, "\". Read a pipe or a device ",
                  "through a connection, as `file(\"", page, "\")`")
  }
  if (nzchar(problem)) stop_argument("Can't read the file \"", page, "\": ", problem)
  if (is_gzip(file[[2]])) return(read_gzip_file(path))
  list(path, file[[1]])
}

# Whether bytes start as gzip's do.
is_gzip <- function(bytes) {
  length(bytes) >= 2 && bytes[1] == as.raw(0x1f) && bytes[2] == as.raw(0x8b)
}

# gzip content in memory goes through a temporary file to gzfile(), whose
# reading is safe on any bytes (R's memDecompress() loops forever on a
# stream cut short, and gzcon() of a raw connection reads uninitialised
# memory).
gunzip_if_gzip <- function(bytes) {
  if (!is_gzip(bytes)) return(bytes)
  path <- tempfile(fileext = ".gz")
  on.exit(unlink(path))
  writeBin(bytes, path)
  read_gzip_file(path)
}

# The content of a gzip file; content that does not decompress, or whose
# length is not the one its stream ends with (a stream cut short, which
# gzfile() reads as far as it goes), is an error that says so.
read_gzip_file <- function(path) {
  problem <- NULL
  note <- function(condition) problem <<- conditionMessage(condition)
  content <- tryCatch(read_connection(gzfile(path)), warning = note, error = note)
  if (is.null(problem) && !identical(gzip_recorded_size(path), length(content) %% 2^32)) {
    problem <- "it is cut short or corrupt: its content is not as long as its last bytes record"
  }
  if (!is.null(problem)) {
    stop_argument("`x` starts as gzip-compressed content does but does not decompress: ",
                  problem)
  }
  content
}

# The length of the content, modulo 2^32, that a gzip stream records in its
# last four bytes (little-endian).
gzip_recorded_size <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size < 18) return(NA_real_)
  connection <- file(path, "rb")
  on.exit(close(connection))
  seek(connection, size - 4)
  sum(as.numeric(readBin(connection, "raw", 4L)) * 256^(0:3))
}

read_connection <- function(connection) {
  if (!isOpen(connection)) {
    open(connection, "rb")
    on.exit(close(connection))
  }
  chunks <- list()
  repeat {
    chunk <- readBin(connection, "raw", 1048576L)
    if (length(chunk) == 0) break
    chunks[[length(chunks) + 1L]] <- chunk
  }
  unlist(chunks, use.names = FALSE) %||% raw()
}

`%||%` <- function(a, b) if (is.null(a)) b else a
