# as_compressed_geometry(), checking that the reader finds no problem in
# any string it returns.
write <- function(...) {
  g <- as_compressed_geometry(...)
  expect_true(all(is.na(compressed_geometry_problems(g))), label = "no problem in written text")
  g
}

# Points on a 1/100 grid: written at scale 100 they read back exactly.
grid_points <- rbind(c(1.25, -2.5, 10, 100), c(-3.75, 4, 20.5, 200),
                     c(2, 3.01, -7, 300), c(1.25, -2.5, 10, 100))
dimensions <- list(XY = 1:2, XYZ = 1:3, XYM = c(1, 2, 4), XYZM = 1:4)
header <- c(XY = "", XYZ = "+0+1+1", XYM = "+0+1+2", XYZM = "+0+1+3")

# One feature of each type in one dimension, and the matrix its string
# decodes to.
features <- function(dim) {
  m <- grid_points[, dimensions[[dim]], drop = FALSE]
  list(
    point = list(sf::st_point(m[1, ], dim), m[1, , drop = FALSE]),
    linestring = list(sf::st_linestring(m[1:3, ], dim), m[1:3, ]),
    polygon = list(sf::st_polygon(list(m), dim), m),
    multipoint = list(sf::st_multipoint(m[1:3, ], dim), m[1:3, ])
  )
}

test_that("every geometry type in every dimension is written and decodes back", {
  needs_suggested("sf")
  for (dim in names(dimensions)) {
    for (type in names(features(dim))) {
      case <- features(dim)[[type]]
      sfc <- sf::st_sfc(case[[1]], case[[1]], crs = 4326)
      g <- write(sfc, scale = 100, value_scale = c(10, 100))
      label <- paste(type, dim)
      expect_s3_class(g, "compressed_geometry")
      expect_identical(attr(g, "geometry_type"), type, label = label)
      expect_identical(wk::wk_crs(g), sf::st_crs(4326), label = label)
      expect_identical(substr(as.character(g), 1, nchar(header[[dim]])),
                       rep(header[[dim]], 2), label = label)
      expected <- case[[2]]
      dimnames(expected) <- NULL
      expect_identical(decode_compressed_geometry(as.character(g)),
                       list(expected, expected), label = label)
    }
  }
})

test_that("Z and M take their own scales, and match encode_compressed_geometry()", {
  m <- grid_points[1:3, ]
  xyzm <- wk::wkt(sprintf("LINESTRING ZM (%s)",
                          paste(apply(m, 1, paste, collapse = " "), collapse = ", ")))
  expect_identical(
    as.character(write(xyzm, scale = 100, value_scale = c(2, 1000))),
    encode_compressed_geometry(list(m), scale = 100, value_scale = c(2, 1000))
  )
  xym <- wk::wkt(sprintf("LINESTRING M (%s)",
                         paste(apply(m[, -3], 1, paste, collapse = " "), collapse = ", ")))
  # M is the last section, with the second value scale.
  expect_identical(
    as.character(write(xym, scale = 100, value_scale = c(2, 1000))),
    encode_compressed_geometry(list(m[, -3]), scale = 100, value_scale = 1000, flags = 2)
  )
})

test_that("null and empty features stay in place; names and crs are kept", {
  x <- wk::wkt(c(a = "LINESTRING (1 2, 3 4)", b = NA, c = "LINESTRING EMPTY",
                 d = "LINESTRING Z EMPTY", e = "LINESTRING (5 6, 7 8)"),
               crs = "OGC:CRS84")
  names(x) <- c("a", "b", "c", "d", "e")
  g <- write(x, scale = 1)
  expect_identical(as.character(g),
                   c(a = "+1+1+2+2+2", b = NA, c = "+1", d = "+0+1+1+1|+1", e = "+1+5+6+2+2"))
  expect_identical(wk::wk_crs(g), "OGC:CRS84")

  empties <- wk::wkt(c("POINT EMPTY", "POLYGON EMPTY", "MULTIPOINT EMPTY"))
  expect_identical(as.character(write(empties[1], scale = 10)), "+a")
  expect_identical(as.character(write(empties[2], scale = 10)), "+a")
  expect_identical(as.character(write(empties[3], scale = 10)), "+a")
  expect_identical(as.character(write(wk::wkt(character(0)))), character(0))
})

