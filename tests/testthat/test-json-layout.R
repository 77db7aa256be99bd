# compressed_json_layout(): answers laid out as services lay them out, read
# and written by JSON Pointers; chosen columns and nested values.

read_plain <- function(x, ...) read_compressed_json(x, ..., as = "data.frame")

jsonlite_or_true <- function(text) {
  !requireNamespace("jsonlite", quietly = TRUE) || isTRUE(jsonlite::validate(text))
}

# Features of each kind of geometry string: one string, parts with ids, a
# polygon with a hole, a null feature.
layout_table <- function() {
  table <- data.frame(name = c("one", "two", "hole", NA), count = c(1L, NA, 3L, 4L),
                      share = c(0.5, -1, NA, 2))
  table$geometry <- wk::wkt(c(
    "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))",
    "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31 0, 31 1, 30 0)))",
    "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2)))",
    NA
  ), crs = "EPSG:4326")
  table
}

layouts <- list(
  default = compressed_json_layout(),
  nested_features = compressed_json_layout(features = "/data/items"),
  geometry_in_object = compressed_json_layout(geometry = "/shape/text", part_id = "/shape/parts",
                                              ring_id = "/shape/rings"),
  two_attribute_objects = compressed_json_layout(attributes = c("/props", "/meta")),
  escaped_keys = compressed_json_layout(features = "/a~1b/c~0d", geometry = "/g~1s",
                                        part_id = "/p~0", ring_id = "/r~1",
                                        attributes = "/at~1tr"),
  crs_number_in_object = compressed_json_layout(crs = "/meta/srs/code",
                                                geometry_type = "/meta/kind"),
  service_type_names = compressed_json_layout(
    geometry_type = "/kind", geometry_types = c(area = "multipolygon", line = "linestring")
  ),
  attributes_holding_the_geometry = compressed_json_layout(
    attributes = "/properties", geometry = "/properties/shape",
    part_id = "/properties/parts", ring_id = "/properties/rings"
  )
)

test_that("each layout is written as its pointers say and reads back", {
  table <- layout_table()
  expected <- read_plain(write_compressed_json(table, scale = 10))
  for (name in names(layouts)) {
    layout <- layouts[[name]]
    text <- write_compressed_json(table, scale = 10, layout = layout)
    expect_true(jsonlite_or_true(text), info = name)
    back <- read_plain(text, layout = layout)
    expect_identical(back, expected, info = name)
    # Read by the package's own layout, no other layout gives the table.
    if (name != "default") {
      expect_false(identical(tryCatch(read_plain(text), error = function(e) NULL), expected),
                   info = name)
    }
  }
  # Where the pointers put things.
  text <- write_compressed_json(table[2, ], scale = 10, layout = layouts$escaped_keys)
  expect_match(text, '"a/b":{"c~d":[', fixed = TRUE)
  expect_match(text, '{"at/tr":{"name":"two","count":null,"share":-1},"g/s":[', fixed = TRUE)
  expect_match(text, '"p~":[1,2],"r/":[1,1]}', fixed = TRUE)
  text <- write_compressed_json(table[1, ], scale = 10, layout = layouts$service_type_names)
  expect_match(text, '"kind":"area"', fixed = TRUE)
  text <- write_compressed_json(table[1, ], scale = 10, layout = layouts$two_attribute_objects)
  expect_match(text, '{"props":{"name":"one","count":1,"share":0.5},"meta":{},"geometry":',
               fixed = TRUE)
  text <- write_compressed_json(table[1, ], scale = 10,
                                layout = layouts$attributes_holding_the_geometry)
  expect_match(text, '{"properties":{"name":"one","count":1,"share":0.5,"shape":"+', fixed = TRUE)
})

test_that("a service's own answer reads by its layout", {
  layout <- compressed_json_layout(
    features = "/data/items", geometry = "/shape/text", attributes = c("/props", "/meta"),
    crs = "/info/srs/code", geometry_type = "/info/kind", geometry_types = c(line = "linestring"),
    part_id = "/shape/p", ring_id = NULL, scale = NULL, value_scale = NULL, columns = NULL
  )
  answer <- '{"info": {"srs": {"code": 4269}, "kind": "line", "note": [1]},
    "data": {"total": 2, "items": [
      {"props": {"name": "a"}, "meta": {"n": 1}, "shape": {"text": "+a+1+2+3+4", "kind": "l"}},
      {"props": null, "meta": {"n": 2, "ok": true}, "shape": {"text": ["+a+1+2", "+a+3+4"], "p": [1, 2]}},
      {"meta": {"n": 3}, "shape": null},
      {"shape": {"kind": "none"}}
    ]}}'
  table <- read_plain(answer, layout = layout)
  expect_identical(names(table), c("name", "n", "ok", "geometry"))
  expect_identical(table$name, c("a", NA, NA, NA))
  expect_identical(table$n, c(1L, 2L, 3L, NA))
  expect_identical(table$ok, c(NA, TRUE, NA, NA))
  expect_identical(geometry_type(table$geometry), "linestring")
  expect_identical(wk::wk_crs(table$geometry), 4269L)
  expect_identical(format(table$geometry[3:4]), c("<null feature>", "<null feature>"))
  expect_identical(as.character(wk::as_wkt(table$geometry[2])),
                   "MULTILINESTRING ((0.1 0.2), (0.3 0.4))")
})

