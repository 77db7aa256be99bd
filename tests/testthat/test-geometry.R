test_that("the vector keeps its strings, names, type and crs through R's verbs", {
  x <- compressed_geometry(c(a = "+a+1+2+3+4", b = "", c = NA), "polygon", crs = "EPSG:4326")
  expect_s3_class(x, c("compressed_geometry", "wk_vctr"), exact = TRUE)
  expect_identical(as.character(x), c(a = "+a+1+2+3+4", b = "", c = NA))

  keeps_all <- function(y, strings) {
    expect_identical(as.character(y), strings)
    expect_identical(attr(y, "geometry_type"), "polygon")
    expect_identical(wk::wk_crs(y), "EPSG:4326")
  }
  keeps_all(x[2:1], c(b = "", a = "+a+1+2+3+4"))
  keeps_all(x[[1]], c(a = "+a+1+2+3+4"))
  keeps_all(c(x[1], x[3]), c(a = "+a+1+2+3+4", c = NA))
  keeps_all(rep(x[1], 2), c(a = "+a+1+2+3+4", a = "+a+1+2+3+4"))
  y <- x
  y[2] <- "+1+2+3"
  keeps_all(y, c(a = "+a+1+2+3+4", b = "+1+2+3", c = NA))
  keeps_all(data.frame(id = 1:3, geometry = x)[2:3, "geometry"], c(b = "", c = NA))
  keeps_all(wk::wk_set_crs(wk::wk_set_crs(x, NULL), "EPSG:4326"), as.character(x))

  expect_output(print(x), "<compressed_geometry[3] polygon with CRS=EPSG:4326>", fixed = TRUE)
  expect_output(print(x[0]), "<compressed_geometry[0] polygon", fixed = TRUE)
  expect_identical(format(x), c(a = "+a+1+2+3+4", b = "", c = "<null feature>"))
})

test_that("the vector refuses what it cannot hold", {
  expect_error(compressed_geometry(1), "`x` must be a character vector", class = "wendlepath_error")
  expect_error(compressed_geometry("+1", "multilinestring"), "`geometry_type` must be one of",
               class = "wendlepath_error")
  expect_error(c(compressed_geometry("+1"), compressed_geometry("+1", "point")),
               "\"linestring\" and \"point\"")
  expect_error(c(compressed_geometry("+1", crs = 4326), compressed_geometry("+1", crs = 3857)))
  expect_error(c(compressed_geometry("+1"), 1), "Can't combine an object of class 'numeric'")
  expect_identical(as.character(compressed_geometry(factor("+1+2+3"))), "+1+2+3")
})

test_that("each string is read as its geometry type and dimensions", {
  cases <- case_table(
    c("text", "type", "wkt"),
    "+a+1+2+3+4", "linestring", "LINESTRING (0.1 0.2, 0.4 0.6)",
    "+0+1+0+1+2+3", "linestring", "LINESTRING (2 3)",
    "+0+1+1+1+2+3+4+5|+2+4+6", "linestring", "LINESTRING Z (2 3 2, 6 8 5)",
    "+0+1+2+1+2+3+4+5|+9|+2+4+6", "linestring", "LINESTRING M (2 3 2, 6 8 5)",
    "+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8", "linestring", "LINESTRING ZM (2 3 2 2, 6 8 5 4)",
    # Cells without a value in the text are missing.
    "+0+1+3+1+2+3+4+5|+2+4|+4", "linestring", "LINESTRING ZM (2 3 2 nan, 6 8 nan nan)",
    "+1", "linestring", "LINESTRING EMPTY",
    "+0+1+1+5", "linestring", "LINESTRING Z EMPTY",
    "+1+2+3", "point", "POINT (2 3)",
    "+0+1+3+1+2+3|+1+4|+1+5", "point", "POINT ZM (2 3 4 5)",
    "+1", "point", "POINT EMPTY",
    "+1+0+0+1+0+0+1", "multipoint", "MULTIPOINT ((0 0), (1 0), (1 1))",
    "+0+1+2+1+0+0+1+0|+1+1+2", "multipoint", "MULTIPOINT M ((0 0 1), (1 0 3))",
    "+1", "multipoint", "MULTIPOINT EMPTY",
    # A ring is closed by repeating its first point, unless the text ends at
    # it in x and y: a value beside them (here z) does not open a ring.
    "+1+0+0+1+0+0+1", "polygon", "POLYGON ((0 0, 1 0, 1 1, 0 0))",
    "+1+0+0+1+0+0+1-1-1", "polygon", "POLYGON ((0 0, 1 0, 1 1, 0 0))",
    "+0+1+1+1+0+0+1+0+0+1-1-1|+1+1+1+1+1", "polygon",
      "POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 4))",
    "+0+1+1+1+0+0+1+0+0+1|+1+1+1+1", "polygon",
      "POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 1))",
    "+1", "polygon", "POLYGON EMPTY"
  )
  for (i in seq_len(nrow(cases))) {
    x <- compressed_geometry(cases$text[i], cases$type[i], warn = FALSE)
    expect_identical(unclass(wk::as_wkt(x)), cases$wkt[i],
                     label = sprintf("%s as %s", cases$text[i], cases$type[i]))
  }
})

