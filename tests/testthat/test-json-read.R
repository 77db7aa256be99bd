# read_compressed_json(): a service's JSON answer to a data frame.

fixture <- function() system.file("extdata", "nc-counties.json", package = "wendlepath")

# An answer from an envelope (JSON text of its fields) and features.
answer <- function(features, envelope = '"geometryType": "linestring"') {
  paste0("{", if (nzchar(envelope)) paste0(envelope, ", "), '"features": [',
         paste(features, collapse = ", "), "]}")
}

read_plain <- function(x, ...) read_compressed_json(x, ..., as = "data.frame")

test_that("the fixture reads to its counties, attributes, crs and type", {
  needs_suggested("sf")
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  counties <- read_compressed_json(fixture())
  expect_s3_class(counties, "sf")
  expect_identical(names(counties), c("name", "fips", "births_1974", "sids_1974", "births_1979",
                                      "sids_1979", "geometry"))
  expect_identical(counties$name, nc$NAME)
  expect_identical(counties$births_1974, as.integer(nc$BIR74))
  expect_identical(sf::st_crs(counties), sf::st_crs("EPSG:4267"))
  expect_identical(as.character(sf::st_geometry_type(counties, by_geometry = FALSE)),
                   "MULTIPOLYGON")
  expect_equal(sf::st_geometry(counties), sf::st_geometry(nc), tolerance = 1e-5,
               ignore_attr = TRUE)
  # The sf data frame is the one sf::st_sf() makes, with or without attributes.
  as_sf <- function(x) sf::st_sf(as.data.frame(x), sf_column_name = "geometry")
  expect_identical(counties, as_sf(counties))
  no_attributes <- read_compressed_json(
    '{"geometryType": "point", "features": [{"geometry": "+a+1+2"}, {}]}'
  )
  expect_identical(no_attributes, as_sf(no_attributes))

  # The same through every kind of input: text, raw bytes, a connection.
  text <- readChar(fixture(), file.size(fixture()), useBytes = TRUE)
  from_text <- read_plain(text)
  expect_identical(from_text, read_plain(fixture()))
  expect_identical(from_text, read_plain(charToRaw(text)))
  expect_identical(from_text, read_plain(file(fixture())))
  expect_identical(wk::wk_crs(from_text$geometry), "EPSG:4267")
  expect_s3_class(from_text$geometry, "compressed_features")
  expect_equal(wk::as_wkb(from_text$geometry), wk::as_wkb(sf::st_geometry(counties)),
               ignore_attr = TRUE)
})

test_that("attributes beside the geometry or nested read alike", {
  beside <- answer(c('{"id": 1, "name": "a", "geometry": "+a+1+2+3+4"}',
                     '{"id": 2, "name": "b", "geometry": null}'))
  nested <- answer(c('{"id": 1, "properties": {"name": "a"}, "geometry": "+a+1+2+3+4"}',
                     '{"geometry": null, "properties": {"name": "b"}, "id": 2}'))
  expected <- read_plain(beside)
  expect_identical(expected$id, 1:2)
  expect_identical(expected$name, c("a", "b"))
  expect_identical(read_plain(nested, layout = compressed_json_layout(attributes = c("", "/properties"))), expected)
  # A feature may lack its object of attributes, or have null there.
  expect_identical(read_plain(answer(c('{"id": 1, "geometry": "+a+1+2+3+4"}',
                                       '{"id": 2, "properties": null}')),
                              layout = compressed_json_layout(attributes = c("", "/properties")))$id, 1:2)
  # Other names for the features and the geometry.
  renamed <- '{"geometryType": "linestring", "items": [{"id": 1, "shape": "+a+1+2+3+4"},
              {"id": 2}]}'
  table <- read_plain(renamed, layout = compressed_json_layout(features = "/items", geometry = "/shape"))
  expect_identical(names(table), c("id", "geometry"))
  expect_identical(format(table$geometry), format(expected$geometry))
})

test_that("attribute columns take the widest kind of their values", {
  cases <- list(
    list(c("true", "null", "false"), c(TRUE, NA, FALSE)),
    list(c("null", "null"), c(NA, NA)),
    list(c("1", "null", "-2147483647"), c(1L, NA, -2147483647L)),
    list(c("1", "2.5", "null"), c(1, 2.5, NA)),
    list(c("1", "3000000000", "-2147483648"), c(1, 3e9, -2147483648)),
    list(c("1e3", "2", "0.1", "-0.0"), c(1000, 2, 0.1, 0)),
    list(c("true", "2", "false"), c(1L, 2L, 0L)),
    list(c("true", "2.5", "null"), c(1, 2.5, NA)),
    list(c('"a"', "1.50", "true", "null"), c("a", "1.50", "TRUE", NA)),
    list(c('"x\\"y\\\\z\\n"', '"\\u00e9\\u4e2d"', '"\\ud83d\\ude00"'),
         c("x\"y\\z\n", "\u00e9\u4e2d", "\U0001F600")),
    list(c('""', "null", '"\u00e9"'), c("", NA, "\u00e9")),
    list(c("9007199254740992", "-9007199254740992", "1"), c(2^53, -2^53, 1))
  )
  for (case in cases) {
    features <- sprintf('{"v": %s, "geometry": "+a+1+2"}', case[[1]])
    expect_identical(read_plain(answer(features))$v, case[[2]],
                     info = paste(case[[1]], collapse = ", "))
  }
  # Integers beyond 2^53 keep their text, with a warning naming the column.
  expect_warning(
    big <- read_plain(answer(c('{"v": 9007199254740993, "w": 1}', '{"v": 1}',
                               '{"v": 18446744073709551616}'))),
    "beyond 2\\^53.*`v`", class = "wendlepath_warning"
  )
  expect_identical(big$v, c("9007199254740993", "1", "18446744073709551616"))
  expect_identical(big$w, c(1L, NA, NA))
  # Strings are UTF-8.
  expect_identical(Encoding(read_plain(answer('{"v": "\\u00e9"}'))$v), "UTF-8")
})

