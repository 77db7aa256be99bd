# Part and ring ids, and the columns of the plain data frames that carry
# them: every id checked, every user column kept.

ring <- "+a+0+0+a+0+0+a-a+0"

# The id table: feature 2 of each case has the case's strings and ids
# (feature 1 is one ring without ids). Every route reads it the same way:
# compressed_features(), read_compressed_features() of a data frame with
# list columns, read_compressed_json() of an answer with the ids, as sf and
# as a data frame. `wkt`: the geometry feature 2 makes; `error`: the
# problem every route refuses it with (class wendlepath_error, naming
# element 2), whatever on_bad says. `json = FALSE`: ids that JSON text
# cannot give as integers, which the JSON reader refuses as malformed ids.
id_case <- function(strings, part = NULL, ring = NULL, type = "polygon", wkt = NULL,
                    error = NULL, json = TRUE) {
  list(strings = rep(ring_text, strings), part = part, ring = ring, type = type, wkt = wkt,
       error = error, json = json)
}
ring_text <- ring  # `ring` is an argument of id_case()
square <- "(0 0, 1 0, 1 1, 0 1, 0 0)"
whole <- function(value, arg) {
  paste0("`", arg, "` must be whole numbers within R's integer range and not NA, ", value)
}
apart <- "has a part whose strings are not consecutive: its id comes back after another part's"
line_part <- "has a line part of several strings; each line is one string"
off_polygons <- "has ring ids, which only the rings of polygons have"
unnumbered <- "has ring ids that do not number each polygon's rings from 1, in order"
disagree <- "has part ids and ring ids that disagree: a ring id of 1 starts each part, and only it"
line <- "(0 0, 1 0, 1 1, 0 1)"
id_cases <- list(
  extreme_parts = id_case(2, part = c(2147483647L, -2147483647L), type = "linestring",
                          wkt = sprintf("MULTILINESTRING (%s, %s)", line, line)),
  extreme_parts_as_doubles = id_case(2, part = c(2147483647, -2147483647), type = "linestring",
                                     wkt = sprintf("MULTILINESTRING (%s, %s)", line, line)),
  extremes_with_rings = id_case(3, part = c(-2147483647L, -2147483647L, 2147483647L),
                                ring = c(1L, 2L, 1L), type = "multipolygon",
                                wkt = sprintf("MULTIPOLYGON ((%s, %s), (%s))", square, square,
                                              square)),
  rings_alone = id_case(3, ring = c(1, 2, 1),
                        wkt = sprintf("MULTIPOLYGON ((%s, %s), (%s))", square, square, square)),
  parts_in_any_order = id_case(3, part = c(5, 2, 9),
                               wkt = sprintf("MULTIPOLYGON ((%s), (%s), (%s))", square, square,
                                             square)),
  a_lone_string_with_ids = id_case(1, part = 7, ring = 1, wkt = sprintf("POLYGON (%s)", square)),
  fraction = id_case(2, part = c(1.5, 1.7), json = FALSE,
                     error = whole("not 1.5", arg = "part_id")),
  beyond_the_range = id_case(2, ring = c(1, 2147483648), json = FALSE,
                             error = whole("not 2147483648", arg = "ring_id")),
  r_s_missing_integer = id_case(2, part = c(1, -2147483648), json = FALSE,
                                error = whole("not -2147483648", arg = "part_id")),
  infinite = id_case(2, part = c(Inf, -Inf), json = FALSE,
                     error = whole("not Inf", arg = "part_id")),
  missing = id_case(2, ring = c(1, NA), json = FALSE, error = whole("not NA", arg = "ring_id")),
  part_strings_apart = id_case(3, part = c(1, 2, 1), error = apart),
  line_part_of_two_strings = id_case(3, part = c(1, 1, 2), type = "linestring", error = line_part),
  multiline_part_of_two_strings = id_case(2, part = c(4, 4), type = "multilinestring",
                                          error = line_part),
  line_part_apart = id_case(3, part = c(1, 2, 1), type = "linestring", error = apart),
  ring_ids_on_lines = id_case(2, ring = c(1, 2), type = "linestring", error = off_polygons),
  ring_id_on_a_lone_line = id_case(1, ring = 1, type = "multilinestring", error = off_polygons),
  rings_from_2 = id_case(2, ring = c(2, 3), error = unnumbered),
  a_ring_skipped = id_case(3, ring = c(1, 3, 1), error = unnumbered),
  a_lone_ring_numbered_2 = id_case(1, ring = 2, error = unnumbered),
  a_part_inside_a_polygon = id_case(3, part = c(1, 2, 2), ring = c(1, 2, 1), error = disagree),
  a_polygon_inside_a_part = id_case(3, part = c(1, 1, 1), ring = c(1, 2, 1),
                                    type = "multipolygon", error = disagree)
)