test_that("strings without a coordinate token are null features in place", {
  x <- compressed_geometry(c("+1+2+3", "", NA, "abc", "+0+1+0", "+1"), warn = FALSE)
  expect_identical(
    unclass(wk::as_wkt(x)),
    c("LINESTRING (2 3)", NA, NA, NA, NA, "LINESTRING EMPTY")
  )
  expect_identical(wk::wk_meta(x)$geometry_type, c(2L, NA, NA, NA, NA, 2L))
})

test_that("the reader gives exactly the decoder's values", {
  set.seed(42)
  matrices <- lapply(1:50, function(i) {
    n <- sample(0:40, 1)
    cbind(cumsum(rnorm(n, sd = 50)), cumsum(rnorm(n, sd = 50)), runif(n) * 1e3)[, seq_len(2 + i %% 2)]
  })
  text <- encode_compressed_geometry(matrices, scale = 1e5, value_scale = 1e3)
  coords <- wk::wk_coords(compressed_geometry(text))
  decoded <- do.call(rbind, lapply(decode_compressed_geometry(text), function(m) m[, 1:2]))
  expect_identical(cbind(coords$x, coords$y), unname(decoded))
  expect_identical(coords$feature_id, rep(seq_along(matrices), vapply(matrices, nrow, 1L)))
})

test_that("a string the reader refuses names its element", {
  x <- compressed_geometry(c("+1+2+3", bad = "+0+2+1", "+0+1+9+1+1", "+1+1+1+1+1"), "point")
  expect_identical(
    wk::wk_problems(x),
    c(NA, "Compressed geometry: Unexpected version", "Compressed geometry: Invalid flags",
      "A point geometry has at most one point, this string has 2")
  )
  err <- expect_error(wk::as_wkb(x), class = "wendlepath_error")
  expect_identical(err$index, 2)
  expect_identical(conditionMessage(err),
                   "Compressed geometry: Unexpected version in element 2 ('bad')")
  err <- expect_error(wk::wk_coords(x[c(1, 4)]), class = "wendlepath_error")
  expect_identical(err$index, 2)
  expect_match(conditionMessage(err), "at most one point")
})

test_that("an error of a downstream handler names the element it was reading", {
  x <- compressed_geometry(c("+1+2+3", b = "+1+4+5", c = "+0+1+1+1+2+3|+1+1"))
  err <- expect_error(wk::wk_handle(x, wk::sfc_writer()), class = "wendlepath_error")
  expect_identical(err$index, 3)
  expect_s3_class(err$parent, "error")
  expect_identical(conditionMessage(err),
                   paste(conditionMessage(err$parent), "in element 3 ('c')"))
  # Errors outside the strings (here, of the handler's end) pass unchanged.
  broken <- wk::wk_handle(compressed_geometry(), wk::wkb_writer())
  expect_identical(unclass(broken), list())
})