test_that("text columns of repeated and of distinct values read alike", {
  # Repeats, escapes, logicals and NA among them; distinct values past the
  # first thousand rows, then repeats again.
  repeated <- rep_len(c("a", "b\\u00e9", "true", "null", "c\\\"d", "a"), 3000)
  distinct <- c(sprintf("n%d", 1:2500), rep(c("n1", "n2"), 250))
  value <- function(x) ifelse(x %in% c("true", "null"), x, paste0('"', x, '"'))
  features <- sprintf('{"r": %s, "d": "%s", "geometry": "+a+1+2"}', value(repeated), distinct)
  read <- read_plain(answer(features))
  expected <- c("a", "b\u00e9", "TRUE", NA, "c\"d", "a")
  expect_identical(read$r, rep_len(expected, 3000))
  expect_identical(read$d, distinct)
})

test_that("pages make one table, with columns missing from some pages NA there", {
  first <- answer(c('{"a": 1, "geometry": "+a+1+2+3+4"}', '{"a": 2, "b": "x"}'),
                  '"geometryType": "linestring", "crs": "OGC:CRS84", "scale": 10')
  second <- answer(c('{"c": true, "a": 2.5}'), '"crs": "OGC:CRS84"')
  third <- answer(character(), "")
  path <- tempfile(fileext = ".json")
  writeLines(second, path)
  pages <- list(first, path, charToRaw(third), file(path))
  table <- read_plain(pages)
  expect_identical(table$a, c(1, 2, 2.5, 2.5))
  expect_identical(table$b, c(NA, "x", NA, NA))
  expect_identical(table$c, c(NA, NA, TRUE, TRUE))
  expect_identical(wk::wk_crs(table$geometry), "OGC:CRS84")
  expect_identical(read_plain(c(first, third)), read_plain(first))
  # Pages that disagree on the crs.
  expect_error(read_plain(c(first, answer('{"a": 1}', '"crs": "EPSG:4326"'))),
               "crs \\(\"EPSG:4326\"\\) other than the first page's \\(\"OGC:CRS84\"\\) .*page 2",
               class = "wendlepath_error")
})

test_that("geometries are strings, arrays with ids, null, absent or empty", {
  square <- "+a+0+0+a+0+0+a-a+0"
  hole <- "+a+2+2+2+0+0+2-2+0"
  other <- "+a+14+0+a+0+0+a-a+0"
  quote <- function(x) paste0('"', x, '"')
  features <- c(
    sprintf('{"geometry": %s}', quote(square)),
    sprintf('{"geometry": [%s, %s, %s], "part_id": [1, 1, 2]}', quote(square), quote(hole),
            quote(other)),
    sprintf('{"geometry": [%s, %s, %s], "ring_id": [1, 2, 1]}', quote(square), quote(hole),
            quote(other)),
    sprintf('{"ring_id": [1, 2, 1], "part_id": [7, 7, 9], "geometry": [%s, %s, %s]}',
            quote(square), quote(hole), quote(other)),
    sprintf('{"geometry": [%s, %s]}', quote(square), quote(hole)),
    sprintf('{"geometry": [%s], "part_id": [1]}', quote(square)),
    '{"geometry": null}',
    '{"id": 8}',
    '{"geometry": []}',
    '{"geometry": ""}'
  )
  table <- read_plain(answer(features, '"geometryType": "polygon"'))
  # As the package reads the same strings and ids from R.
  expected <- compressed_features(
    list(square, c(square, hole, other), c(square, hole, other), c(square, hole, other),
         c(square, hole), square, NA, NA, "+1", ""),
    part_id = list(NULL, c(1, 1, 2), c(1, 1, 2), c(7, 7, 9), c(1, 1), NULL, NULL, NULL, NULL, NULL),
    geometry_type = "polygon"
  )
  expect_identical(wk::as_wkt(table$geometry), wk::as_wkt(expected))
  expect_identical(as.character(wk::as_wkt(table$geometry))[c(2, 5, 9)],
                   c("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0), (0.2 0.2, 0.4 0.2, 0.4 0.4, 0.2 0.4, 0.2 0.2)), ((3.6 0, 4.6 0, 4.6 1, 3.6 1, 3.6 0)))",
                     "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (0.2 0.2, 0.4 0.2, 0.4 0.4, 0.2 0.4, 0.2 0.2))",
                     "POLYGON EMPTY"))
  needs_suggested("sf")
  sf_table <- read_compressed_json(answer(features, '"geometryType": "multipolygon"'))
  expect_identical(sf::st_is_empty(sf_table), c(rep(FALSE, 6), rep(TRUE, 4)))
  expect_identical(as.character(sf::st_geometry_type(sf_table, by_geometry = FALSE)),
                   "MULTIPOLYGON")
})

