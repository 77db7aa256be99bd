# write_compressed_json(): the envelope, the attributes, the geometries'
# layout, and round trips of sf's shapefiles.

parse_json <- function(text) jsonlite::fromJSON(text, simplifyVector = FALSE)

# The answer read back: by read_compressed_json() where the package has it,
# else by jsonlite and read_compressed_features().
read_back <- function(text) {
  reader <- get0("read_compressed_json", asNamespace("wendlepath"), inherits = FALSE)
  if (!is.null(reader)) return(reader(text))
  answer <- jsonlite::fromJSON(text)
  read_compressed_features(answer$features, geometry_type = answer$geometryType,
                           crs = answer$crs, warn = FALSE)
}

shapefile <- function(name) sf::read_sf(system.file("shape", name, package = "sf"))

test_that("sf's shapefiles come back with their attributes, crs and geometries", {
  needs_suggested("sf")
  needs_suggested("jsonlite")
  nc <- shapefile("nc.shp")
  olinda <- shapefile("olinda1.shp")
  # Polygons with holes: olinda's own, each with a square cut out.
  centres <- sf::st_coordinates(suppressWarnings(sf::st_centroid(sf::st_geometry(olinda))))
  holes <- olinda
  sf::st_geometry(holes) <- sf::st_sfc(lapply(seq_len(nrow(olinda)), function(i) {
    shell <- sf::st_geometry(olinda)[[i]][[1]]
    square <- sweep(cbind(c(-1, 1, 1, -1, -1), c(-1, -1, 1, 1, -1)) * 2e-5, 2, centres[i, ], "+")
    sf::st_polygon(list(shell, square))
  }), crs = sf::st_crs(olinda))
  cases <- list(
    nc = list(x = nc, scale = 1e6),
    nc_coarse = list(x = nc, scale = 1e3),
    olinda = list(x = olinda, scale = 1e6),
    holes = list(x = holes, scale = 1e6),
    points = list(x = suppressWarnings(sf::st_centroid(nc[1:20, c("NAME", "BIR74")])),
                  scale = 1e6),
    lines_z = list(x = shapefile("storms_xyz_feature.shp"), scale = 1e6),
    lines_zm = list(x = shapefile("storms_xyzm_feature.shp"), scale = 1e6),
    lines_m = list(x = shapefile("storms_xyzm.shp"), scale = 1e6)
  )
  for (name in names(cases)) {
    x <- cases[[name]]$x
    scale <- cases[[name]]$scale
    back <- read_back(write_compressed_json(x, scale = scale))
    expect_equal(sf::st_drop_geometry(back), sf::st_drop_geometry(x), ignore_attr = TRUE,
                 label = name)
    expect_true(sf::st_crs(back) == sf::st_crs(x), label = name)
    expect_identical(unclass(sf::st_geometry_type(back, by_geometry = FALSE)),
                     unclass(sf::st_geometry_type(x, by_geometry = FALSE)), label = name)
    original <- sf::st_coordinates(x)
    coords <- sf::st_coordinates(back)
    expect_identical(dim(coords), dim(original), label = name)
    expect_lte(max(abs(coords - original)), 0.5 / scale + 1e-9)
  }
})