test_that("the strict reading refuses what decode_compressed_geometry(strict = TRUE) does", {
  text <- c(ok = "+a+1+2", newline = "+a+1+2\n", "+1+1+1+1", version = "+0+2+1", NA, "")
  lenient <- compressed_geometry(text, warn = FALSE)
  strict <- compressed_geometry(text, strict = TRUE)
  expect_identical(
    wk::wk_problems(lenient),
    c(NA, NA, NA, "Compressed geometry: Unexpected version", NA, NA)
  )
  problems <- unname(compressed_geometry_problems(text))
  expect_identical(
    wk::wk_problems(strict),
    c(NA, paste("Compressed geometry:", problems[2:3]), "Compressed geometry: Unexpected version",
      NA, NA)
  )
  # The reading is kept through R's verbs, and strict elements that are
  # fine read as they do leniently.
  expect_output(print(strict[1:2]), "linestring, strict")
  expect_true(attr(c(lenient[1], strict[1]), "strict"))
  expect_identical(wk::as_wkt(strict[c(1, 5, 6)]), wk::as_wkt(lenient[c(1, 5, 6)]))
  err <- expect_error(wk::as_wkb(strict), class = "wendlepath_error")
  expect_identical(err$index, 2)
  expect_identical(
    conditionMessage(err),
    conditionMessage(expect_error(decode_compressed_geometry(text, strict = TRUE)))
  )
  expect_error(compressed_geometry("+1", strict = NA), "`strict` must be TRUE or FALSE")
})

test_that("strict polygons refuse rings of fewer than three distinct points", {
  text <- c("+1+0+0+1+0+0+1", two = "+1+0+0+1+0", "+1+0+0+1+0-1+0", "+1+3+3", "+1")
  strict <- compressed_geometry(text, "polygon", strict = TRUE)
  ring <- "a polygon ring with fewer than three distinct points"
  expect_identical(wk::wk_problems(strict), c(NA, ring, ring, ring, NA))
  expect_identical(unname(compressed_geometry_problems(strict)), c(NA, ring, ring, ring, NA))
  expect_identical(unname(compressed_geometry_problems(text)), rep(NA_character_, 5))
  expect_error(sf_free <- wk::as_wkb(strict), paste(ring, "in element 2 ('two')"), fixed = TRUE)
  # The lenient reading reads them and says so.
  expect_warning(wk::as_wkb(compressed_geometry(text, "polygon")),
                 "3 elements of the compressed geometry vector are not text")

  # sf's geometry list, built from the strings, refuses and reads them alike.
  skip_if_not_installed("sf")
  expect_error(sf::st_as_sfc(strict), paste(ring, "in element 2 ('two')"), fixed = TRUE)
  vectors <- list(
    compressed_geometry(text, "polygon"),
    compressed_geometry(text, "polygon", strict = TRUE, on_bad = "null"),
    compressed_features(text, geometry_type = "multipolygon"),
    compressed_features(text, geometry_type = "multipolygon", strict = TRUE, on_bad = "null")
  )
  for (x in vectors) {
    expect_warning(sfc <- sf::st_as_sfc(x), "3 elements of the compressed geometry vector")
    expect_equal(sfc, suppressWarnings(sf::st_as_sfc(wk::as_wkb(x))))
  }
})

test_that("the sample's rings read with their points and write back to the same strings", {
  path <- system.file("extdata", "countries.csv", package = "wendlepath")
  sample <- read.csv(path)
  rings <- compressed_geometry(sample$geometry, "polygon")
  coords <- wk::wk_coords(rings)
  decoded <- decode_compressed_geometry(sample$geometry)
  # Closed in x and y, though z (the distance along the ring) differs.
  expect_identical(nrow(coords), sum(vapply(decoded, nrow, 0L)))
  expect_identical(cbind(coords$x, coords$y, coords$z), do.call(rbind, decoded))
  back <- as_compressed_geometry(rings, scale = 1e5, value_scale = 1000)
  expect_identical(as.character(back), sample$geometry)
})