test_that("hostile answers are errors with their place, never a crash", {
  nested <- function(depth, inner = "1") {
    paste0(strrep("[", depth), inner, strrep("]", depth))
  }
  # text, problem (a regular expression), feature, field; NA: none.
  cases <- list(
    list('{"geometryType":"linestring","features":[{"geometry":["+a+1+2+3+4","+a+5+6+7+8"],"geometry":null}]}',
         "A key given twice", 1, "/geometry"),
    list(answer(c('{"a": 1}', '{"geometry": null, "geometry": "+a+1+2"}')), "A key given twice", 2, "/geometry"),
    list(answer('{"geometry": ["+a", "+a"], "part_id": [1, 2], "part_id": [1, 1]}'),
         "A key given twice", 1, "/part_id"),
    list(answer('{"geometry": ["+a", "+a"], "ring_id": [1, 2], "ring_id": 1}'),
         "A key given twice", 1, "/ring_id"),
    list(answer(c('{"n": 1}', '{"n": 2, "m": 1, "n": null}')), "A key given twice", 2, "n"),
    list(answer('{"n": null, "n": 2}'), "A key given twice", 1, "n"),
    list(answer('{"properties": {}, "properties": {"a": 1}}'), "A key given twice", 1, "/properties"),
    list(answer('{"id": 1, "properties": {"id": 2}}'),
         "A key given both in \"\" \\(the feature itself\\) and in \"/properties\"", 1, "id"),
    list(answer('{"properties": {"id": 2}, "id": 1}'),
         "A key given both in \"/properties\" and in \"\" \\(the feature itself\\)", 1, "id"),
    list(answer('{"properties": {"id": 2, "id": 3}}'), "A key given twice", 1, "id"),
    list('{"crs": "EPSG:4326", "crs": "EPSG:4326", "features": []}', "A key given twice", NA, "/crs"),
    list('{"query": 1, "query": 2, "features": []}', "A key given twice", NA, "query"),
    list('{"columns": {"a": "integer", "a": "double"}, "features": []}',
         "A column's type given twice", NA, "/columns"),
    list(answer('{"a\\u0000b": 1}'), "A key holding a NUL character", 1, NA),
    list(answer('{"properties": {"\\u0000": 1}}'), "A key holding a NUL character", 1, NA),
    list(paste0('{"query": ', nested(1024), ', "features": []}'),
         "nested deeper than 1024 levels", NA, NA),
    list(paste0('{"query": ', nested(1e5), ', "features": []}'),
         "nested deeper than 1024 levels", NA, NA),
    list(paste0('{"columns": {"a": {"type": "integer", "x": ', nested(1e4), '}}, "features": []}'),
         "nested deeper than 1024 levels", NA, "/columns"),
    list(answer(sprintf('{"a": %s}', nested(1e5))), "nested deeper than 1024 levels", 1, "a"),
    list(answer(sprintf('{"geometry": %s}', nested(1e5, '"+a"'))),
         "holding something other than strings", 1, "/geometry"),
    # A NUL in the envelope's text, which R strings cannot hold.
    list(answer('{}', '"crs": "EPSG\\u0000:4326"'), "A string holding a NUL character", NA, "/crs"),
    list(answer('{}', '"geometryType": "po\\u0000int"'), "A string holding a NUL", NA,
         "/geometryType"),
    list(answer('{}', '"columns": {"a": "inte\\u0000ger"}'), "A string holding a NUL", NA, "/columns"),
    list(answer('{}', '"columns": {"a": {"type": "POSIXct", "tz": "U\\u0000TC"}}'),
         "A string holding a NUL", NA, "/columns"),
    list(answer('{}', '"columns": {"a": {"type": "factor", "levels": ["x", "\\u0000"]}}'),
         "A string holding a NUL", NA, "/columns"),
    # A column's type says each thing once: a second would replace or add to the first.
    list(answer('{}', '"columns": {"a": {"type": "integer", "type": "character"}}'),
         "A key given twice in a column's type", NA, "/columns"),
    list(answer('{}', '"columns": {"a": {"type": "factor", "levels": ["x"], "levels": ["y"]}}'),
         "A key given twice in a column's type", NA, "/columns"),
    # Values that do not fit the column's recorded or chosen type, by the
    # feature that holds them and the value.
    list(answer(c('{"a": 1}', '{"a": 2}', '{"a": true}'), '"columns": {"a": "integer"}'),
         "Column `a` is recorded as integer but holds true in field \"a\" in feature 3$", 3, "a"),
    list(answer(c('{"a": 1}', '{"properties": {"a": false}}'), '"columns": {"a": "Date"}'),
         "Column `a` is recorded as Date but holds false", 2, "a"),
    list(answer(c('{"a": 1}', '{"a": 2.5}'), '"columns": {"a": "integer"}'),
         "Column `a` is recorded as integer but holds the number 2.5", 2, "a"),
    list(answer(c('{"a": 1}', '{"a": "x"}'), '"columns": {"a": "double"}'),
         "Column `a` is recorded as double but holds the text \"x\"", 2, "a"),
    list(answer(c('{"k": "a"}', '{"k": null}', '{"k": "c"}'),
                '"columns": {"k": {"type": "factor", "levels": ["a", "b"]}}'),
         "Column `k` is recorded as a factor but holds the text \"c\", which is not one of its levels",
         3, "k"),
    list(answer('{"k": "a"}', '"columns": {"k": {"type": "factor", "levels": ["a", "a"]}}'),
         "Column `k` is recorded as a factor whose level \"a\" is given twice", NA, "/columns"),
    list(answer('{"k": "a"}', '"columns": {"k": "bigint"}'),
         "Column `k` is recorded as \"bigint\", which is not a type", NA, "/columns"),
    list(answer(c('{"a": 1}', '{"a": [1, 2]}'), '"columns": {"a": "integer"}'),
         "Column `a` is recorded as integer but holds an array \\(\\[1, 2\\]\\)", 2, "a"),
    list(answer(c('{"a": "x"}', '{"a": {"b": 1}}'), '"columns": {"a": "character"}'),
         "Column `a` is recorded as character but holds an object", 2, "a"),
    # The service's geometry type, which names no type of the package.
    list(answer('{}', '"geometryType": "blob"'),
         "The geometry type \"blob\" is not one of \"point\", .* in field \"/geometryType\"$",
         NA, "/geometryType", NULL)
  )
  for (case in cases) {
    text <- case[[1]]
    type <- if (length(case) > 4) case[[5]] else "point"
    error <- expect_error(read_plain(text, geometry_type = type,
                                     layout = compressed_json_layout(attributes = c("", "/properties"))),
                          case[[2]],
                          class = "wendlepath_json_error", info = substr(text, 1, 80))
    expect_identical(error$feature, as.numeric(case[[3]]), info = substr(text, 1, 80))
    expect_identical(error$field, as.character(case[[4]]), info = substr(text, 1, 80))
  }
  # Integers past 2^53 are text, with a warning: the first is the one named.
  expect_warning(error <- expect_error(
    read_plain(answer(c('{"a": 1}', '{"a": 9007199254740993}'), '"columns": {"a": "integer"}'),
               geometry_type = "point"),
    "Column `a` is recorded as integer but holds the number 9007199254740993",
    class = "wendlepath_json_error"
  ), "beyond 2\\^53", class = "wendlepath_warning")
  expect_identical(list(error$feature, error$field), list(2, "a"))
  # 1024 levels are read: the limit is the deepest level refused.
  expect_no_error(read_plain(paste0('{"query": ', nested(1023), ', "features": []}'),
                             geometry_type = "point"))
  error <- expect_error(read_plain(paste0('{"q": ', nested(2000), ', "features": []}'),
                                   geometry_type = "point"), class = "wendlepath_json_error")
  expect_identical(error$byte, 1024 + 6)
})