test_that("the envelope records the crs, type, scales and column types", {
  needs_suggested("sf")
  needs_suggested("jsonlite")
  nc <- shapefile("nc.shp")
  answer <- parse_json(write_compressed_json(nc[1:2, c("NAME", "CRESS_ID", "AREA")]))
  expect_identical(answer$geometryType, "multipolygon")
  expect_true(sf::st_crs(answer$crs) == sf::st_crs(nc))
  expect_identical(answer$scale, 1000000L)  # lon/lat fits 1e6
  expect_null(answer$valueScale)
  expect_identical(answer$columns,
                   list(NAME = "character", CRESS_ID = "integer", AREA = "double"))

  # A crs that is exactly an authority's code is written as that code,
  # whatever it was given as; one without a code keeps its input when that
  # reads back the same, else its WKT.
  point <- function(crs) sf::st_sfc(sf::st_point(c(500000, 5e6)), crs = crs)
  written <- function(crs) parse_json(write_compressed_json(point(crs)))$crs
  expect_identical(written(sf::st_crs(32632)$wkt), "EPSG:32632")
  expect_identical(written("NAD27"), "EPSG:4267")
  laea <- "+proj=laea +lat_0=10 +lon_0=5 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs"
  expect_identical(written(laea), laea)
  olinda <- parse_json(write_compressed_json(shapefile("olinda1.shp")))
  expect_match(olinda$crs, "^GEOGCRS")
  expect_true(sf::st_crs(olinda$crs) == sf::st_crs(shapefile("olinda1.shp")))

  # No crs, no field; z and m give valueScale.
  track <- sf::st_sfc(sf::st_linestring(cbind(1:3, 1:3, c(5.5, 2e4, 3)), dim = "XYZ"))
  answer <- parse_json(write_compressed_json(track))
  expect_null(answer$crs)
  expect_identical(answer$geometryType, "linestring")
  expect_identical(answer$valueScale, list(100000L, 1000000L))
})

test_that("the default scale is the largest power of ten at which every value fits", {
  needs_suggested("jsonlite")
  scale_of <- function(wkt, ...) {
    parse_json(write_compressed_json(wk::wkt(wkt), ...))[c("scale", "valueScale")]
  }
  expect_identical(scale_of("POINT (179.9 -89)")$scale, 1000000L)
  expect_identical(scale_of("POINT (2147.48 0)")$scale, 1000000L)
  expect_identical(scale_of("POINT (2147.49 0)")$scale, 100000L)
  expect_identical(scale_of("LINESTRING (500000 4649776, 500001 4649777)")$scale, 100L)
  # Nothing fits: scale 1, and the value that does not fit is named.
  expect_error(scale_of("POINT (3e9 0)"), "times its scale \\(1\\) does not fit")
  expect_identical(scale_of("POINT ZM (1 2 3000 40000)")$valueScale, list(100000L, 10000L))
  expect_identical(scale_of("POINT Z (1 2 3)", scale = 10, value_scale = 7),
                   list(scale = 10L, valueScale = list(7L, 7L)))
})

test_that("the geometry is one string, or an array of strings with their ids", {
  needs_suggested("jsonlite")
  shapes <- wk::wkt(c(
    "POINT (1 2)",
    "POLYGON ((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.3 0.2, 0.3 0.3, 0.2 0.2))",
    "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))",
    "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.3 0.2, 0.3 0.3, 0.2 0.2)), ((5 5, 6 5, 6 6, 5 5)))",
    "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))",
    "LINESTRING EMPTY",
    NA
  ))
  features <- list()
  for (i in seq_along(shapes)) {
    # One at a time: a vector of features holds one kind.
    features[[i]] <- parse_json(write_compressed_json(shapes[i], scale = 10))$features[[1]]
  }
  ids <- lapply(features, function(f) list(part_id = f$part_id, ring_id = f$ring_id))
  expect_identical(features[[1]]$geometry, "+a+a+k")
  expect_identical(lengths(lapply(features, `[[`, "geometry")), c(1L, 2L, 1L, 3L, 2L, 1L, 0L))
  expect_identical(ids[[1]], list(part_id = NULL, ring_id = NULL))
  expect_identical(ids[[2]], list(part_id = list(1L, 1L), ring_id = list(1L, 2L)))
  expect_identical(ids[[3]], list(part_id = NULL, ring_id = NULL))
  expect_identical(ids[[4]], list(part_id = list(1L, 1L, 2L), ring_id = list(1L, 2L, 1L)))
  expect_identical(ids[[5]], list(part_id = list(1L, 2L), ring_id = NULL))
  expect_identical(features[[6]]$geometry, "+a")  # a string of no point
  expect_true("geometry" %in% names(features[[7]]))
  expect_null(features[[7]]$geometry)  # null
  expect_identical(decode_compressed_geometry(unlist(features[[4]]$geometry))[[3]],
                   mat(5, 5, 6, 5, 6, 6, 5, 5))
})