# Feature 2 of a case read by `route`, or the error it raises.
read_id_case <- function(case, route, on_bad = "error") {
  strings <- list(ring_text, case$strings)
  ids <- function(values) if (!is.null(values)) list(NULL, values)
  json_ids <- function(name, values) {
    if (is.null(values)) "" else paste0(', "', name, '": [', paste(values, collapse = ", "), "]")
  }
  tryCatch(switch(route,
    compressed_features = {
      x <- compressed_features(strings, ids(case$part), case$type, ring_id = ids(case$ring),
                               on_bad = on_bad)
      if (requireNamespace("sf", quietly = TRUE)) sf::st_as_sfc(x) else wk::as_wkt(x)
    },
    read_compressed_features = {
      table <- data.frame(id = 1:2)
      table$geometry <- strings
      if (!is.null(case$part)) table$part_id <- ids(case$part)
      if (!is.null(case$ring)) table$ring_id <- ids(case$ring)
      sf::st_geometry(read_compressed_features(table, case$type, on_bad = on_bad))
    },
    json_sf = , json_data_frame = {
      text <- sprintf('{"geometryType": "%s", "features": [{"geometry": "%s"}, {"geometry": [%s]%s%s}]}',
                      case$type, ring_text, paste0('"', case$strings, '"', collapse = ", "),
                      json_ids("part_id", case$part), json_ids("ring_id", case$ring))
      as <- if (route == "json_sf") "sf" else "data.frame"
      geometry <- read_compressed_json(text, as = as, on_bad = on_bad)$geometry
      if (as == "sf") geometry else sf::st_as_sfc(geometry)
    }
  ), error = identity)
}

test_that("every route accepts and refuses the same ids, with the same message and class", {
  routes <- c("compressed_features", "read_compressed_features", "json_sf", "json_data_frame")
  if (!requireNamespace("sf", quietly = TRUE)) {
    needs_suggested("sf")  # fails where the suggested packages are required
    routes <- routes[1]
  }
  for (name in names(id_cases)) {
    case <- id_cases[[name]]
    first <- read_id_case(case, routes[1])
    if (is.null(case$error)) {
      expect_false(inherits(first, "error"), label = name)
      expect_identical(as.character(wk::as_wkt(first)[2]), case$wkt, label = name)
    } else {
      expect_s3_class(first, "wendlepath_error")
      expect_identical(conditionMessage(first), paste(case$error, "in element 2"), label = name)
      expect_identical(first$index, 2, label = name)
    }
    for (route in routes[-1]) {
      label <- paste(name, "by", route)
      if (!case$json && startsWith(route, "json")) {
        # The text gives no integer: refused where it stands, naming it.
        refused <- read_id_case(case, route)
        expect_s3_class(refused, "wendlepath_error")
        expect_match(conditionMessage(refused),
                     "integer ids in field \"/(part|ring)_id\".*feature 2", label = label)
        next
      }
      for (on_bad in if (is.null(case$error)) "error" else c("error", "null")) {
        other <- read_id_case(case, route, on_bad)
        if (is.null(case$error)) {
          expect_identical(other, first, label = label)
        } else {
          expect_identical(class(other), class(first), label = label)
          expect_identical(conditionMessage(other), conditionMessage(first), label = label)
        }
      }
    }
  }
})

