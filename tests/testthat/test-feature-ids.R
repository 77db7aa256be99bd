# Part and ring ids, and the columns of the plain data frames that carry
# them: every id checked, every user column kept.

ring <- "+a+0+0+a+0+0+a-a+0"

test_that("ids that are not whole numbers within R's integer range are refused naming the feature", {
  cases <- list(
    fraction = list(c(1.5, 1.7), "must be whole numbers .* not 1.5"),
    too_large = list(c(3e9, 4e9), "must be whole numbers .* not 3e\\+09"),
    infinite = list(c(Inf, -Inf), "must be whole numbers .* not Inf"),
    missing = list(c(1, NA), "must be whole numbers .*, not NA"),
    not_a_number = list(c("1", "2"), "must be numbers, not .*character.*"),
    logical = list(c(NA, NA), "must be whole numbers .*, not NA")
  )
  for (name in names(cases)) {
    ids <- cases[[name]][[1]]
    strings <- list(ring, rep(ring, length(ids)))
    for (arg in c("part_id", "ring_id")) {
      call <- list(strings, geometry_type = "polygon")
      call[[arg]] <- list(1, ids)
      expect_error(do.call(compressed_features, call),
                   paste0("`", arg, "` ", cases[[name]][[2]], " in element 2"),
                   class = "wendlepath_error", label = paste(name, arg))
    }
  }
})

test_that("ids that do not make parts and rings are refused naming the feature", {
  strings <- list(ring, c(ring, ring, ring))
  cases <- list(
    list(list(1, c(1, 2, 1)), NULL, "polygon", "each part one id, its strings consecutive"),
    list(list(1, c(1, 1, 2)), NULL, "linestring", "a line part several strings"),
    list(list(1, c(1, 1, 2)), NULL, "multilinestring", "a line part several strings"),
    list(NULL, list(1, c(2, 1, 2)), "polygon", "number the rings of each polygon from 1"),
    list(NULL, list(1, c(1, 3, 1)), "polygon", "number the rings of each polygon from 1"),
    list(list(1, c(1, 2, 2)), list(1, c(1, 2, 1)), "polygon", "disagree"),
    list(list(1, c(1, 1, 1)), list(1, c(1, 2, 1)), "multipolygon", "disagree")
  )
  for (case in cases) {
    expect_error(compressed_features(strings, case[[1]], case[[3]], ring_id = case[[2]]),
                 paste0(case[[4]], ".*element 2"), class = "wendlepath_error")
  }
  expect_error(compressed_features(strings, ring_id = list(1, 1:3)), "rings of polygons",
               class = "wendlepath_argument_error")
  expect_error(compressed_features(strings, part_id = list(1, 1:2)), "one id for each string",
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
  expect_identical(attr(back, "sf_column"), "g")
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