test_that("the geometry type fits the features, or the input when none has one", {
  type_of <- function(x) attr(write(x), "geometry_type")
  expect_identical(type_of(wk::wkt(c("POINT (1 2)", "MULTIPOINT (1 2, 3 4)", "POINT (5 6)"))),
                   "multipoint")
  expect_identical(type_of(wk::wkt(c(NA, "POLYGON EMPTY"))), "polygon")
  expect_identical(type_of(wk::wkt(c(NA, NA))), "linestring")
  expect_identical(type_of(wk::xy(1, 2)), "point")
  expect_identical(type_of(wk::xy(double(0), double(0))), "point")
})

test_that("sf data frames, wk vectors and wk_translate() all write", {
  needs_suggested("sf")
  df <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(sf::st_point(c(1, 2)),
                                                   sf::st_point(c(3, 4)), crs = 3857))
  g <- write(df, scale = 1)
  expect_identical(as.character(g), c("+1+1+2", "+1+3+4"))
  expect_identical(wk::wk_crs(g), sf::st_crs(3857))
  expect_identical(as.character(write(wk::as_wkb(df), scale = 1)), as.character(g))
  expect_identical(as.character(write(as.data.frame(df), scale = 1)), as.character(g))

  translated <- wk::wk_translate(wk::wkt("LINESTRING (1 2, 3 4)", crs = "EPSG:4326"),
                                 compressed_geometry(crs = wk::wk_crs_inherit()))
  expect_identical(as.character(translated), "+ugi0+ugi0+1t140+1t140+1t140")
  expect_identical(wk::wk_crs(translated), "EPSG:4326")
})

test_that("features a compressed geometry cannot hold are refused, naming them", {
  too_big <- 2^31 / 100
  cases <- list(
    list("multilinestring", c("LINESTRING (0 0, 1 1)", "MULTILINESTRING ((0 0, 1 1))"),
         "is a multilinestring.*as_compressed_features\\(\\).* in element 2"),
    list("multipolygon", "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))", "is a multipolygon"),
    list("collection", "GEOMETRYCOLLECTION (POINT (1 1))", "is a geometry collection"),
    list("polygon with a hole",
         c(NA, "POLYGON ((0 0, 9 0, 9 9, 0 0), (1 1, 2 1, 2 2, 1 1))"),
         "is a polygon with 2 rings; .*single ring.* in element 2"),
    list("mixed types", c("POINT (1 1)", "POINT (2 2)", "LINESTRING (0 0, 1 1)"),
         "is a linestring but the features before it are points.* in element 3"),
    list("empty point in a multipoint", "MULTIPOINT (1 1, EMPTY)", "an empty point"),
    list("x too large", sprintf("LINESTRING (0 0, %.17g 0)", too_big),
         "the x of point 2 \\(21474836.48\\) times its scale \\(100\\) does not fit.* in element 1"),
    list("z too small", sprintf("POINT Z (0 0 %.17g)", -too_big - 1), "the z of point 1"),
    list("m too large", "LINESTRING M (0 0 0, 1 1 1e300)", "the m of point 2 .* does not fit"),
    list("NaN", "LINESTRING (0 0, 1 nan)", "the y of point 2 is NaN in element 1$"),
    list("infinite", "POINT ZM (0 0 0 inf)", "the m of point 1 is infinite in element 1$"),
    # Text the reader would report is not written.
    list("ring rounded away", c("POLYGON EMPTY", "POLYGON ((0 0, 0.001 0, 0.001 0.001, 0 0))"),
         paste("is a polygon whose ring rounds to fewer than three distinct points",
               "at scale 100 \\(scale 1000 keeps it\\) in element 2$")),
    list("degenerate ring", "POLYGON ((0 0, 1 1, 0 0))",
         "ring has fewer than three distinct points \\(no scale keeps it\\) in element 1$"),
    list("line rounded to a point", "LINESTRING (0 0, 0.001 0, 0.002 0)",
         "is a linestring whose points all round to one point at scale 100 \\(scale 1000 keeps it\\)"),
    list("line no scale keeps", "LINESTRING (2e7 0, 2e7 0.001)",
         "round to one point at scale 100 \\(no scale that its values fit keeps it\\)")
  )
  for (case in cases) {
    error <- expect_error(write(wk::wkt(case[[2]]), scale = 100, value_scale = 100),
                          case[[3]], class = "wendlepath_error", label = case[[1]])
    expect_equal(error$index, length(case[[2]]), label = case[[1]])
  }
  # NA coordinates (as in sf and wk::xy), and element names in the message.
  expect_error(write(wk::xy(c(1, NA), c(2, 3))), "the x of point 1 is NA in element 2$")
  named <- wk::wkt(c(a = "POINT (1 1)", b = "MULTILINESTRING ((0 0, 1 1))"))
  names(named) <- c("a", "b")
  expect_error(write(named), "is a multilinestring.* in element 2 \\('b'\\)")
  needs_suggested("sf")
  holes <- sf::st_polygon(list(rbind(c(0, 0), c(9, 0), c(9, 9), c(0, 0)),
                               rbind(c(1, 1), c(2, 1), c(2, 2), c(1, 1))))
  expect_error(write(sf::st_sfc(holes)), "is a polygon with 2 rings",
               class = "wendlepath_error")
})

