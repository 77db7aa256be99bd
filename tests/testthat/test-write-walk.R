# The one write walk: every features writer keeps or refuses the same
# geometries, with the same message, and what it keeps reads back as it was.

# The three routes, each from an sfc to the WKT read back (or the error).
write_routes <- list(
  as_compressed_features = function(g, scale) {
    sf::st_as_sfc(as_compressed_features(g, scale = scale))
  },
  write_compressed_features = function(g, scale) {
    table <- write_compressed_features(sf::st_sf(id = seq_along(g), geometry = g), scale = scale)
    sf::st_geometry(read_compressed_features(table))
  },
  write_compressed_json = function(g, scale) {
    sf::st_geometry(read_compressed_json(write_compressed_json(g, scale = scale)))
  }
)

routes_give <- function(wkt, scale) {
  g <- sf::st_as_sfc(wkt)
  lapply(write_routes, function(route) {
    tryCatch(route(g, scale), wendlepath_error = function(e) e)
  })
}

test_that("every writer refuses, naming the feature, what its readers would not read back", {
  needs_suggested("sf")
  cases <- list(
    list("POLYGON ((0 0, 0.1 0, 0.1 0.1, 0 0))", 1,
         "ring rounds to fewer than three distinct points at scale 1 \\(scale 10 keeps it\\) in element 2$"),
    list("LINESTRING (0 0, 0.1 0.1)", 1,
         "all round to one point at scale 1 \\(scale 10 keeps it\\) in element 2$"),
    list("MULTILINESTRING ((5 5, 6 6), (0 0, 0.1 0.1))", 1,
         "all round to one point at scale 1 \\(scale 10 keeps it\\) in element 2$"),
    list("MULTIPOLYGON (EMPTY, ((0 0, 1 0, 1 1, 0 0)))", 1e6, "has an empty polygon.* in element 2$"),
    list("POLYGON ((0 0, 1 0, 1 1, 0 0), EMPTY)", 1e6, "has an empty ring.* in element 2$"),
    list("POLYGON ((0 0, 3000 0, 3000 3000, 0 0))", 1e6,
         "does not fit a signed 32-bit integer in element 2$")
  )
  for (case in cases) {
    # A feature the writer keeps first, so that the refused one is named.
    fine <- if (grepl("POLYGON", case[[1]])) "POLYGON ((0 0, 1 0, 1 1, 0 0))" else "LINESTRING (0 0, 1 1)"
    if (grepl("^MULTI", case[[1]])) fine <- sub("^([A-Z]+) \\((.*)\\)$", "MULTI\\1 ((\\2))", fine)
    results <- routes_give(c(fine, case[[1]]), case[[2]])
    for (route in names(results)) {
      expect_s3_class(results[[route]], "wendlepath_error")
      expect_match(conditionMessage(results[[route]]), case[[3]], info = paste(route, case[[1]]))
    }
  }
})

test_that("a refusal is the same whether the scale is given or chosen", {
  needs_suggested("sf")
  # The values are measured through the walk that writes them, which
  # refuses before measuring what it would refuse when writing.
  for (wkt in c("MULTIPOLYGON (EMPTY, ((0 0, 1 0, 1 1, 0 0)))",
                "POLYGON ((0 0, 1 0, 1 1, 0 0), EMPTY)",
                "GEOMETRYCOLLECTION (POINT (1 2))")) {
    fine <- if (grepl("POLYGON", wkt)) "POLYGON ((0 0, 1 0, 1 1, 0 0))" else "POINT (0 0)"
    given <- routes_give(c(fine, wkt), 10)
    chosen <- routes_give(c(fine, wkt), NULL)
    for (route in names(given)) {
      expect_s3_class(chosen[[route]], "wendlepath_error")
      expect_identical(conditionMessage(chosen[[route]]), conditionMessage(given[[route]]),
                       info = paste(route, wkt))
    }
  }
  multi <- sf::st_as_sfc(c("POINT (0 0)", "MULTILINESTRING ((0 0, 1 1))"))
  expect_identical(conditionMessage(expect_error(as_compressed_geometry(multi))),
                   conditionMessage(expect_error(as_compressed_geometry(multi, scale = 10))))
  expect_identical(
    conditionMessage(expect_error(as_compressed_geometry(wk::as_wkt(multi)))),
    conditionMessage(expect_error(as_compressed_geometry(wk::as_wkt(multi), scale = 10)))
  )
  matrices <- list(a = cbind(1, 2), b = "not a matrix")
  expect_identical(conditionMessage(expect_error(encode_compressed_geometry(matrices))),
                   conditionMessage(expect_error(encode_compressed_geometry(matrices, scale = 10))))
})

