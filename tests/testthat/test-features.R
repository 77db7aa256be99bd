# Features of several parts or rings, the sfc builder, s2 and the verbs of
# a geometry vector.

square <- function(x0, size = 10) {
  sprintf("POLYGON ((%d 0, %d 0, %d %d, %d %d, %d 0))", x0, x0 + size, x0 + size, size, x0,
          size, x0)
}

test_that("the sfc built from the strings is the one wk's route gives, for every type and dimension", {
  skip_if_not_installed("sf")
  xy <- c("+a+1+2+3+4", NA, "+a", "+a+0+0+a+0+0+a-a+0")
  cases <- list(
    point = compressed_geometry(c("+a+1+2", NA, "+a"), "point"),
    linestring = compressed_geometry(xy),
    polygon = compressed_geometry(xy[c(1, 4, 2, 3)], "POLYGON"),
    multipoint = compressed_geometry(xy, "multipoint"),
    xyz = compressed_geometry(c("+0+1+1+a+1+2+3+4|+a+5+5", NA), crs = "EPSG:4326"),
    xym = compressed_geometry(c("+0+1+2+a+1+2+3+4|+a+5+5", "+0+1+2+a|+a"), "multipoint"),
    xyzm = compressed_geometry("+0+1+3+a+1+2+3+4|+a+5+5|+1+1+1", "polygon"),
    # Rings written closed, and open ones, with values beside x and y.
    rings_xyz = compressed_geometry(c("+0+1+1+a+1+1+2+0+0+2-2-2|+a+5+6+7+8",
                                      "+0+1+1+a+1+1+2+0+0+2|+a+5+6+7"), "polygon"),
    all_null = compressed_geometry(c(NA, "")),
    none = compressed_geometry(),
    lenient_nan = suppressWarnings(compressed_geometry("+0+1+1+a+1+2+3+4", warn = FALSE)),
    features = as_compressed_features(wk::wkt(c(
      "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1)), ((20 0, 21 0, 21 1, 20 0)))",
      NA, "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))", "MULTIPOLYGON EMPTY"
    )), scale = 10),
    multilinestring = as_compressed_features(wk::wkt(c(
      "MULTILINESTRING Z ((0 0 1, 1 1 2), (2 2 3, 3 3 4))", "MULTILINESTRING Z ((0 0 1, 5 5 5))"
    )), scale = 10)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    # Some rings are read leniently, with the warning tested elsewhere.
    suppressWarnings(expect_equal(sf::st_as_sfc(x), sf::st_as_sfc(wk::as_wkb(x)), label = name))
  }
  expect_s3_class(sf::st_as_sfc(cases$multilinestring), "sfc_MULTILINESTRING")
  expect_identical(sf::st_crs(sf::st_as_sfc(cases$xyz)), sf::st_crs(4326))
})

test_that("the nc counties travel through a plain data frame and JSON, one row per county", {
  skip_if_not_installed("sf")
  skip_if_not_installed("jsonlite")
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  table <- write_compressed_features(nc[c("NAME", "FIPS", "BIR74")], scale = 1e5)
  expect_identical(nrow(table), 100L)
  expect_false(inherits(table, "sf"))
  expect_identical(sum(lengths(table$part_id) > 1), 0L + sum(lengths(sf::st_geometry(nc)) > 1))

  for (back in list(
    read_compressed_features(table),
    read_compressed_features(jsonlite::fromJSON(jsonlite::toJSON(table, digits = NA)),
                             geometry_type = "multipolygon", crs = sf::st_crs(nc))
  )) {
    expect_s3_class(back, "sf")
    expect_equal(as.data.frame(back)[c("NAME", "FIPS", "BIR74")],
                 as.data.frame(nc)[c("NAME", "FIPS", "BIR74")])
    expect_s3_class(sf::st_geometry(back), "sfc_MULTIPOLYGON")
    expect_identical(lengths(sf::st_geometry(back)), lengths(sf::st_geometry(nc)))
    expect_lte(max(abs(sf::st_coordinates(back) - sf::st_coordinates(nc))), 0.5 / 1e5)
    expect_identical(sf::st_crs(back), sf::st_crs(nc))
  }
})