test_that("a line of one repeated point is written as given", {
  expect_identical(as.character(write(wk::wkt("LINESTRING (1 1, 1 1)"), scale = 10)),
                   "+a+a+a+0+0")
})

test_that("a ring that rounding would break names the scale that keeps it", {
  needs_suggested("sf")
  olinda <- sf::read_sf(system.file("shape/olinda1.shp", package = "sf"))
  rings <- suppressWarnings(sf::st_cast(sf::st_geometry(olinda), "POLYGON"))
  error <- expect_error(write(rings, scale = 1000),
                        "rounds to fewer than three distinct points at scale 1000 \\(scale 10000",
                        class = "wendlepath_error")
  decoded <- decode_compressed_geometry(as.character(write(rings, scale = 10000)))
  expect_length(decoded, length(rings))
})

test_that("features writers refuse a ring that rounding breaks, from sf and through wk alike", {
  needs_suggested("sf")
  olinda <- sf::read_sf(system.file("shape/olinda1.shp", package = "sf"))
  message <- "rounds to fewer than three distinct points at scale 1000 \\(scale 10000 keeps it\\)"
  for (geometry in list(sf::st_geometry(olinda), wk::as_wkb(sf::st_geometry(olinda)))) {
    expect_error(as_compressed_features(geometry, scale = 1000), message,
                 class = "wendlepath_error")
  }
  expect_error(write_compressed_features(olinda, scale = 1000), message,
               class = "wendlepath_error")
  table <- write_compressed_features(olinda, scale = 10000)
  expect_true(all(is.na(compressed_geometry_problems(table$geometry))))
  # Lines that rounding merges into one point, alone or as a part.
  lines <- list(
    sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(1, 0))),
               sf::st_linestring(rbind(c(0, 0), c(0.01, 0)))),
    sf::st_sfc(sf::st_multilinestring(list(rbind(c(0, 0), c(1, 0)))),
               sf::st_multilinestring(list(rbind(c(0, 0), c(1, 1)), rbind(c(0, 0), c(0.01, 0)))))
  )
  for (geometry in c(lines, lapply(lines, wk::as_wkb))) {
    expect_error(as_compressed_features(geometry, scale = 10),
                 "all round to one point at scale 10 \\(scale 100 keeps it\\) in element 2$",
                 class = "wendlepath_error")
  }
})