test_that("ids that are not numbers, or not one per string, are refused as arguments", {
  strings <- list(ring, c(ring, ring))
  for (arg in c("part_id", "ring_id")) {
    call <- list(strings, geometry_type = "polygon")
    call[[arg]] <- list(1, c("1", "2"))
    expect_error(do.call(compressed_features, call),
                 paste0("`", arg, "` must be numbers, not .*character.* in element 2"),
                 class = "wendlepath_error")
    call[[arg]] <- list(1, 1:3)
    expect_error(do.call(compressed_features, call), "one id for each string",
                 class = "wendlepath_argument_error")
  }
  expect_error(compressed_features(strings, part_id = list(1, 1:2)[1]), "one id for each string",
               class = "wendlepath_argument_error")
})

test_that("ring ids make the polygons, with or without part ids, in every reader", {
  one_polygon <- "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (0 0, 1 0, 1 1, 0 1, 0 0))"
  two_polygons <- paste0("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0), (0 0, 1 0, 1 1, 0 1, 0 0)), ",
                         "((0 0, 1 0, 1 1, 0 1, 0 0)))")
  cases <- list(
    list(NULL, list(1:2), one_polygon, 2),
    list(NULL, list(c(1L, 2L, 1L)), two_polygons, 3),
    list(list(c(5, 5, 9)), list(c(1L, 2L, 1L)), two_polygons, 3),
    list(list(c(1, 2)), list(c(1L, 1L)), "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((0 0, 1 0, 1 1, 0 1, 0 0)))", 2)
  )
  for (case in cases) {
    x <- compressed_features(list(rep(ring, case[[4]])), case[[1]], "polygon", ring_id = case[[2]])
    expect_identical(wk::as_wkt(x), wk::wkt(case[[3]]))
    expect_identical(attr(unclass(x)[[1]], "ring_id"), as.integer(case[[2]][[1]]))
    if (requireNamespace("sf", quietly = TRUE)) {
      expect_equal(sf::st_as_sfc(x), sf::st_as_sfc(case[[3]]))
    }
  }
  # A table of a shell and its hole, without part ids, is one polygon.
  skip_if_not_installed("sf")
  table <- data.frame(id = 1)
  table$geometry <- list(c(ring, ring))
  table$ring_id <- list(1:2)
  back <- read_compressed_features(table, "multipolygon")
  expect_identical(lengths(sf::st_geometry(back)[[1]]), 2L)
})

test_that("the package's columns never overwrite a user's, and the round trip keeps them all", {
  skip_if_not_installed("sf")
  shapes <- sf::st_as_sfc(c("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.1 5.1, 5.9 5.1, 5.9 5.5, 5.1 5.1)))",
                            "POLYGON ((0 0, 1 0, 1 1, 0 0))"))
  data <- sf::st_sf(part_id = c(7, 8), ring_id = c("a", "b"), geometry = c(9, 10),
                    shape = shapes)
  expect_error(write_compressed_features(data, scale = 10),
               "column \"geometry\", .*`geometry_column =`", class = "wendlepath_argument_error")
  expect_error(write_compressed_features(data, scale = 10, geometry_column = "g"),
               "column \"part_id\", .*`part_id_column =`", class = "wendlepath_argument_error")
  expect_error(write_compressed_features(data, scale = 10, geometry_column = "g",
                                         part_id_column = "p"),
               "column \"ring_id\", .*`ring_id_column =`", class = "wendlepath_argument_error")
  expect_error(write_compressed_features(data, scale = 10, geometry_column = "g",
                                         part_id_column = "g"), "must differ")
  table <- write_compressed_features(data, scale = 10, geometry_column = "g",
                                     part_id_column = "p", ring_id_column = "r")
  expect_identical(names(table), c("part_id", "ring_id", "geometry", "g", "p", "r"))
  expect_identical(table$r[[1]], c(1L, 1L, 2L))
  back <- read_compressed_features(table, geometry_column = "g", part_id_column = "p",
                                   ring_id_column = "r")
  expect_identical(as.data.frame(back)[c("part_id", "ring_id", "geometry")],
                   as.data.frame(data)[c("part_id", "ring_id", "geometry")])
  expect_identical(attr(back, "sf_column"), "shape")  # the name recorded by the writer
  expect_equal(sf::st_area(back), sf::st_area(data))
})