test_that("a pointer that crosses a value or finds no features is an error naming it", {
  layout <- compressed_json_layout(features = "/data/items", geometry = "/shape/text",
                                   crs = "/info/srs")
  cases <- list(
    list('{"data": 1}', "Not an object, where the layout's pointer goes on", "/data/items", NA),
    list('{"data": [{"items": []}]}', "Not an object, where", "/data/items", NA),
    list('{"data": {}}', "No array of features", "/data/items", NA),
    list('{"data": null}', "No array of features", "/data/items", NA),
    list('{"data": {"items": [{"shape": "+a"}]}}', "Not an object, where", "/shape/text", 1),
    list('{"info": "x", "data": {"items": []}}', "Not an object, where", "/info/srs", NA),
    list('{"data": {"items": [], "items": []}}', "A second array of features", "/data/items", NA),
    list('{"data": {"items": [{"shape": {"text": null, "text": null}}]}}', "A key given twice",
         "/shape/text", 1)
  )
  for (case in cases) {
    error <- expect_error(read_plain(case[[1]], layout = layout, geometry_type = "point"),
                          case[[2]], class = "wendlepath_json_error", info = case[[1]])
    expect_identical(error$field, case[[3]], info = case[[1]])
    expect_identical(error$feature, as.numeric(case[[4]]), info = case[[1]])
  }
})

test_that("a name in two objects of attributes of one feature is an error naming both", {
  layout <- compressed_json_layout(attributes = c("/props", "/meta"))
  text <- '{"geometryType": "point", "features": [{"props": {"n": 1}, "meta": {"m": 1}},
           {"props": {"n": 1}, "meta": {"n": 2}}]}'
  error <- expect_error(read_plain(text, layout = layout),
                        "A key given both in \"/props\" and in \"/meta\"",
                        class = "wendlepath_json_error")
  expect_identical(list(error$feature, error$field), list(2, "n"))
  # Where the objects are the feature and one inside it, the feature's own
  # members that start a pointer are not attributes.
  layout <- compressed_json_layout(attributes = c("", "/properties"))
  table <- read_plain('{"geometryType": "point", "features": [
    {"id": 1, "properties": {"name": "a"}, "geometry": "+a+1+2", "part_id": 1}]}',
    layout = layout)
  expect_identical(names(table), c("id", "name", "geometry"))
})

test_that("the layout's pointers are checked when it is made", {
  cases <- list(
    list(list(features = "items"), "is not a JSON Pointer"),
    list(list(features = "/a~2"), "is not a JSON Pointer"),
    list(list(features = "/a~"), "is not a JSON Pointer"),
    list(list(features = ""), "cannot be \"\""),
    list(list(features = NULL), "`features` must be one JSON Pointer"),
    list(list(geometry = c("/a", "/b")), "`geometry` must be one JSON Pointer"),
    list(list(geometry = "/a", part_id = "/a"), "`part_id` .* is its `geometry`"),
    list(list(geometry = "/a", part_id = "/a/b"), "`part_id` .* is inside its `geometry`"),
    list(list(attributes = c("/p", "/p")), "is its `attributes`"),
    list(list(attributes = 1), "`attributes` must be JSON Pointers"),
    list(list(geometry_types = c("polygon")), "`geometry_types` must be a character vector named"),
    list(list(geometry_types = c(area = "curve")), "maps to \"curve\"")
  )
  for (case in cases) {
    expect_error(do.call(compressed_json_layout, case[[1]]), case[[2]],
                 class = "wendlepath_argument_error", info = deparse(case[[1]]))
  }
  # An object of attributes may hold the feature's other members.
  expect_s3_class(compressed_json_layout(attributes = "/p", geometry = "/p/g"),
                  "wendlepath_json_layout")
  expect_output(print(compressed_json_layout()), "features +/features")
  # Writing needs the ids beside the geometry, and one name per type written.
  table <- layout_table()
  expect_error(write_compressed_json(table, layout = compressed_json_layout(part_id = "/p/q")),
               "`part_id` is beside its `geometry`", class = "wendlepath_argument_error")
  expect_error(write_compressed_json(table, layout = compressed_json_layout(
    geometry_types = c(a = "multipolygon", b = "multipolygon"))),
    "must name the type \"multipolygon\" once", class = "wendlepath_argument_error")
  # Columns are never dropped: a layout without attributes has no room for them.
  expect_error(write_compressed_json(table, layout = compressed_json_layout(attributes = NULL)),
               "no `attributes`", class = "wendlepath_argument_error")
  expect_match(write_compressed_json(table["geometry"], scale = 10,
                                     layout = compressed_json_layout(attributes = NULL)),
               '[\n{"geometry":"+', fixed = TRUE)
  # A column may not share its object with a member of the layout.
  table$geometry <- NULL
  table$shape <- layout_table()$geometry
  names(table)[1] <- "part_id"
  expect_error(write_compressed_json(table), "`part_id` would clash",
               class = "wendlepath_argument_error")
  expect_match(write_compressed_json(table, layout = compressed_json_layout(attributes = "/a")),
               '"a":{"part_id":"one"', fixed = TRUE)
})