test_that("the service fixture reads into one sf row per county and writes back to the same strings", {
  needs_suggested("sf")
  needs_suggested("jsonlite")
  path <- system.file("extdata", "nc-counties.json", package = "wendlepath")
  response <- jsonlite::fromJSON(path)
  features <- response$features
  # Ids only where a county has several polygons, as the service sends them.
  several <- lengths(features$geometry) > 1
  expect_identical(sum(several), 6L)
  expect_true(all(lengths(features$part_id[!several]) == 0))

  counties <- read_compressed_features(features, response$geometryType, crs = response$crs)
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  expect_identical(nrow(counties), 100L)
  expect_identical(counties$fips, nc$FIPS)
  expect_s3_class(sf::st_geometry(counties), "sfc_MULTIPOLYGON")
  expect_identical(lengths(sf::st_geometry(counties)), lengths(sf::st_geometry(nc)))
  expect_lte(max(abs(sf::st_coordinates(counties) - sf::st_coordinates(nc))), 0.5 / 1e5)
  expect_identical(sf::st_crs(counties), sf::st_crs("EPSG:4267"))

  back <- write_compressed_features(counties, scale = response$scale)
  expect_identical(back$geometry, features$geometry)
  expect_identical(back$part_id[several], features$part_id[several])
})

test_that("a feature of one string may go without its id; one of several may not", {
  strings <- list("+a+1+2+3+4", c("+a+1+2+3+4", "+a+5+5+5-5"), NA)
  expect_identical(
    wk::as_wkt(compressed_features(strings, list(NULL, 1:2, NULL))),
    wk::as_wkt(compressed_features(strings, list(1L, 1:2, 1L)))
  )
  expect_error(compressed_features(strings, list(1L, NULL, NULL)), "one id for each string")
})

test_that("holes, mixed single and multi-part features, empties and nulls stay in place", {
  skip_if_not_installed("sf")
  shapes <- sf::st_as_sfc(c(
    "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2), (6 6, 6 8, 8 8, 6 6))",
    "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31 0, 31 1, 30 0), (30.2 0.1, 30.8 0.1, 30.8 0.5, 30.2 0.1)))",
    "POLYGON EMPTY", "GEOMETRYCOLLECTION EMPTY", square(40)
  ))
  shapes[[4]] <- sf::st_polygon()
  data <- sf::st_sf(id = 1:5, geometry = shapes)
  table <- write_compressed_features(data, scale = 10)
  expect_identical(lengths(table$geometry), c(3L, 3L, 1L, 1L, 1L))
  expect_identical(table$part_id[[2]], c(1L, 2L, 2L))
  expect_identical(table$ring_id[[1]], 1:3)
  back <- read_compressed_features(table)
  expect_identical(back$id, 1:5)
  expect_identical(sf::st_geometry_type(back, by_geometry = TRUE),
                   factor(c("POLYGON", "MULTIPOLYGON", "POLYGON", "POLYGON", "POLYGON"),
                          levels = levels(sf::st_geometry_type(back))))
  expect_identical(sf::st_is_empty(back), c(FALSE, FALSE, TRUE, TRUE, FALSE))
  expect_equal(sf::st_area(back), sf::st_area(data))

  features <- as_compressed_features(wk::wkt(c("MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", NA,
                                               "LINESTRING (5 5, 6 6)")), scale = 10)
  expect_identical(unclass(features)[[2]], NA_character_)
  expect_identical(wk::as_wkt(features), wk::wkt(c("MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))",
                                                   NA, "LINESTRING (5 5, 6 6)")))
})

test_that("features refuse strings that do not make one, naming the feature", {
  cases <- list(
    list(list(c("+a+1+2", NA)), "linestring", "part or ring that is NA"),
    list(list(c("+a+1+2", "+0+1+1+a+1+2|+a+1")), "linestring", "different dimensions"),
    list(list(c("+a+1+2", "+a+3+4")), "point", "point or multipoint is one string"),
    list(list("+a+1+2", c("+a+1+2", "+0+1+9")), "polygon", "Invalid flags")
  )
  for (case in cases) {
    x <- compressed_features(case[[1]], geometry_type = case[[2]])
    expect_error(wk::as_wkb(x), paste0(case[[3]], ".* in element ", length(case[[1]])),
                 class = "wendlepath_error")
    if (requireNamespace("sf", quietly = TRUE)) {
      expect_error(sf::st_as_sfc(x), paste0(case[[3]], ".* in element ", length(case[[1]])),
                   class = "wendlepath_error")
    }
  }
  nulled <- compressed_features(list("+a+1+2", c("+a+1+2", "+0+1+9")), on_bad = "null")
  expect_warning(out <- wk::as_wkt(nulled), "element 2: Compressed geometry: Invalid flags")
  expect_identical(out, wk::wkt(c("LINESTRING (0.1 0.2)", NA)))
  expect_error(compressed_features(list(c("+a+1+2", "+a+3+4")), part_id = list(c(1L, 2L, 1L))),
               "one id for each string")
})