test_that("without a scale, UTM metres are written at the finest scale that fits", {
  needs_suggested("sf")
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  utm <- sf::st_transform(suppressWarnings(sf::st_cast(nc[1:20, ], "POLYGON")), 32617)
  g <- write(utm)
  # Northings near 4e6 m: 1000 would pass 2^31, 100 (centimetres) fits.
  expect_identical(attr(g, "scale"), c(xy = 100, z = 1e6, m = 1e6))
  expect_output(print(g), "polygon, scale x/y 100, z 1e\\+06, m 1e\\+06 with CRS=")
  coords <- wk::wk_coords(utm)
  back <- wk::wk_coords(g)
  expect_lte(max(abs(c(back$x - coords$x, back$y - coords$y))), 0.5 / 100)
  # The same data in degrees keeps six decimal places.
  expect_identical(attr(write(sf::st_transform(utm, 4326)), "scale")[["xy"]], 1e6)
  # A scale given is used as given, and refuses what it cannot hold.
  expect_error(write(utm, scale = 1e6), "does not fit a signed 32-bit integer in element 1$",
               class = "wendlepath_error")
  expect_null(attr(write(utm, scale = 10), "scale"))
})

test_that("without a scale, Z and M take theirs from their own values", {
  x <- wk::wkt(c("LINESTRING ZM (1 2 5000000 0.5, 3 4 1 0.25)", NA, "LINESTRING ZM EMPTY"))
  g <- write(x)
  expect_identical(attr(g, "scale"), c(xy = 1e6, z = 100, m = 1e6))
  expect_identical(as.character(g)[1],
                   encode_compressed_geometry(list(rbind(c(1, 2, 5e6, 0.5), c(3, 4, 1, 0.25))),
                                              scale = 1e6, value_scale = c(100, 1e6)))
  expect_identical(attr(write(x, value_scale = 10), "scale"), c(xy = 1e6, z = 10, m = 10))
  expect_identical(attr(write(wk::wkt(character())), "scale"), c(xy = 1e6, z = 1e6, m = 1e6))
  # Values no scale holds are named at scale 1; problems of a feature come
  # first, as when a scale is given.
  expect_error(write(wk::wkt("POINT (3e9 0)")), "times its scale \\(1\\) does not fit")
  expect_error(write(wk::wkt(c("POINT (1 1)", "MULTILINESTRING ((0 0, 1 1))"))),
               "is a multilinestring.* in element 2")
})

test_that("the features writers choose scales and keep rings as as_compressed_geometry() does", {
  needs_suggested("sf")
  # Every string of every feature reads without a problem.
  feature_strings <- function(features) unlist(lapply(unclass(features), as.character))
  write_features <- function(...) {
    features <- as_compressed_features(...)
    expect_true(all(is.na(compressed_geometry_problems(feature_strings(features)))))
    features
  }
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))[1:10, c("NAME", "geometry")]
  utm <- sf::st_transform(nc, 32617)
  features <- write_features(utm)
  expect_identical(attr(features, "scale"), c(xy = 100, z = 1e6, m = 1e6))
  expect_output(print(features), "multipolygon, scale x/y 100, z 1e\\+06, m 1e\\+06")
  back <- wk::wk_coords(features)
  expect_lte(max(abs(back$x - wk::wk_coords(utm)$x)), 0.5 / 100)
  table <- write_compressed_features(utm)
  expect_identical(attr(table, "scale"), attr(features, "scale"))
  expect_identical(unname(lapply(table$geometry, unname)), unname(lapply(unclass(features), as.vector)))
  expect_error(as_compressed_features(utm, scale = 1e6), "does not fit a signed 32-bit integer")
  expect_null(attr(write_features(nc, scale = 1e5), "scale"))

  # A ring that rounding breaks is refused naming its feature, as a polygon.
  olinda <- sf::read_sf(system.file("shape/olinda1.shp", package = "sf"))
  expect_error(as_compressed_features(olinda, scale = 1000),
               "is a polygon whose ring rounds to fewer than three distinct points at scale 1000 \\(scale 10000 keeps it\\) in element 453",
               class = "wendlepath_error")
  expect_error(write_compressed_features(olinda, scale = 1000), "in element 453")
  hole <- wk::wkt("POLYGON ((0 0, 9 0, 9 9, 0 0), (1 1, 1.001 1, 1.001 1.001, 1 1))")
  expect_error(as_compressed_features(c(wk::wkt("POLYGON EMPTY"), hole), scale = 10),
               "is a polygon whose ring rounds.* at scale 10 \\(scale 1000 keeps it\\) in element 2")
  # Lines of a multilinestring follow the rule of lines.
  expect_error(as_compressed_features(wk::wkt("MULTILINESTRING ((0 0, 1 1), (0 0, 0.01 0))"),
                                      scale = 10),
               "is a linestring whose points all round to one point at scale 10")
})