test_that("the whole text of a small answer is as documented", {
  table <- data.frame(name = c("a\"b", NA), count = c(1L, NA), share = c(0.1, -2.5),
                      ok = c(TRUE, NA))
  table$geometry <- wk::wkt(c("POINT (1 2)", NA))
  expect_identical(
    write_compressed_json(table, scale = 10),
    paste0(
      '{"geometryType":"point","scale":10,"columns":{"name":"character","count":"integer",',
      '"share":"double","ok":"logical"},"features":[\n',
      '{"name":"a\\"b","count":1,"share":0.1,"ok":true,"geometry":"+a+a+k"},\n',
      '{"name":null,"count":null,"share":-2.5,"ok":null,"geometry":null}\n]}'
    )
  )
  expect_identical(
    write_compressed_json(table[1, ], scale = 10, layout = compressed_json_layout(
      features = "/items", geometry = "/shape", attributes = "/properties")),
    paste0(
      '{"geometryType":"point","scale":10,"columns":{"name":"character","count":"integer",',
      '"share":"double","ok":"logical"},"items":[\n',
      '{"properties":{"name":"a\\"b","count":1,"share":0.1,"ok":true},"shape":"+a+a+k"}\n]}'
    )
  )
  expect_identical(write_compressed_json(wk::wkt(character()), scale = 10),
                   '{"geometryType":"linestring","scale":10,"columns":{},"features":[\n\n]}')
})

test_that("numbers read back bit for bit, NA as null", {
  needs_suggested("jsonlite")
  doubles <- c(0.1, 1 / 3, -0, 1e-300, 5e-324, .Machine$double.xmax, 2^53 + 2, 123456789.125,
               -1e22, NA)
  integers <- c(.Machine$integer.max, -.Machine$integer.max, 0L, NA)
  table <- data.frame(value = doubles)
  table$geometry <- wk::wkt(rep("POINT (0 0)", length(doubles)))
  text <- write_compressed_json(table)
  parsed <- vapply(parse_json(text)$features, function(f) {
    if (is.null(f$value)) NA_real_ else as.double(f$value)
  }, 0)
  expect_identical(parsed, doubles)
  expect_match(text, '"value":0.1,', fixed = TRUE)
  expect_match(text, '"value":-0.0,', fixed = TRUE)

  table <- data.frame(value = integers)
  table$geometry <- wk::wkt(rep("POINT (0 0)", length(integers)))
  features <- parse_json(write_compressed_json(table))$features
  expect_identical(vapply(features, function(f) if (is.null(f$value)) NA_integer_ else f$value, 0L),
                   integers)
})

test_that("NaN and infinities are written as null, with a warning naming the column", {
  needs_suggested("jsonlite")
  table <- data.frame(fine = c(1, NA, 3), odd = c(NaN, Inf, -Inf))
  table$geometry <- wk::wkt(rep("POINT (0 0)", 3))
  expect_warning(text <- write_compressed_json(table),
                 "3 in column `odd`", class = "wendlepath_warning")
  features <- parse_json(text)$features
  expect_true(all(vapply(features, function(f) is.null(f$odd), NA)))
  expect_no_warning(write_compressed_json(table[c("fine", "geometry")]))
})

test_that("text is escaped and written as UTF-8 whatever its encoding", {
  needs_suggested("jsonlite")
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  expect_identical(Encoding(latin1), "latin1")
  values <- c("quote \" backslash \\ slash /", "tab\tnew\nline\rcr\bbs\fff",
              "control \001 \037 del \177", "na\u00efve \u4e2d\u6587 \U0001f600", latin1, "")
  table <- data.frame(text = values, stringsAsFactors = FALSE)
  names(table) <- "k\u00e9y \"q\""
  table$geometry <- wk::wkt(rep("POINT (0 0)", length(values)))
  text <- write_compressed_json(table)
  expect_identical(Encoding(text), "UTF-8")
  expect_true(validUTF8(text))
  expect_match(text, "\\u0001 \\u001f del \177", fixed = TRUE)
  expect_match(text, "tab\\tnew\\nline\\rcr\\bbs\\fff", fixed = TRUE)
  parsed <- parse_json(text)
  expect_identical(names(parsed$columns), "k\u00e9y \"q\"")
  expect_identical(vapply(parsed$features, function(f) f[[1]], ""), enc2utf8(values))
})