test_that("a vector of features whose strings were replaced by other values is refused", {
  x <- compressed_features(list("+a+1+2", c("+a+1+2", "+a+3+4")))
  broken <- unclass(x)
  broken[[2]] <- c(1, 2)
  attributes(broken) <- attributes(x)
  expect_error(wk::as_wkb(broken), "feature 2 holds double, not strings")
  skip_if_not_installed("sf")
  expect_error(sf::st_as_sfc(broken), "feature 2 holds double, not strings")
})

test_that("a data frame with a column of features is an sf data frame", {
  skip_if_not_installed("sf")
  data <- data.frame(name = c("a", "b"))
  data$geometry <- compressed_features(c("+a+1+2+3+4", "+a+5+5+5-5"), crs = "OGC:CRS84")
  converted <- sf::st_as_sf(data)
  expect_s3_class(converted, "sf")
  expect_identical(converted$name, c("a", "b"))
  expect_equal(sf::st_geometry(converted), sf::st_as_sfc(data$geometry))

  # sf finds list columns only: a column of text is read by read_compressed_features().
  data$geometry <- compressed_geometry(c("+a+1+2+3+4", "+a+5+5+5-5"), crs = "OGC:CRS84")
  expect_error(sf::st_as_sf(data), "no simple features geometry column")
  names(data)[2] <- "route"
  converted <- read_compressed_features(data, geometry_column = "route")
  expect_s3_class(converted, "sf")
  expect_identical(attr(converted, "sf_column"), "route")
  expect_identical(converted$name, c("a", "b"))
  expect_equal(sf::st_geometry(converted), sf::st_as_sfc(data$route))
})

test_that("s2 reads the vector, respecting the geodesic flag", {
  skip_if_not_installed("s2")
  skip_if_not_installed("sf")
  counties <- as_compressed_features(sf::st_geometry(sf::read_sf(
    system.file("shape/nc.shp", package = "sf")))[1:5], scale = 1e5)
  expect_error(s2::as_s2_geography(counties), "Cartesian")
  geodesic <- wk::wk_set_geodesic(counties, TRUE)
  expect_true(wk::wk_is_geodesic(geodesic))
  expect_true(wk::wk_is_geodesic(geodesic[2:3]))
  expect_equal(s2::s2_area(geodesic),
               s2::s2_area(s2::as_s2_geography(wk::wk_set_geodesic(wk::as_wkb(counties), TRUE))))
  points <- compressed_geometry(c("+a+1+2", "+a+5+5"), "point")
  expect_equal(s2::s2_x(s2::as_s2_geography(points)), c(0.1, 0.5))
})

test_that("the vector's verbs keep its class, its crs in any spelling and a short print", {
  x <- compressed_geometry(c("+a+1+2", "+a+1+2", "+a+3+4"), "LINESTRING", crs = "EPSG:4326")
  expect_identical(attr(x, "geometry_type"), "linestring")
  combined <- c(x, compressed_geometry("+a+5+5", crs = 4326))
  expect_s3_class(combined, "compressed_geometry")
  expect_identical(wk::wk_crs(combined), "EPSG:4326")
  expect_error(c(x, compressed_geometry("+a+5+5", crs = 3857)), "different crs")
  expect_identical(unique(x), x[c(1, 3)])
  long <- rep(compressed_geometry("+a+1+2"), 1e5)
  printed <- capture.output(print(long))
  expect_lt(length(printed), 10)
  expect_match(printed[length(printed)], "and 99990 more")
  features <- as_compressed_features(wk::wkt(rep("MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", 3)))
  expect_s3_class(unique(features), "compressed_features")
  expect_length(unique(features), 1)
  expect_s3_class(c(features, features[1]), "compressed_features")
  # A pdf device that writes nothing: no font library behind it, so the
  # memory checks see only the package.
  grDevices::pdf(NULL)
  expect_identical(plot(x), x)
  plot(features)
  grDevices::dev.off()
})