test_that("arrays and objects as values are kept as JSON text, a list, or refused", {
  text <- '{"geometryType": "point", "features": [
    {"tags": [1, "x", {"k": null}], "n": 1},
    {"tags": {"a\\"b": [true]}, "n": 2},
    {"tags": "plain \\"quoted\\"", "n": 3},
    {"tags": true},
    {"tags": null},
    {"tags": 2.50}]}'
  table <- read_plain(text)
  expect_s3_class(table$tags, "json")
  expect_identical(unclass(table$tags), c('[1, "x", {"k": null}]', '{"a\\"b": [true]}',
                                          '"plain \\"quoted\\""', "true", NA, "2.50"))
  # Written back as JSON, not as strings; and read back alike.
  table$geometry <- compressed_features(rep("+a+1+2", 6), geometry_type = "point")
  written <- write_compressed_json(table)
  expect_match(written, '"tags":[1, "x", {"k": null}]', fixed = TRUE)
  expect_match(written, '"tags":{"a\\"b": [true]}', fixed = TRUE)
  expect_match(written, '"tags":"json"', fixed = TRUE)
  back <- read_plain(written)
  expect_identical(back[c("tags", "n")], table[c("tags", "n")])
  expect_identical(as.character(wk::as_wkt(back$geometry)),
                   as.character(wk::as_wkt(table$geometry)))
  # A column of plain strings only is not JSON text.
  expect_identical(read_plain('{"geometryType": "point", "features": [{"s": "[1]"}]}')$s, "[1]")
  # Refused.
  expect_error(read_plain(text, nested = "error"),
               "An array where an attribute value .* in field \"tags\" in feature 1",
               class = "wendlepath_json_error")
  expect_error(read_plain(text, nested = "nothing"), "`nested`",
               class = "wendlepath_argument_error")
  # As a list.
  needs_suggested("jsonlite")
  listed <- read_plain(text, nested = "list")$tags
  expect_identical(listed[[2]], list(`a"b` = TRUE))
  expect_identical(listed[[3]], 'plain "quoted"')
  expect_null(listed[[5]])
  expect_identical(listed[[6]], 2.5)
  # Text that is not JSON in a json column is refused by the writer.
  table$tags[2] <- "{"
  expect_error(write_compressed_json(table), "column `tags` is of class 'json' but holds text",
               class = "wendlepath_argument_error")
})

test_that("columns are chosen and typed by `columns`", {
  text <- '{"geometryType": "point", "columns": {"n": "integer"}, "features": [
    {"id": 9007199254740993, "n": 1, "skip": {"deep": [1, 2]}, "when": 18262, "ok": true},
    {"id": 12, "n": 2, "skip": 1, "other": "x"}]}'
  table <- read_plain(text, columns = c(when = "Date", id = "character", absent = "double",
                                        n = "double", ok = "character"))
  expect_identical(names(table), c("when", "id", "absent", "n", "ok", "geometry"))
  expect_identical(table$when, as.Date(c("2020-01-01", NA)))
  # Numbers kept as written, with no warning about precision.
  expect_identical(table$id, c("9007199254740993", "12"))
  expect_identical(table$absent, c(NA_real_, NA_real_))
  expect_identical(table$n, c(1, 2))
  expect_identical(table$ok, c("TRUE", NA))
  # A member not chosen is skipped, but its text must still be JSON.
  expect_error(read_plain(sub("[1, 2]", "[1, 2", text, fixed = TRUE), columns = c(n = "integer")),
               class = "wendlepath_json_error")
  expect_error(read_plain(text, columns = c(n = "character", other = "logical")),
               "Column `other` is recorded as logical but holds the text",
               class = "wendlepath_json_error")
  # A chosen column whose value is an array or object says which it holds.
  for (nested in c("json", "list")) {
    error <- expect_error(read_plain(text, columns = c(skip = "integer"), nested = nested),
                          "holds an object \\(\\{\"deep\": \\[1, 2\\]\\}\\)",
                          class = "wendlepath_json_error")
    expect_identical(list(error$feature, error$field), list(1, "skip"))
  }
  cases <- list(c("integer"), c(n = "bigint"), c(n = "integer", n = "double"), c(n = NA))
  for (columns in cases) {
    expect_error(read_plain(text, columns = columns), "`columns`",
                 class = "wendlepath_argument_error")
  }
})