test_that("a text that outgrows every estimate of its length is written whole", {
  # Short rows first, then rows that escape to four times their length:
  # the text grows past its estimate, and past what its first rows foretell.
  values <- c(rep("a", 2000), strrep("\001\"", 300 * seq_len(40)))
  table <- data.frame(text = values)
  table$geometry <- wk::wkt(rep("POINT (1 2)", length(values)))
  text <- write_compressed_json(table, scale = 10)
  expect_gt(nchar(text, "bytes"), 4 * sum(nchar(values, "bytes")))
  back <- read_compressed_json(text, as = "data.frame")
  expect_identical(back$text, values)
})

test_that("text that is not valid UTF-8 is refused, naming its column and row", {
  invalid <- c(overlong = "\xc0\xaf", surrogate = "\xed\xa0\x80", cut_short = "ok \xe2\x82",
               beyond_u10ffff = "\xf4\x90\x80\x80", stray_continuation = "\x80",
               lead_without_follower = "\xe9t\xe9")
  for (name in names(invalid)) {
    value <- invalid[[name]]
    Encoding(value) <- "UTF-8"
    table <- data.frame(text = c("fine \u00e9\U0001f600", value))
    table$geometry <- wk::wkt(c("POINT (0 0)", "POINT (1 1)"))
    expect_error(write_compressed_json(table), "column `text` .*not valid.*\\(at 2\\)",
                 class = "wendlepath_argument_error", label = name)
  }
})

test_that("dates, times and factors are written with their types", {
  needs_suggested("jsonlite")
  table <- data.frame(
    day = as.Date(c("1970-01-02", NA, "2024-02-29")),
    time = as.POSIXct(c(1.5, NA, 1e9), origin = "1970-01-01", tz = "America/New_York"),
    kind = factor(c("b", NA, "a"), levels = c("b", "a", "unused")),
    size = factor(c("small", "large", "small"), levels = c("small", "large"), ordered = TRUE)
  )
  table$geometry <- wk::wkt(rep("POINT (0 0)", 3))
  answer <- parse_json(write_compressed_json(table))
  expect_identical(answer$columns, list(
    day = "Date",
    time = list(type = "POSIXct", tz = "America/New_York"),
    kind = list(type = "factor", levels = list("b", "a", "unused")),
    size = list(type = "factor", levels = list("small", "large"), ordered = TRUE)
  ))
  values <- lapply(c("day", "time", "kind", "size"), function(column) {
    lapply(answer$features, `[[`, column)
  })
  expect_identical(values[[1]], list(1L, NULL, 19782L))
  expect_identical(values[[2]], list(1.5, NULL, 1000000000L))
  expect_identical(values[[3]], list("b", NULL, "a"))
  expect_identical(values[[4]], list("small", "large", "small"))
})