test_that("scale arguments are checked", {
  x <- wk::wkt("POINT (1 2)")
  expect_error(write(x, scale = 0), "`scale` must be a whole number")
  expect_error(write(x, value_scale = c(1, 2, 3)), "`value_scale` must be one or two")
  expect_error(write(x, 10), "`...` must be empty")
})

test_that("the North Carolina counties are written and read back within half a unit", {
  needs_suggested("sf")
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  rings <- suppressWarnings(sf::st_cast(nc, "POLYGON"))
  scale <- 1e4
  g <- write(rings, scale = scale)
  expect_length(g, nrow(rings))
  expect_identical(attr(g, "geometry_type"), "polygon")
  expect_identical(wk::wk_crs(g), sf::st_crs(nc))

  coords <- wk::wk_coords(rings)
  expected <- split(as.matrix(coords[c("x", "y")]), coords$feature_id)
  decoded <- decode_compressed_geometry(as.character(g))
  expect_identical(vapply(decoded, nrow, 0L), as.integer(table(coords$feature_id)))
  expect_lte(max(abs(do.call(rbind, decoded) - as.matrix(coords[c("x", "y")]))),
             0.5 / scale)
  expect_equal(length(expected), length(decoded))

  back <- sf::st_as_sfc(g)
  expect_identical(sf::st_crs(back), sf::st_crs(nc))
  expect_lte(max(abs(wk::wk_coords(back)$x - coords$x)), 0.5 / scale)
})

test_that("written geometries read back through sf as they were", {
  needs_suggested("sf")
  for (dim in names(dimensions)) {
    for (type in names(features(dim))) {
      geometry <- features(dim)[[type]][[1]]
      wkt_dim <- c(XY = "", XYZ = "Z", XYM = "M", XYZM = "ZM")[[dim]]
      empty <- sf::st_as_sfc(paste(toupper(type), wkt_dim, "EMPTY"))[[1]]
      sfc <- sf::st_sfc(geometry, empty, geometry, crs = 4326)
      back <- sf::st_as_sfc(write(sfc, scale = 100, value_scale = 100))
      label <- paste(type, dim)
      expect_identical(sf::st_crs(back), sf::st_crs(sfc), label = label)
      expect_identical(wk::as_wkb(back), wk::as_wkb(sfc), label = label)
    }
  }
  with_null <- c(wk::as_wkb(sf::st_sfc(sf::st_point(c(1, 2)))), wk::wkb(list(NULL)))
  expect_identical(wk::as_wkb(write(with_null)), with_null)
})