# The routines .Call()ed by `f` and by the package's R functions it calls,
# as far as they reach.
native_routines <- function(f) {
  package <- asNamespace("wendlepath")
  seen <- new.env()
  found <- character()
  walk <- function(e) {
    if (is.function(e)) return(walk(body(e)))
    if (!is.call(e)) return()
    head <- e[[1]]
    if (identical(head, quote(.Call))) found <<- c(found, deparse(e[[2]]))
    if (is.symbol(head)) {
      name <- as.character(head)
      if (exists(name, envir = package, inherits = FALSE) &&
          is.function(get(name, envir = package)) && !exists(name, envir = seen, inherits = FALSE)) {
        assign(name, TRUE, envir = seen)
        walk(get(name, envir = package))
      }
    }
    for (part in as.list(e)[-1]) walk(part)
  }
  walk(f)
  unique(found)
}

test_that("the read is one native call", {
  # gctorture's recording run replaces the package's functions with wrappers.
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  # The pages, the envelope, the typed columns, the geometries and the data
  # frame: one routine. The other checks a path before it is read.
  expect_setequal(native_routines(read_compressed_json), c("read_compressed_json_", "json_file_"))
  expect_identical(native_routines(wendlepath:::json_file), "json_file_")
  calls <- 0
  count <- function(e) {
    if (is.call(e)) {
      if (identical(e[[1]], quote(.Call))) calls <<- calls + 1
      for (part in as.list(e)[-1]) count(part)
    }
  }
  count(body(read_compressed_json))
  expect_identical(calls, 1)
})