test_that("every column type, nulls and nesting come back through read_compressed_json()", {
  needs_suggested("sf")
  reader <- get0("read_compressed_json", asNamespace("wendlepath"), inherits = FALSE)
  skip_if(is.null(reader), "read_compressed_json() is not in this version")
  table <- data.frame(
    text = c("caf\u00e9 \"q\"", NA, "x\ny"),
    count = c(1L, NA, -3L),
    share = c(0.1, NA, 1 / 3),
    ok = c(TRUE, NA, FALSE),
    day = as.Date(c("2024-02-29", NA, "1969-12-31")),
    time = as.POSIXct(c(1.5, NA, -1e9), origin = "1970-01-01", tz = "UTC"),
    kind = factor(c("b", NA, "a"), levels = c("b", "a", "unused")),
    size = factor(c("s", "l", "s"), levels = c("s", "l"), ordered = TRUE)
  )
  table$geometry <- sf::st_sfc(sf::st_point(c(1, 2)), sf::st_point(c(3, 4)),
                               sf::st_point(c(5, 6)), crs = "EPSG:4326")
  table <- sf::st_as_sf(table)
  for (layout in list(compressed_json_layout(), compressed_json_layout(attributes = "/properties"))) {
    back <- reader(write_compressed_json(table, layout = layout), layout = layout)
    expect_identical(sf::st_drop_geometry(back), sf::st_drop_geometry(table))
    expect_identical(sf::st_coordinates(back), sf::st_coordinates(table))
    expect_true(sf::st_crs(back) == sf::st_crs(table))
  }
})

test_that("files and connections get the same text", {
  needs_suggested("sf")
  nc <- shapefile("nc.shp")[1:5, c("NAME", "BIR74")]
  text <- write_compressed_json(nc)
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  expect_identical(write_compressed_json(nc, path), path)
  expect_identical(readChar(path, file.size(path), useBytes = TRUE), text)
  connection <- file(path, "wb")
  write_compressed_json(nc, connection)
  close(connection)
  expect_identical(readChar(path, file.size(path), useBytes = TRUE), text)
})

test_that("any wk geometry column is written as an sfc is", {
  needs_suggested("sf")
  nc <- shapefile("nc.shp")[1:5, c("NAME", "BIR74")]
  text <- write_compressed_json(nc)
  as_wkb <- data.frame(NAME = nc$NAME, BIR74 = nc$BIR74, geometry = wk::as_wkb(nc$geometry))
  expect_identical(write_compressed_json(as_wkb), text)
  features <- as_compressed_features(nc$geometry, scale = 1e6)
  as_features <- data.frame(NAME = nc$NAME, BIR74 = nc$BIR74)
  as_features$geometry <- features
  expect_identical(write_compressed_json(as_features), text)
})

test_that("what cannot be written is refused, naming the feature or column", {
  needs_suggested("sf")
  bad_point <- wk::wkt(c("LINESTRING (1 2, 3 4)", "LINESTRING (1 2, nan 3)"))
  expect_error(write_compressed_json(bad_point), "the x of point 2 is NaN in element 2",
               class = "wendlepath_error")
  far <- wk::wkt(c("MULTILINESTRING ((0 0, 1 1), (0 0, 1e9 0))"))
  expect_error(write_compressed_json(far, scale = 1e6), "part or ring 2.*element 1",
               class = "wendlepath_error")
  expect_error(write_compressed_json(wk::wkt("GEOMETRYCOLLECTION (POINT (1 2))")),
               "geometry collection.* in element 1", class = "wendlepath_error")
  expect_error(write_compressed_json(wk::wkt(c("POINT (1 2)", "LINESTRING (0 0, 1 1)"))),
               "points with lines", class = "wendlepath_argument_error")

  geometry <- wk::wkt(c("POINT (1 2)", "POINT (3 4)"))
  refused <- list(
    list(data.frame(area = as.difftime(1:2, units = "secs")), "`area` is of class 'difftime'"),
    list(structure(list(when = as.POSIXlt(c("2020-01-01", "2020-01-02"))), row.names = 1:2,
                   class = "data.frame"), "`when` is of class 'POSIXlt'"),
    list(data.frame(parts = I(list(1, 2))), "`parts` is of class 'AsIs'"),
    list(data.frame(part_id = 1:2), "`part_id` would clash"),
    list(data.frame(geometry_text = c("a", "\xff")), "not valid in its encoding"),
    list(data.frame(raw = c("a", `Encoding<-`("caf\xe9", "bytes"))), "not valid in its encoding")
  )
  for (case in refused) {
    table <- case[[1]]
    table$shape <- geometry
    expect_error(write_compressed_json(table), case[[2]], class = "wendlepath_argument_error")
  }
  # Nested, a column may have the name of a feature's field.
  table <- data.frame(part_id = 1:2)
  table$shape <- geometry
  expect_match(write_compressed_json(table, layout = compressed_json_layout(attributes = "/properties")),
               '"properties":{"part_id":1}', fixed = TRUE)

  arguments <- list(
    list(scale = 0.5), list(scale = NA), list(value_scale = 1:3), list(layout = "features"),
    list(layout = compressed_json_layout(geometry = NULL)), list(attributes = "/properties"), list(file = 1), list(x = 1:3),
    list(pretty = TRUE)
  )
  for (args in arguments) {
    call <- utils::modifyList(list(x = geometry), args)
    expect_error(do.call(write_compressed_json, call), class = "wendlepath_argument_error")
  }
})