test_that("the writer keeps every dimension or names the feature", {
  little <- function(...) writeBin(c(...), raw(), endian = "little")
  point_z <- c(as.raw(1), little(1001L), little(1, 2, 3))
  point_xy <- c(as.raw(1), little(1L), little(1, 2))
  empty_point <- c(as.raw(1), little(1L), little(NaN, NaN))
  multipoint <- function(type, ...) c(as.raw(1), little(type), little(length(list(...))), ...)
  cases <- list(
    list("XY multipoint of a Z point", multipoint(4L, point_z),
         "has a point with a z value that its multipoint does not have"),
    list("Z multipoint of an XY point", multipoint(1004L, point_xy),
         "has a point without the z value that its multipoint has"),
    list("empty point in a multipoint", multipoint(4L, point_xy, empty_point), "an empty point")
  )
  for (case in cases) {
    wkb <- wk::wkb(list(case[[2]]))
    expect_error(as_compressed_geometry(wkb), paste0(case[[3]], ".* in element 1"),
                 class = "wendlepath_error", label = case[[1]])
  }
  # An empty point from WKB (NaN coordinates) is written as from WKT.
  expect_identical(as.character(as_compressed_geometry(wk::wkb(list(empty_point)))),
                   as.character(as_compressed_geometry(wk::wkt("POINT EMPTY"))))
})

test_that("both writers take value_scale as c(z, m)", {
  by_matrix <- encode_compressed_geometry(list(cbind(1, 2, 3)), scale = 10,
                                          value_scale = c(10, 100), flags = 2)
  by_wk <- as_compressed_geometry(wk::wkt("POINT M (1 2 3)"), scale = 10,
                                  value_scale = c(10, 100))
  expect_identical(by_matrix, "+0+1+2+a+a+k|+34+9c")
  expect_identical(as.character(by_wk), by_matrix)
  z <- encode_compressed_geometry(list(cbind(1, 2, 3)), scale = 10, value_scale = c(10, 100))
  expect_identical(z, as.character(as_compressed_geometry(wk::wkt("POINT Z (1 2 3)"), scale = 10,
                                                          value_scale = c(10, 100))))
})