test_that("the envelope is used where present, and arguments override it", {
  features <- '{"geometry": "+a+1+2"}'
  full <- answer(features, '"crs": "EPSG:4326", "geometryType": "point", "scale": 10,
                            "valueScale": [100, 1000], "query": {"where": [1, {"a": null}]}')
  table <- read_plain(full)
  expect_identical(geometry_type(table$geometry), "point")
  expect_identical(wk::wk_crs(table$geometry), "EPSG:4326")
  overridden <- read_plain(full, geometry_type = "multipoint", crs = "OGC:CRS84")
  expect_identical(geometry_type(overridden$geometry), "multipoint")
  expect_identical(wk::wk_crs(overridden$geometry), "OGC:CRS84")
  # An EPSG code as a number.
  expect_identical(wk::wk_crs(read_plain(answer(features, '"crs": 4326'),
                                         geometry_type = "point")$geometry), 4326L)
  # A number past R's integers is kept as its text, not made NA.
  expect_identical(wk::wk_crs(read_plain(answer(features, '"crs": 99999999999'),
                                         geometry_type = "point")$geometry), "99999999999")
  # Partial or absent: no crs, and the type must then be given.
  absent <- answer(features, "")
  expect_error(read_plain(absent), "no geometry type.*geometry_type",
               class = "wendlepath_argument_error")
  expect_null(wk::wk_crs(read_plain(absent, geometry_type = "point")$geometry))
  expect_error(read_plain(answer(features, '"geometryType": "curve"')),
               "The geometry type \"curve\" is not one of", class = "wendlepath_json_error")
})

test_that("the envelope's column types give each column its class", {
  envelope <- paste(
    '"geometryType": "point", "columns": {"i": "integer", "d": "double", "l": "logical",',
    '"s": "character", "day": "Date", "time": {"type": "POSIXct", "tz": "UTC"},',
    '"kind": {"type": "factor", "levels": ["b", "a"]}, "gone": "integer",',
    '"rank": {"type": "factor", "levels": ["low", "high"], "ordered": true}}'
  )
  features <- c(
    '{"i": 1, "d": 1, "l": true, "s": "x", "day": 19000, "time": 1.5e9, "kind": "a"}',
    '{"i": null, "d": 2.5, "l": null, "s": null, "day": null, "time": null, "kind": null, "rank": "high"}'
  )
  table <- read_plain(answer(features, envelope))
  expect_identical(table$i, c(1L, NA))
  expect_identical(table$d, c(1, 2.5))
  expect_identical(table$l, c(TRUE, NA))
  expect_identical(table$s, c("x", NA))
  expect_identical(table$day, structure(c(19000, NA), class = "Date"))
  expect_identical(table$time, as.POSIXct(c(1.5e9, NA), origin = "1970-01-01", tz = "UTC"))
  expect_identical(table$kind, factor(c("a", NA), levels = c("b", "a")))
  expect_identical(table$rank, factor(c(NA, "high"), levels = c("low", "high"), ordered = TRUE))
  expect_identical(table$gone, c(NA_integer_, NA))  # recorded, given by no feature
  # Values that do not fit: the hostile answers' table.
})

test_that("malformed JSON and fields of the wrong kind are errors that say where", {
  good <- '{"geometry": "+a+1+2"}'
  cases <- list(
    # text, message pattern
    list('{"features": [{"geometry": "+a+1+2"}', "array or object left open\\) at byte 37 \\(line 1\\)$"),
    list('{"features": [{"geometry": "+a+1+2"}, {"a": 1}', "array or object left open\\) at byte 47"),
    list(paste(answer(good), "x"), "text after the answer\\) at byte 70 \\(line 1\\)"),
    list(paste0(answer(good), "\n{}"), "text after the answer\\) at byte 70 \\(line 2\\)"),
    list('{"features": [{"geometry": "+a+1+2"]}', "missing or extra comma"),
    list('{"features": [{"geometry": "+a+1+2"}, {"a" 1}]}', "in feature 2 at byte"),
    list('{"features": [{"a": tru}]}', "malformed value\\) in field \"a\" in feature 1 at byte 21"),
    list('{"features": [{"a": 1.2.3}]}', "Malformed JSON"),
    list('{"features": [{"a": "b\001"}]}', "control character in a string\\) at byte 23"),
    list('{"features": [{"a": "b}]}', "string left open\\) at byte 21"),
    list("[]", "Not a JSON object"),
    list(charToRaw(" "), "no JSON text"),
    list(" ", "neither JSON text"),
    list('{"type": "x"}', "No array of features in field \"/features\""),
    list('{"features": {}}', "Not an array of features in field \"/features\""),
    list('{"features": [1]}', "Not an object \\(a feature\\) in feature 1 at byte 15"),
    list('{"features": [{"geometry": {}}]}', "Not a string, an array of strings or null in field \"/geometry\" in feature 1 at byte 28"),
    list('{"features": [{"geometry": ["+a", 1]}]}', "holding something other than strings in field \"/geometry\" in feature 1"),
    list('{"features": [{"geometry": [["+a"]]}]}', "holding something other than strings"),
    list('{"features": [{"geometry": 12}]}', "Not a string, an array of strings or null"),
    list('{"features": [{"geometry": ["+a", "+a"], "part_id": [1]}]}', "1 ids for 2 strings in field \"/part_id\" in feature 1"),
    list('{"features": [{"geometry": ["+a", "+a"], "ring_id": [1, 1.5]}]}', "Not an array of integer ids in field \"/ring_id\""),
    list('{"features": [{"geometry": "+a", "part_id": "1"}]}', "Not an array of integer ids in field \"/part_id\""),
    list('{"features": [{"a": "\\u0000"}]}', "NUL character.* in field \"a\""),
    list('{"crs": {}, "features": []}', "Not a string in field \"/crs\""),
    list('{"columns": [], "features": []}', "Not an object of column types"),
    list('{"scale": "1", "features": []}', "Not a number or an array of numbers in field \"/scale\""),
    list('{"valueScale": [1, "a"], "features": []}', "in field \"/valueScale\""),
    list('{"features": [], "features": []}', "second array of features")
  )
  for (case in cases) {
    expect_error(read_plain(case[[1]], geometry_type = "point"), case[[2]],
                 class = "wendlepath_error", info = case[[1]])
  }
  # Bytes that are not UTF-8, and a page named in the message.
  bytes <- charToRaw(answer('{"a": "\xe9t\xe9"}'))
  expect_error(read_plain(bytes), "not UTF-8\\) at byte 52 \\(line 1\\)", class = "wendlepath_error")
  expect_error(read_plain(list(answer(good), bytes)), "page 2, byte 52", class = "wendlepath_error")
})

test_that("a JSON error is a condition whose fields give its place", {
  good <- answer('{"geometry": "+a+1+2"}')
  # text, byte, line, page, feature, field (NA: unknown)
  cases <- list(
    list('{"features": [{"geometry": "+a+1+2"}', 37, 1, 1, NA, NA),
    list('{"features": [{"a": tru}]}', 21, 1, 1, 1, "a"),
    list('{"features":\n[{"a": 1},\n {"b": "x\\"y" "c": 2}]}', 39, 3, 1, 2, NA),
    list('{"features": [{"a": "\\"", "b": 1}, {"a": 1 "b": 2}]}', 44, 1, 1, 2, NA),
    # Features are counted across pages.
    list(list(good, good, '{"features": [{"geometry": {}}]}'), 28, 1, 3, 3, "/geometry")
  )
  for (case in cases) {
    error <- expect_error(read_plain(case[[1]], geometry_type = "point"),
                          class = "wendlepath_json_error")
    expect_identical(class(error), c("wendlepath_json_error", "wendlepath_error", "error",
                                     "condition"))
    expect_identical(list(error$byte, error$line, error$page, error$feature, error$field),
                     list(case[[2]], case[[3]], case[[4]], as.numeric(case[[5]]),
                          as.character(case[[6]])),
                     info = paste(unlist(case[[1]]), collapse = " | "))
  }
  # The message is made from the fields.
  error <- expect_error(read_plain(cases[[5]][[1]]), class = "wendlepath_json_error")
  expect_identical(conditionMessage(error), paste(
    "Not a string, an array of strings or null in field \"/geometry\" in feature 3",
    "at page 3, byte 28 (line 1)"
  ))
})

test_that("numbers beyond a double's range read as Inf, with a warning naming where", {
  features <- c('{"v": 1e400, "w": 1}', '{"v": 1}', '{"v": -1E+999}', '{"v": 1e-400}')
  expect_warning(table <- read_plain(answer(features)),
                 "beyond a double's range .* column `v` in feature 1 \\(1 more",
                 class = "wendlepath_warning")
  expect_identical(table$v, c(Inf, 1, -Inf, 0))
  if (requireNamespace("jsonlite", quietly = TRUE)) {
    expect_identical(table$v, jsonlite::fromJSON("[1e400, 1, -1E+999, 1e-400]"))
  }
  # Where nobody reads them, they are no problem.
  expect_silent(read_plain(answer('{"v": 2}', '"geometryType": "point", "q": [1e400]')))
})

test_that("keys named as ids are read as ids or refused, never dropped", {
  points <- function(features, ...) {
    read_plain(answer(features, '"geometryType": "point"'), ...)
  }
  # Beside the geometry, part_id and ring_id are the ids of its strings.
  table <- points(c('{"geometry": "+a+1+2", "part_id": 5, "n": 1}',
                    '{"geometry": ["+a+3+4"], "part_id": [1], "n": 2}'))
  expect_identical(names(table), c("n", "geometry"))
  expect_identical(format(table$geometry), format(points(c('{"geometry": "+a+1+2"}',
                                                            '{"geometry": "+a+3+4"}'))$geometry))
  # Ids that are not ids of the strings are refused, naming the key.
  cases <- list(
    list('{"geometry": "+a+1+2", "part_id": "17"}', "Not an array of integer ids", "/part_id"),
    list('{"geometry": "+a+1+2", "part_id": [1, 2]}', "2 ids for 1 strings", "/part_id"),
    list('{"part_id": 3}', "1 ids for 0 strings", "/part_id"),
    list('{"geometry": "+a+1+2", "ring_id": 1.5}', "Not an array of integer ids", "/ring_id")
  )
  for (case in cases) {
    error <- expect_error(points(case[[1]]), case[[2]], class = "wendlepath_json_error")
    expect_identical(error$field, case[[3]])
  }
  # Points have no rings: a ring id is refused by the id rules, as on every route.
  expect_error(points('{"geometry": ["+a+3+4"], "ring_id": [1]}'),
               "has ring ids, which only the rings of polygons have in element 1",
               class = "wendlepath_error")
  # Inside the object of attributes, they are attributes.
  nested <- points('{"geometry": "+a+1+2", "properties": {"part_id": 17, "ring_id": "r"}}',
                   layout = compressed_json_layout(attributes = c("", "/properties")))
  expect_identical(nested$part_id, 17L)
  expect_identical(nested$ring_id, "r")
})

test_that("ids that break the rules are an error naming their feature, whatever on_bad says", {
  text <- answer(c('{"geometry": "+a+0+0+a+0+0+a-a+0"}',
                   '{"geometry": ["+a+0+0+a+0+0+a-a+0", "+a+0+0+a+0+0+a-a+0"], "ring_id": [1, 3]}',
                   '{"geometry": ["+a+0+0+a+0+0+a-a+0", "+a+0+0+a+0+0+a-a+0"],
                     "ring_id": [1, 2], "part_id": [1, 2]}'),
                 '"geometryType": "polygon"')
  # test-feature-ids.R runs every rule through every route.
  for (as in c("data.frame", "sf")) {
    if (as == "sf") needs_suggested("sf")
    for (on_bad in c("error", "null")) {
      expect_error(read_compressed_json(text, as = as, on_bad = on_bad),
                   "ring ids that do not number each polygon's rings from 1.*element 2",
                   class = "wendlepath_error")
    }
  }
})

test_that("bad geometries follow strict and on_bad, naming their feature", {
  text <- answer(c('{"geometry": "+a+1+2"}', '{"geometry": "+a+1+2+3+4"}', '{"geometry": "+a+1+2\\n"}'),
                 '"geometryType": "point"')
  expect_error(wk::as_wkt(read_plain(text)$geometry), "at most one point.*element 2",
               class = "wendlepath_error")
  expect_warning(geometries <- wk::as_wkt(read_plain(text, on_bad = "null")$geometry),
                 "refused and read as NULL: element 2", class = "wendlepath_warning")
  expect_identical(is.na(geometries), c(FALSE, TRUE, FALSE))
  needs_suggested("sf")
  expect_error(read_compressed_json(text), "at most one point.*element 2", class = "wendlepath_error")
  lenient <- answer(c('{"geometry": "+a+1+2\\n"}'), '"geometryType": "point"')
  expect_warning(read_compressed_json(lenient), "element 1", class = "wendlepath_warning")
  expect_silent(read_compressed_json(lenient, warn = FALSE))
  expect_error(read_compressed_json(lenient, strict = TRUE), "element 1", class = "wendlepath_error")
})

test_that("arguments are checked", {
  expect_error(read_plain(1), "`x` must be JSON text", class = "wendlepath_argument_error")
  expect_error(read_plain(list()), "holds no answer", class = "wendlepath_argument_error")
  expect_error(read_plain(list("{}", 2)), "Page 2 of `x`", class = "wendlepath_argument_error")
  expect_error(read_plain(tempfile()), "neither JSON text", class = "wendlepath_argument_error")
  expect_error(read_plain("{}", "point"), "`...` must be empty", class = "wendlepath_argument_error")
  expect_error(read_plain("{}", layout = list(features = "/a")), "`layout` must be made by",
               class = "wendlepath_argument_error")
  expect_error(read_plain("{}", geometry_type = "curve"), "geometry_type",
               class = "wendlepath_argument_error")
  expect_error(read_compressed_json("{}", as = "list"), "`as`", class = "wendlepath_argument_error")
  # An object of attributes at a field of the geometry would never be read.
  for (key in c("/geometry", "/part_id", "/ring_id")) {
    expect_error(compressed_json_layout(attributes = key), paste0("\\(\"", key, "\"\\) is its"),
                 class = "wendlepath_argument_error")
  }
  expect_error(read_plain(answer('{"geometry": 1, "properties": {"geometry": 1}}'),
                          layout = compressed_json_layout(attributes = c("", "/properties"))),
               "Not a string", class = "wendlepath_error")
})

test_that("what write_compressed_json() writes reads back", {
  skip_if_not(exists("write_compressed_json", asNamespace("wendlepath")),
              "write_compressed_json() is not in this build")
  needs_suggested("sf")
  write_json <- get("write_compressed_json", asNamespace("wendlepath"))
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  nc <- nc[c("NAME", "FIPS", "BIR74", "SID79")]
  nc$BIR74 <- as.integer(nc$BIR74)
  nc$day <- as.Date("2020-01-01") + seq_len(nrow(nc))
  nc$kind <- factor(ifelse(nc$SID79 > 5, "many", "few"))
  nc$NAME[3] <- NA
  holes <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(
    sf::st_polygon(list(rbind(c(0, 0), c(10, 0), c(10, 10), c(0, 0)),
                        rbind(c(1, 1), c(1, 2), c(2, 2), c(1, 1)))),
    sf::st_polygon(list(rbind(c(20, 0), c(21, 0), c(21, 1), c(20, 0)))),
    crs = "OGC:CRS84"
  ))
  lines <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(
    sf::st_linestring(rbind(c(0, 0, 1, 2), c(1, 1, 3, 4))),
    sf::st_linestring(rbind(c(5, 5, 1, 2), c(6, 7, 3, 4)))
  ))
  points <- sf::st_sf(name = c("a", "b"), geometry = sf::st_sfc(sf::st_point(c(1, 2)),
                                                               sf::st_point(c(3, 4))))
  for (x in list(nc, holes, lines, points)) {
    for (layout in list(compressed_json_layout(), compressed_json_layout(attributes = "/properties"))) {
      text <- write_json(x, layout = layout)
      back <- read_compressed_json(text, layout = layout)
      expect_identical(sf::st_drop_geometry(back), sf::st_drop_geometry(as.data.frame(x))[names(x)[names(x) != attr(x, "sf_column")]],
                       ignore_attr = TRUE)
      expect_true(sf::st_crs(back) == sf::st_crs(x))
      expect_equal(sf::st_coordinates(back), sf::st_coordinates(x), tolerance = 1e-5,
                   ignore_attr = TRUE)
      path <- tempfile(fileext = ".json")
      write_json(x, path, layout = layout)
      expect_identical(read_compressed_json(path, layout = layout), back)
    }
  }
})