test_that("empty is a value: empty features, parts and vectors write and read back", {
  kept <- c("LINESTRING EMPTY", "LINESTRING Z EMPTY", "MULTILINESTRING (EMPTY, (1 1, 2 2))",
            "MULTILINESTRING ((1 1, 2 2), EMPTY, (3 3, 4 4))", "MULTILINESTRING (EMPTY, EMPTY)",
            "MULTIPOLYGON EMPTY",
            "POLYGON EMPTY", "POINT EMPTY")
  for (text in kept) {
    features <- as_compressed_features(wk::wkt(text), scale = 10)
    expect_identical(wk::as_wkt(features), wk::wkt(text), label = text)
    expect_identical(compressed_geometry_problems(unlist(unclass(features))),
                     rep(NA_character_, length(unclass(features)[[1]])), label = text)
  }
  none <- as_compressed_features(wk::wkt(character()))
  expect_s3_class(none, "compressed_features")
  expect_length(none, 0)
  expect_length(wk::as_wkb(none), 0)
  # A string cannot be an empty ring or an empty polygon: refused, never dropped.
  refused <- list(
    list("POLYGON ((0 0, 1 0, 1 1, 0 0), EMPTY)", "empty ring"),
    list("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), EMPTY))", "empty ring"),
    list("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), EMPTY)", "empty polygon")
  )
  for (case in refused) {
    expect_error(as_compressed_features(wk::wkt(c("LINESTRING (0 0, 1 1)", case[[1]]))[2],
                                        scale = 10), paste0(case[[2]], ".* element 1"),
                 class = "wendlepath_error")
  }

  skip_if_not_installed("sf")
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  table <- write_compressed_features(nc[0, c("NAME", "BIR74")], scale = 10)
  expect_identical(nrow(table), 0L)
  back <- read_compressed_features(table)
  expect_s3_class(back, "sf")
  expect_identical(nrow(back), 0L)
  expect_identical(names(back), c("NAME", "BIR74", "geometry"))
  lines <- sf::st_sf(id = 1:2, geometry = sf::st_as_sfc(c("MULTILINESTRING (EMPTY, (1 1, 2 2))",
                                                          "MULTILINESTRING ((1 1, 2 2))")))
  table <- write_compressed_features(lines, scale = 10)
  expect_identical(table$part_id, list(1:2, 1L))
  expect_identical(sf::st_as_text(sf::st_geometry(read_compressed_features(table))),
                   c("MULTILINESTRING (EMPTY, (1 1, 2 2))", "MULTILINESTRING ((1 1, 2 2))"))
})

test_that("a value the scale cannot hold is an error naming its feature, on every route", {
  big <- c("LINESTRING (0 0, 1 1)", "MULTILINESTRING ((0 0, 1 1), (0 0, 1e10 1))")
  polygons <- c("POLYGON ((0 0, 1 0, 1 1, 0 0))",
                "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((0 0, 1e10 0, 1 1, 0 0)))")
  inputs <- list(wk::wkt(big), wk::as_wkb(big), wk::wkt(polygons))
  if (requireNamespace("sf", quietly = TRUE)) {
    inputs <- c(inputs, list(sf::st_as_sfc(polygons), sf::st_as_sfc(c("MULTILINESTRING ((0 0, 1 1))", big[2]))))
  }
  for (input in inputs) {
    expect_error(as_compressed_features(input, scale = 10), "does not fit .* in element 2$",
                 class = "wendlepath_error")
  }
})