test_that("every writer keeps empty parts it can say, empty features and their types", {
  needs_suggested("sf")
  kept <- c(
    "MULTILINESTRING ((0 0, 1 1), EMPTY)", "MULTILINESTRING (EMPTY, (0 0, 1 1))",
    "POINT EMPTY", "LINESTRING EMPTY", "POLYGON EMPTY", "MULTIPOINT EMPTY",
    "MULTILINESTRING EMPTY", "MULTIPOLYGON EMPTY", "POLYGON Z EMPTY",
    "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))", "POLYGON M ((0 0 1, 1 0 2, 1 1 3, 0 0 1))",
    "MULTIPOINT ((1 2), (3 4))", "POLYGON ((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1))"
  )
  for (wkt in kept) {
    results <- routes_give(wkt, 1e5)
    for (route in names(results)) {
      expect_identical(as.character(wk::as_wkt(results[[route]])), wkt, info = paste(route, wkt))
    }
  }
})

test_that("a null feature stays null and the declared type is that of the others", {
  needs_suggested("sf")
  square <- sf::st_multipolygon(list(list(rbind(c(0, 0), c(1, 0), c(1, 1), c(0, 0)))))
  # sf's null in a collection of another type: an empty geometry collection.
  g <- sf::st_sfc(sf::st_geometrycollection(), square)
  expect_s3_class(g, "sfc_GEOMETRY")
  features <- as_compressed_features(g)
  expect_identical(attr(features, "geometry_type"), "multipolygon")
  expect_true(is.na(unclass(features)[[1]]))
  table <- write_compressed_features(sf::st_sf(id = 1:2, geometry = g))
  expect_identical(attr(table, "geometry_type"), "multipolygon")
  expect_true(is.na(table$geometry[1]))
  json <- write_compressed_json(g)
  expect_match(json, "\"geometryType\":\"multipolygon\"", fixed = TRUE)
  expect_match(json, "\"geometry\":null", fixed = TRUE)
  back <- sf::st_geometry(read_compressed_json(json))
  expect_s3_class(back, "sfc_MULTIPOLYGON")
  expect_identical(as.character(wk::as_wkt(back[2])), "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))")

  # wk's null, in every writer, beside features of several dimensions.
  w <- wk::wkt(c("LINESTRING Z (0 0 1, 1 1 2)", NA, "LINESTRING (0 0, 1 1)"))
  expect_true(is.na(unclass(as_compressed_features(w))[[2]]))
  # An sfc holds one dimension: the JSON written, not read back as one.
  json <- write_compressed_json(w)
  expect_match(json, "\"geometry\":null", fixed = TRUE)
  expect_identical(lengths(gregexpr("\"geometry\":\"", json, fixed = TRUE)), 2L)
})

# Every writer of geometries, from any input, to its strings (or the error).
all_writers <- list(
  as_compressed_geometry = function(g) unclass(as_compressed_geometry(g, scale = 10)),
  as_compressed_features = function(g) unclass(as_compressed_features(g, scale = 10)),
  write_compressed_features = function(g) {
    write_compressed_features(data.frame(id = seq_along(g), geometry = g), scale = 10)$geometry
  },
  write_compressed_json = function(g) {
    json <- write_compressed_json(g, scale = 10)
    geometries <- regmatches(json, gregexpr('"geometry":("[^"]*"|null)', json))[[1]]
    strings <- gsub('^"geometry":"?|"$', "", geometries)
    structure(as.list(ifelse(strings == "null", NA, strings)),
              geometry_type = sub('.*"geometryType":"([a-z]+)".*', "\\1", json))
  }
)

writers_give <- function(g) {
  lapply(all_writers, function(writer) tryCatch(writer(g), error = function(e) e))
}