test_that("wk operations keep every value, as compressed geometry or as WKB", {
  inputs <- list(
    lonlat = as_compressed_geometry(
      wk::wkt(c("LINESTRING (-122.41942 37.77493, -122.40891 37.78582, -122.4 37.8)", NA)),
      scale = 1e5
    ),
    projected = as_compressed_geometry(
      wk::wkt("LINESTRING (387344.67 4182456.12, 388221.05 4183710.98, 388000 4184000)"),
      scale = 100
    ),
    z_km = as_compressed_geometry(
      wk::wkt("LINESTRING Z (8.55 47.37 0.408, 8.56 47.38 0.512, 8.57 47.37 0.43)"),
      scale = 1e5, value_scale = 1000
    ),
    features = as_compressed_features(wk::wkt(c(
      "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))",
      "MULTIPOLYGON (((20 0, 21 0, 21 1, 20 0)), ((30 0, 31.5 0, 31 1, 30 0)))", NA
    )), scale = 10)
  )
  operations <- list(
    vertices = wk::wk_vertices,
    flatten = wk::wk_flatten,
    translate = function(x) wk::wk_transform(x, wk::wk_affine_translate(1, 1)),
    translate_finer = function(x) wk::wk_transform(x, wk::wk_affine_translate(0.01, 0)),
    translate_between = function(x) wk::wk_transform(x, wk::wk_affine_translate(1.05, 0)),
    to_millimetres = function(x) wk::wk_transform(x, wk::wk_affine_scale(1000, 1000)),
    set_z_km = function(x) wk::wk_set_z(x, 8123.4567891),
    set_z_whole = function(x) wk::wk_set_z(x, 12),
    polygon = function(x) wk::wk_polygon(wk::wk_vertices(x))
  )
  for (input in names(inputs)) {
    x <- wk::wk_set_crs(inputs[[input]], "OGC:CRS84")
    for (operation in names(operations)) {
      label <- paste(operation, "of", input)
      result <- operations[[operation]](x)
      reference <- operations[[operation]](wk::as_wkb(x))
      expect_true(inherits(result, c("compressed_geometry", "compressed_features", "wk_wkb")),
                  label = label)
      expect_identical(wk::wk_crs(result), "OGC:CRS84", label = label)
      # Every value is the operation's, bit for bit, whichever class holds it.
      expect_identical(wk::wk_coords(result), wk::wk_coords(reference), label = label)
      if (inherits(result, "compressed_geometry")) {
        expect_true(all(is.na(compressed_geometry_problems(result))), label = label)
      }
      if (inherits(result, "compressed_features")) {
        expect_identical(wk::as_wkb(result), wk::wk_set_crs(reference, "OGC:CRS84"), label = label)
      }
    }
  }
  # What no scale of the input holds comes back as WKB, never an error.
  expect_s3_class(operations$to_millimetres(inputs$projected), "wk_wkb")
  expect_s3_class(operations$set_z_km(inputs$lonlat), "wk_wkb")
  expect_s3_class(operations$set_z_km(inputs$z_km), "wk_wkb")
  expect_s3_class(wk::wk_set_z(inputs$z_km, 0.125), "compressed_geometry")
  expect_s3_class(operations$set_z_whole(inputs$lonlat), "compressed_geometry")
  expect_identical(as.character(wk::wk_flatten(inputs$lonlat)), as.character(inputs$lonlat))
  # A translation finer than the scale, or between its units, is not lost.
  line <- compressed_geometry("+a+1+2+3+4")
  finer <- wk::wk_transform(line, wk::wk_affine_translate(0.01, 0))
  expect_s3_class(finer, "wk_wkb")
  expect_identical(wk::as_wkt(finer), wk::wkt("LINESTRING (0.11 0.2, 0.41 0.6)"))
  between <- wk::wk_transform(line, wk::wk_affine_translate(1.05, 0))
  expect_identical(wk::wk_coords(between)$x, c(0.1, 0.4) + 1.05)
  # -0 reads back as 0: not the same double.
  expect_s3_class(wk::wk_set_z(compressed_geometry("+a+0+1"), -0), "wk_wkb")
  # A translation by whole units stays compressed.
  expect_s3_class(wk::wk_transform(line, wk::wk_affine_translate(2, 0)), "compressed_geometry")
  # Features follow the same rule, and keep their reading.
  features <- compressed_features(list(c("+a+0+0+a+0+0+a-a+0", "+a+2+2+2+0+0+2-2+0"), NULL),
                                  part_id = list(c(1L, 2L), NULL), geometry_type = "polygon",
                                  strict = TRUE)
  moved <- wk::wk_transform(features, wk::wk_affine_translate(1, 0))
  expect_s3_class(moved, "compressed_features")
  expect_true(attr(moved, "strict"))
  expect_identical(wk::as_wkt(moved)[2], wk::wkt(NA_character_))
  expect_s3_class(wk::wk_transform(features, wk::wk_affine_translate(0.01, 0)), "wk_wkb")
  # An empty geometry collection stays one (as WKB), not a null feature.
  collection <- wk::wk_collection(inputs$lonlat[0])
  expect_s3_class(collection, "wk_wkb")
  expect_identical(as.character(wk::as_wkt(collection)), "GEOMETRYCOLLECTION EMPTY")
})

test_that("a long write stops at a time limit, inside one feature too", {
  skip_if_not(identical(Sys.getenv("WENDLEPATH_LARGE_INPUTS"), "true"),
              "set WENDLEPATH_LARGE_INPUTS=true to run")
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  # The writer checks for an interrupt every 2^20 points, not per feature,
  # and R looks at its time limits at every sixth check: one line of 10
  # million points is stopped long before it is written.
  n <- 1e7
  line <- wk::as_wkb(wk::wk_linestring(wk::xy(seq_len(n) / n, 0)))
  setTimeLimit(elapsed = 0.01, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  error <- tryCatch(as_compressed_geometry(line, scale = 1e6), error = identity)
  setTimeLimit(elapsed = Inf)
  expect_s3_class(error, "error")
  expect_false(inherits(error, "wendlepath_error"))
  expect_match(conditionMessage(error), "time limit")
})