test_that("only geometry text is assigned or combined, never a value's print", {
  x <- compressed_geometry(c(a = "+a+1+2", b = "+a+3+4"), crs = "OGC:CRS84")
  accepted <- list(
    list("text", "+a+5+6", "+a+5+6"),
    list("NA", NA, NA_character_),
    list("a vector", compressed_geometry("+a+7+8", crs = "OGC:CRS84"), "+a+7+8")
  )
  for (case in accepted) {
    y <- x
    y[2] <- case[[2]]
    expect_identical(as.character(y), c(a = "+a+1+2", b = case[[3]]), label = case[[1]])
    y[[2]] <- case[[2]]
    expect_identical(as.character(y), c(a = "+a+1+2", b = case[[3]]), label = case[[1]])
    expect_identical(unname(as.character(c(x, case[[2]]))), c("+a+1+2", "+a+3+4", case[[3]]))
  }
  refused <- list(
    list("wkt", wk::wkt("LINESTRING (1 2, 3 4)"), "class 'wk_wkt'"),
    list("number", 5, "class 'numeric'"),
    list("list", list("+a+1+2"), "class 'list'"),
    list("another type", compressed_geometry("+a+1+2", "point"), "\"linestring\" and \"point\""),
    list("another crs", compressed_geometry("+a+1+2", crs = 3857), "")
  )
  for (case in refused) {
    y <- x
    expect_error(y[2] <- case[[2]], case[[3]], label = case[[1]])
    expect_error(y[[2]] <- case[[2]], case[[3]], label = case[[1]])
    expect_error(c(x, case[[2]]), case[[3]], label = case[[1]])
    expect_identical(y, x)
  }
  expect_error(x[1] <- 5, "as_compressed_geometry(value, scale = ", fixed = TRUE)
})

test_that("hand-set attributes are checked where they are read", {
  x <- compressed_geometry(c("+a+1+2", "+a+3+4"))
  cases <- list(
    list("strict", NA, "The \"strict\" attribute .* must be TRUE, FALSE or absent, not NA"),
    list("strict", 1, "\"strict\" attribute .* not 1"),
    list("warn", "no", "\"warn\" attribute"),
    list("on_bad", "skip", "\"on_bad\" attribute .* \"error\", \"null\" or absent"),
    list("geometry_type", c("point", "linestring"), "\"geometry_type\" attribute .* vector of length 2"),
    list("geometry_type", "curve", "\"geometry_type\" attribute")
  )
  for (case in cases) {
    y <- x
    attr(y, case[[1]]) <- case[[2]]
    expect_error(wk::as_wkb(y), case[[3]], class = "wendlepath_argument_error", label = case[[1]])
  }
  attr(x, "crs") <- c("EPSG:4326", "EPSG:3857")
  expect_error(print(x), "\"crs\" attribute .* one value", class = "wendlepath_argument_error")
})

test_that("sf reads the vector with its crs", {
  needs_suggested("sf")
  x <- compressed_geometry(c(a = "+a+1+2+3+4", b = "", c = "+a+5+5+5-5+5+5"), crs = 4326)
  sfc <- sf::st_as_sfc(x)
  expect_s3_class(sfc, "sfc_LINESTRING")
  expect_identical(sf::st_crs(sfc), sf::st_crs(4326))
  expect_identical(unname(sf::st_coordinates(sfc[[3]])[, 1:2]),
                   decode_compressed_geometry(as.character(x[3]))[[1]])
  expect_true(sf::st_is_empty(sfc[[2]]))
  sf_frame <- sf::st_as_sf(x)
  expect_s3_class(sf_frame, "sf")
  expect_identical(sf::st_crs(sf_frame), sf::st_crs(4326))
  expect_identical(nrow(sf_frame), 3L)
  expect_identical(sf::st_crs(sf::st_as_sfc(compressed_geometry("+1+2+3"))), sf::st_crs(NA))
})