test_that("an empty point of a multipoint is refused by every writer, from every input", {
  needs_suggested("sf")
  # wk's text and WKB (where the point is NaN) and sf's matrix with a NaN row.
  inputs <- list(
    wkt = wk::wkt(c("MULTIPOINT ((1 1), (2 2))", "MULTIPOINT ((0 0), EMPTY)")),
    wkb = wk::as_wkb(wk::wkt(c("MULTIPOINT ((1 1), (2 2))", "MULTIPOINT (EMPTY, (0 0))"))),
    sfc = sf::st_sfc(sf::st_multipoint(rbind(c(1, 1), c(2, 2))),
                     structure(rbind(c(0, 0), c(NaN, NaN)), class = c("XY", "MULTIPOINT", "sfg")))
  )
  for (input in names(inputs)) {
    results <- writers_give(inputs[[input]])
    for (writer in names(results)) {
      info <- paste(writer, "of", input)
      expect_s3_class(results[[writer]], "wendlepath_error")
      expect_identical(conditionMessage(results[[writer]]),
                       paste("is a multipoint with an empty point, which a compressed geometry",
                             "cannot hold in element 2"), info = info)
      expect_identical(results[[writer]]$index, 2, info = info)
    }
  }
})

test_that("a polygon whose one ring is empty is refused by every writer", {
  needs_suggested("sf")
  square <- sf::st_polygon(list(rbind(c(0, 0), c(1, 0), c(1, 1), c(0, 0))))
  empty_ring <- structure(list(matrix(numeric(), 0, 2)), class = c("XY", "POLYGON", "sfg"))
  g <- sf::st_sfc(square, empty_ring)
  for (input in list(g, wk::as_wkb(g))) {
    results <- writers_give(input)
    for (writer in names(results)) {
      expect_s3_class(results[[writer]], "wendlepath_error")
      expect_identical(conditionMessage(results[[writer]]),
                       paste("has an empty ring, which a string of compressed geometry cannot",
                             "be in element 2"),
                       info = paste(writer, class(input)[1]))
    }
  }
})

test_that("sf's null and an empty geometry collection are null in every writer", {
  needs_suggested("sf")
  line <- "LINESTRING (0 0, 1 1)"
  inputs <- list(
    sfc = sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(1, 1))), sf::st_geometrycollection()),
    wkt = wk::wkt(c(line, "GEOMETRYCOLLECTION EMPTY")),
    wkb = wk::as_wkb(wk::wkt(c("GEOMETRYCOLLECTION EMPTY", line)))[2:1]
  )
  for (input in names(inputs)) {
    results <- writers_give(inputs[[input]])
    for (writer in names(results)) {
      info <- paste(writer, "of", input)
      strings <- unlist(lapply(results[[writer]], as.character), use.names = FALSE)
      expect_identical(strings, c("+a+0+0+a+a", NA), info = info)
      # The declared type is that of the other features.
      type <- attr(results[[writer]], "geometry_type")
      if (!is.null(type)) expect_identical(type, "linestring", info = info)
    }
  }
  # A collection that is not empty stays refused.
  results <- writers_give(wk::wkt(c(line, "GEOMETRYCOLLECTION (POINT (1 2))")))
  for (writer in names(results)) {
    expect_s3_class(results[[writer]], "wendlepath_error")
    expect_match(conditionMessage(results[[writer]]), "geometry collection.* in element 2$",
                 info = writer)
  }
})

test_that("a zero-row vector keeps the type its class names", {
  needs_suggested("sf")
  g <- sf::st_sfc(sf::st_multipolygon(), crs = "EPSG:4326")[0]
  class(g) <- c("sfc_MULTIPOLYGON", "sfc")  # as CRAN's sf keeps it; Debian's drops it
  expect_identical(attr(as_compressed_features(g), "geometry_type"), "multipolygon")
  expect_identical(attr(write_compressed_features(sf::st_sf(id = integer(), geometry = g)),
                        "geometry_type"), "multipolygon")
  expect_match(write_compressed_json(g), "\"geometryType\":\"multipolygon\"", fixed = TRUE)
  # A wk vector of no feature and no type of its own.
  expect_identical(attr(as_compressed_features(wk::wkt()), "geometry_type"), "linestring")
  expect_match(write_compressed_json(wk::wkt()), "\"geometryType\":\"linestring\"", fixed = TRUE)
})

test_that("one feature of many parts takes time in proportion to its parts", {
  needs_suggested("sf")
  skip_on_cran()
  part_lines <- function(n) {
    lines <- lapply(seq_len(n), function(i) cbind(c(i, i + 0.5), c(0, 1)))
    sf::st_sfc(sf::st_multilinestring(lines))
  }
  timed <- function(n) {
    g <- part_lines(n)
    min(vapply(1:3, function(i) system.time(as_compressed_features(g, scale = 10))[["elapsed"]], 0))
  }
  small <- timed(2e4)
  large <- timed(2e5)
  # Ten times the parts: loosely linear on a shared machine.
  expect_lt(large, 40 * max(small, 0.005))
})