# Memory is measured (and limited) in a fresh R on Linux, through /proc,
# and not under the sanitizers or valgrind, which change it.
skip_unless_memory_is_measured <- function() {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(!file.exists("/proc/self/status"), "memory is read from /proc")
  skip_if(grepl("asan|ubsan", Sys.getenv("LD_PRELOAD")) ||
            identical(Sys.getenv("WENDLEPATH_UNDER_VALGRIND"), "true"),
          "memory is not measured under sanitizers or valgrind")
}

test_that("a read's peak memory is in proportion to its answer and result", {
  skip_unless_memory_is_measured()
  # 6,000 features, each with 2 of 4,000 sparse keys, read in a fresh R:
  # the growth of its peak resident memory, the padded input and the result.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    'peak <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",',
    '  grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024',
    "library(wendlepath)",
    "set.seed(1)",
    "keys <- matrix(sample.int(4000, 12000, replace = TRUE), ncol = 2)",
    "keys[keys[, 1] == keys[, 2], 2] <- 4001",
    'features <- sprintf(\'{"k%d": %d, "k%d": %d}\', keys[, 1], 1:6000, keys[, 2], 6000:1)',
    'text <- paste0(\'{"geometryType": "point", "features": [\', paste(features, collapse = ","), "]}")',
    "invisible(gc())",
    "before <- peak()",
    'table <- read_compressed_json(text, as = "data.frame")',
    "after <- peak()",
    "cat(after - before, nchar(text, \"bytes\") + 64, as.numeric(object.size(table)), ncol(table), \"\\n\")"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  output <- system2(rscript, script, stdout = TRUE, stderr = FALSE,
                    env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = .Platform$path.sep)))
  figures <- as.numeric(strsplit(trimws(output[length(output)]), " ")[[1]])
  growth <- figures[1]
  padded <- figures[2]
  result <- figures[3]
  expect_gt(figures[4], 3000)
  expect_lte(growth, 6 * padded + 2 * result + 64 * 2^20)
})