test_that("a column shorter or longer than the rows is refused by every writer, naming it", {
  lines <- wk::wkt(rep("LINESTRING (1 2, 3 4)", 3))
  frame <- function(...) structure(list(...), class = "data.frame", row.names = c(NA, -3L))
  cases <- list(
    list(frame(a = 1:3, b = "x", geometry = lines), "`b` has 1 value for 3 rows"),
    list(frame(a = 1:3, b = 1, geometry = lines), "`b` has 1 value for 3 rows"),
    list(frame(b = c(TRUE, FALSE, NA, TRUE), geometry = lines), "`b` has 4 values for 3 rows"),
    list(frame(a = 1:3, geometry = lines[1]), "`geometry` has 1 value for 3 rows")
  )
  for (case in cases) {
    for (write in list(write_compressed_json, write_compressed_features)) {
      expect_error(write(case[[1]]), paste0("^The column ", case[[2]]),
                   class = "wendlepath_argument_error")
    }
  }
  strings <- frame(b = "x", geometry = rep("+a+1+2+3+4", 3))
  expect_error(read_compressed_features(strings, "linestring"), "`b` has 1 value for 3 rows",
               class = "wendlepath_argument_error")
  # The native writer indexes every column by feature: it checks them
  # itself, whatever the R layer hands it.
  templates <- wendlepath:::json_templates(compressed_json_layout())
  settings <- list(crs = NA_character_, geometry_type = "linestring",
                   root_steps = templates$root$steps, root_keys = templates$root$keys,
                   feature_template = list(steps = templates$feature$steps,
                                           keys = templates$feature$keys,
                                           part_id = templates$part_id,
                                           ring_id = templates$ring_id),
                   value_scales = FALSE, as_raw = FALSE,
                   estimated_length = 1000, native_utf8 = TRUE, geometry_name = NA_character_)
  sfc <- unclass(wk::wk_handle(lines, wk::sfc_writer()))
  write_native <- function(column, kind) {
    .Call(wendlepath:::write_compressed_json_, sfc, list(column), "b", kind, NA_character_,
          list(NULL), FALSE, settings, c(1, 1, 1, 1))
  }
  expect_match(write_native(c("x", "y", "z"), 3L)$text, '"b":"z"', fixed = TRUE)
  expect_error(write_native("x", 3L), "`b` has 1 value for 3 rows",
               class = "wendlepath_argument_error")
  expect_error(write_native(1:4, 1L), "`b` has 4 values for 3 rows",
               class = "wendlepath_argument_error")
  expect_error(write_native(1:3, 3L), "`b` is not stored as its kind says",
               class = "wendlepath_argument_error")
})

test_that("the county answer read and written at its scale gives the service's strings back", {
  needs_suggested("sf")
  needs_suggested("jsonlite")
  answer <- system.file("extdata", "nc-counties.json", package = "wendlepath")
  counties <- read_compressed_json(answer)
  json <- write_compressed_json(counties, scale = 1e5)
  sent <- jsonlite::fromJSON(answer)$features
  written <- jsonlite::fromJSON(json)$features
  expect_identical(written$geometry, sent$geometry)
  expect_identical(written$part_id, sent$part_id)
  expect_identical(read_compressed_json(json)$geometry, counties$geometry)
})