test_that("a time limit stops a read as an error that tryCatch() catches", {
  n <- 2e5
  text <- answer(sprintf('{"a": %d, "b": "x%d", "geometry": "+a+1+2"}', seq_len(n), seq_len(n)),
                 '"geometryType": "point"')
  caught <- tryCatch({
    setTimeLimit(elapsed = 0.01, transient = TRUE)
    read_plain(text)
    "read to its end"
  }, error = function(e) conditionMessage(e), finally = setTimeLimit(elapsed = Inf))
  expect_match(caught, "time limit")
  expect_identical(nrow(read_plain(text)), as.integer(n))
})

test_that("memory that runs out is an error that says so", {
  skip_unless_memory_is_measured()
  skip_if(!nzchar(Sys.which("prlimit")), "the address space is limited with prlimit")
  # In a fresh R whose address space has room for the answer's copy but
  # not for the parser's index of it.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(wendlepath)",
    'text <- paste0(\'{"q": "\', strrep("x", 5e7), \'", "features": []}\')',
    'size <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",',
    '  grep("^VmSize", readLines("/proc/self/status"), value = TRUE))) * 1024',
    'system(sprintf("prlimit --pid %d --as=%.0f", Sys.getpid(), size + 1.5 * nchar(text, "bytes")))',
    'error <- tryCatch(read_compressed_json(text, as = "data.frame", geometry_type = "point"),',
    "  error = identity)",
    'cat(class(error)[1], conditionMessage(error), sep = "\\n")'
  ), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE,
                    env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(tail(output, 2), c("wendlepath_memory_error",
                                      "Not enough memory to read the answer"))
})
