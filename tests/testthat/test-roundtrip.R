# Every value a writer writes comes back from its reader: attributes
# identical(), coordinates within half a unit of the scale. First a table of
# the values that went wrong once, then random frames from a fixed seed
# through the three routes.

latin1 <- function(bytes) {
  text <- rawToChar(as.raw(bytes))
  Encoding(text) <- "latin1"
  text
}

# The first place where two tables of attributes differ, as text, or NULL.
first_difference <- function(expected, actual) {
  if (!identical(names(actual), names(expected))) {
    return(paste0("the columns are ", paste(names(actual), collapse = ", "), ", not ",
                  paste(names(expected), collapse = ", ")))
  }
  for (name in names(expected)) {
    want <- expected[[name]]
    got <- actual[[name]]
    if (identical(got, want)) next
    if (!identical(attributes(got), attributes(want)) || length(got) != length(want)) {
      return(paste0("column `", name, "` has the attributes or length ",
                    paste(deparse(attributes(got)), collapse = ""), ", not ",
                    paste(deparse(attributes(want)), collapse = "")))
    }
    for (row in seq_along(want)) {
      if (!identical(got[row], want[row])) {
        return(paste0("column `", name, "`, row ", row, ": ", deparse(unclass(got)[row]),
                      ", not ", deparse(unclass(want)[row])))
      }
    }
    return(paste0("column `", name, "` differs (in storage)"))
  }
  NULL
}

expect_same_values <- function(actual, expected, label) {
  difference <- first_difference(expected, actual)
  expect(is.null(difference), paste0(label, ": ", difference))
}

# The first point, type or null where geometries differ beyond half a unit
# of the scale, or NULL. Where `nulls_as_empty`, a null comes back empty (sf
# has no null geometry).
geometry_difference <- function(expected, actual, scale, nulls_as_empty = FALSE) {
  want <- wk::wk_meta(expected)
  got <- wk::wk_meta(actual)
  if (nrow(want) != nrow(got)) return(paste(nrow(got), "features, not", nrow(want)))
  null <- is.na(want$geometry_type)
  if (nulls_as_empty) {
    if (any(got$size[null] != 0, na.rm = TRUE)) return("a null feature is not empty")
  } else if (!identical(is.na(got$geometry_type), null)) {
    return(paste("feature", which(is.na(got$geometry_type) != null)[1], "is null only on one side"))
  }
  keep <- !null
  for (field in c("geometry_type", "has_z", "has_m")) {
    differ <- which(got[[field]][keep] != want[[field]][keep])
    if (length(differ) > 0) {
      return(paste0("feature ", which(keep)[differ[1]], " has ", field, " ",
                    got[[field]][keep][differ[1]], ", not ", want[[field]][keep][differ[1]]))
    }
  }
  # Parts and rings numbered within each feature: wk counts them across
  # the vector, empty ones too where they are stored.
  coordinates <- function(g) {
    coords <- wk::wk_coords(g)
    within <- function(key) {
      as.integer(stats::ave(match(key, unique(key)), coords$feature_id,
                            FUN = function(k) match(k, unique(k))))
    }
    coords$part_id <- within(coords$part_id)
    coords$ring_id <- within(paste(coords$part_id, coords$ring_id))
    coords
  }
  a <- coordinates(expected)
  b <- coordinates(actual)
  if (nrow(a) != nrow(b) || !identical(a$feature_id, b$feature_id) ||
      !identical(a$part_id, b$part_id) || !identical(a$ring_id, b$ring_id)) {
    return("the points, parts or rings differ")
  }
  for (column in intersect(c("x", "y", "z", "m"), names(a))) {
    off <- which(!(abs(a[[column]] - b[[column]]) <= 0.5 / scale * (1 + 1e-9)) |
                   xor(is.na(a[[column]]), is.na(b[[column]])))
    off <- off[!(is.na(a[[column]][off]) & is.na(b[[column]][off]))]
    if (length(off) > 0) {
      return(paste0("feature ", a$feature_id[off[1]], ": ", column, " is ", b[[column]][off[1]],
                    ", not ", a[[column]][off[1]]))
    }
  }
  NULL
}

# An argument error whose message holds `message`.
expect_refused <- function(expr, message, class = "wendlepath_argument_error") {
  error <- expect_error(expr, class = class)
  if (!is.null(error)) expect_match(conditionMessage(error), message, fixed = TRUE)
}

read_json_frame <- function(text) read_compressed_json(text, as = "data.frame")

points2 <- wk::wkt(c("POINT (0 0)", "POINT (1 1)"))

test_that("each kind of value comes back from the JSON answer, or is refused naming it", {
  with_geometry <- function(...) {
    table <- data.frame(..., check.names = FALSE, stringsAsFactors = FALSE)
    table$geometry <- points2
    table
  }
  posix <- function(values, tz) {
    out <- structure(values, class = c("POSIXct", "POSIXt"))
    if (!is.null(tz)) attr(out, "tzone") <- tz
    out
  }
  kept <- list(
    "whole doubles past 2^53" = with_geometry(v = c(2^53 + 2, -2^62)),
    "-0 beside 1.5" = with_geometry(v = c(-0, 1.5)),
    "-0 alone" = with_geometry(v = c(-0, 0)),
    "the smallest subnormal and the largest finite" =
      with_geometry(v = c(5e-324, .Machine$double.xmax)),
    "a factor with an NA level" = with_geometry(f = factor(c("a", NA), exclude = NULL)),
    "an ordered factor" = with_geometry(f = factor(c("b", "a"), levels = c("b", "a"),
                                                   ordered = TRUE)),
    "text to escape" = with_geometry(s = c("a \"quote\" and \\ back", "tab\tline\n\001\037")),
    "non-ASCII and latin1 text" = with_geometry(s = c("\u00e9t\u00e9 \u4e2d \U0001f600",
                                                      latin1(c(0x63, 0x61, 0x66, 0xe9)))),
    "POSIXct with its time zone" =
      with_geometry(t = posix(c(1.5e9 + 0.25, NA), "Europe/Paris")),
    "POSIXct without a time zone" = with_geometry(t = posix(c(0, 1), NULL)),
    "a Date" = with_geometry(d = as.Date(c("2024-02-29", NA)))
  )
  for (label in names(kept)) {
    table <- kept[[label]]
    back <- read_json_frame(write_compressed_json(table))
    expect_same_values(back[names(back) != "geometry"], unclass(table)[names(table) != "geometry"],
                       label)
  }
  # -0's sign, which identical() does not see.
  back <- read_json_frame(write_compressed_json(kept[["-0 alone"]]))
  expect_identical(1 / back$v, c(-Inf, Inf))

  # A zero-row frame keeps its columns and their types.
  empty <- data.frame(a = integer(), b = character(), d = as.Date(character()),
                      f = factor(character(), levels = c("x", "y")))
  empty$geometry <- wk::wkt(character())
  back <- read_json_frame(write_compressed_json(empty))
  expect_same_values(back[names(back) != "geometry"], unclass(empty)[1:4], "a zero-row frame")

  list_column <- with_geometry(v = 1:2)
  list_column$v <- list(1, 2)
  repeated_levels <- with_geometry(v = 1:2)
  repeated_levels$v <- structure(1:2, levels = c("a", "a"), class = "factor")
  refused <- list(
    list(with_geometry(v = 1:2, v = 3:4), "The column name `v` is given twice"),
    # "b" is no level: an NA code beside the NA level.
    list(with_geometry(v = factor(c("b", "a"), levels = c("a", NA), exclude = NULL)),
         "`v` holds NA values beside an NA level"),
    list(list_column, "The column `v` is of type list"),
    list(repeated_levels, "The column `v` has the level \"a\" twice")
  )
  for (case in refused) expect_refused(write_compressed_json(case[[1]]), case[[2]])
  # NaN and infinities: written as null, with a warning naming the column.
  expect_warning(text <- write_compressed_json(with_geometry(v = c(NaN, -Inf))),
                 "2 in column `v`", class = "wendlepath_warning")
  expect_identical(read_json_frame(text)$v, c(NA_real_, NA_real_))
})

test_that("the reader refuses values that do not fit the recorded type, naming them", {
  answer <- function(columns, ...) {
    paste0('{"geometryType": "point", "columns": {', columns, '}, "features": [',
           paste0("{", c(...), ', "geometry": null}', collapse = ","), "]}")
  }
  refused <- list(
    list(answer('"d": "double"', '"d": 1', '"d": true'), "`d` is recorded as double but holds true in field \"d\" in feature 2"),
    list(answer('"i": "integer"', '"i": false'), "`i` is recorded as integer but holds false in field \"i\" in feature 1"),
    list(answer('"t": "Date"', '"t": 19000', '"t": null', '"t": true'), "`t` is recorded as Date but holds true in field \"t\" in feature 3"),
    list(answer('"f": {"type": "factor", "levels": ["a", "b", "a"]}', '"f": "a"'),
         "`f` is recorded as a factor whose level \"a\" is given twice"),
    list(answer('"f": {"type": "factor", "levels": [null, null]}', '"f": null'),
         "`f` is recorded as a factor whose level \"NA\" is given twice")
  )
  for (case in refused) {
    expect_refused(read_json_frame(case[[1]]), case[[2]], "wendlepath_json_error")
  }
  # A column recorded as double reads integers past 2^53 (and -0) as
  # doubles, without a warning; undeclared, they stay text, with one.
  text <- answer('"d": "double"', '"d": 9007199254740993', '"d": -0', '"d": 1.5e1')
  expect_silent(back <- read_json_frame(text))
  expect_identical(back$d, c(2^53, 0, 15))
  expect_identical(1 / back$d[2], -Inf)
  expect_refused(read_json_frame(answer('"d": "double"', '"d": 9007199254740993', '"d": "1"')),
                 "`d` is recorded as double but holds the text \"", "wendlepath_json_error")
  back <- read_json_frame(answer('"d": "double"', '"d": 1', '"d": -0'))
  expect_identical(1 / back$d, c(1, -Inf))
  expect_identical(read_json_frame(answer("", '"d": 1', '"d": -0'))$d, c(1L, 0L))
  expect_warning(back <- read_json_frame(answer("", '"d": 9007199254740993')),
                 "kept as text in column `d`", class = "wendlepath_warning")
  expect_identical(back$d, "9007199254740993")
  # A factor's null level is its NA level.
  back <- read_json_frame(answer('"f": {"type": "factor", "levels": ["a", null]}',
                                 '"f": null', '"f": "a"'))
  expect_identical(back$f, factor(c(NA, "a"), levels = c("a", NA), exclude = NULL))
})

test_that("a key the JSON writer would write twice is refused, naming both", {
  lines <- data.frame(name = "a")
  lines$geometry <- wk::wkt("LINESTRING (0 0, 1 1)")
  # Two pointers of one place, or one inside the other, in the layout.
  layouts <- list(
    list(list(attributes = "/part_id"),
         "The layout's `attributes` (\"/part_id\") is its `part_id` (\"/part_id\")"),
    list(list(attributes = "/shape", geometry = "/shape"),
         "The layout's `attributes` (\"/shape\") is its `geometry` (\"/shape\")"),
    list(list(features = "/crs"), "The layout's `crs` (\"/crs\") is its `features` (\"/crs\")"),
    list(list(features = "/columns/x"),
         "The layout's `features` (\"/columns/x\") is inside its `columns` (\"/columns\")"),
    list(list(geometry = "/ring_id"),
         "The layout's `ring_id` (\"/ring_id\") is its `geometry` (\"/ring_id\")")
  )
  for (case in layouts) expect_refused(do.call(compressed_json_layout, case[[1]]), case[[2]])
  # A column named as a member of the layout beside the attributes.
  columns <- list(
    list(cbind(lines, part_id = 1), compressed_json_layout(),
         "The attribute column `part_id` would clash with the layout's `part_id`"),
    list(cbind(lines, shape = 1),
         compressed_json_layout(geometry = "/properties/shape", attributes = "/properties",
                                part_id = "/properties/part_id", ring_id = "/properties/ring_id"),
         "The attribute column `shape` would clash with the layout's `geometry`")
  )
  for (case in columns) {
    expect_refused(write_compressed_json(case[[1]], layout = case[[2]]), case[[3]])
  }
  # Nested, a column may share a name with the geometry's ids.
  nested <- cbind(lines, part_id = 7)
  layout <- compressed_json_layout(attributes = "/properties")
  back <- read_compressed_json(write_compressed_json(nested, layout = layout),
                               layout = layout, as = "data.frame")
  expect_identical(back$part_id, 7)
})

test_that("the geometry column's name comes back from both writers", {
  needs_suggested("sf")
  table <- data.frame(name = c("a", "b"))
  table$geom <- sf::st_sfc(sf::st_point(c(1, 2)), sf::st_point(c(3, 4)))
  table <- sf::st_as_sf(table, sf_column_name = "geom")
  back <- read_compressed_json(write_compressed_json(table, scale = 10))
  expect_identical(names(back), c("name", "geom"))
  expect_identical(attr(back, "sf_column"), "geom")
  # In another layout too: the envelope's columns record it.
  layout <- compressed_json_layout(features = "/data/items", geometry = "/shape/text",
                                   attributes = "/props", part_id = "/shape/part",
                                   ring_id = "/shape/ring", columns = "/meta/columns")
  text <- write_compressed_json(table, scale = 10, layout = layout)
  expect_match(text, '"meta":{"columns":{"name":"character","geom":"geometry"}}', fixed = TRUE)
  back <- read_compressed_json(text, layout = layout)
  expect_identical(names(back), c("name", "geom"))
  expect_identical(attr(back, "sf_column"), "geom")
  back <- read_compressed_features(write_compressed_features(table, scale = 10))
  expect_identical(names(back), c("name", "geom"))
  expect_identical(attr(back, "sf_column"), "geom")
  twice <- table
  names(twice)[1] <- "geom"
  expect_refused(write_compressed_features(twice), "The column name `geom` is given twice")
  twice <- data.frame(a = 1, a = 2, check.names = FALSE)
  twice$geometry <- wk::wkt("POINT (1 2)")
  expect_refused(write_compressed_features(twice), "The column name `a` is given twice")
})

# Random frames: every column type, a few rows (none at times), geometries
# of one type per frame in every dimension, with null and empty features,
# as wk text or as an sfc (its nulls sf's empty geometry collections), at a
# scale drawn for the frame; at times one feature the writers must refuse.
random_frames <- function(count) {
  text_pool <- c("plain", "a \"quote\"", "back \\ slash", "tab\there\nnew line", "\001\037",
                 "\u00e9t\u00e9", "\u4e2d\u6587", "\U0001f600", "", latin1(c(0x63, 0x61, 0x66, 0xe9)))
  double_pool <- c(-0, 0, 2^53, 2^53 + 2, -2^60, 1e300, 5e-324, .Machine$double.xmax,
                   -.Machine$double.xmax, 0.1, 1 / 3, 1e15, 123456789.125)
  zones <- list(NULL, "", "UTC", "Europe/Paris", "America/New_York")
  with_na <- function(values) {
    values[stats::runif(length(values)) < 0.2] <- NA
    values
  }
  column <- function(kind, n) {
    switch(kind,
      logical = with_na(stats::runif(n) < 0.5),
      integer = with_na(sample(c(-.Machine$integer.max, .Machine$integer.max, -1L, 0L, 7L),
                               n, replace = TRUE)),
      double = with_na(ifelse(stats::runif(n) < 0.5, sample(double_pool, n, replace = TRUE),
                              stats::rnorm(n) * 10^sample(-5:20, n, replace = TRUE))),
      character = with_na(sample(text_pool, n, replace = TRUE)),
      factor = {
        levels <- sample(unique(text_pool[Encoding(text_pool) != "latin1"]), 3)
        if (stats::runif(1) < 0.3) {
          levels <- c(levels, NA)  # an NA level, and so no NA value
          factor(sample(levels, n, replace = TRUE), levels = levels, exclude = NULL,
                 ordered = stats::runif(1) < 0.5)
        } else {
          factor(with_na(sample(levels, n, replace = TRUE)), levels = levels,
                 ordered = stats::runif(1) < 0.5)
        }
      },
      Date = structure(with_na(as.double(sample(-1000:30000, n, replace = TRUE))), class = "Date"),
      POSIXct = {
        values <- structure(with_na(round(stats::runif(n, -1e9, 4e9), 3)),
                            class = c("POSIXct", "POSIXt"))
        zone <- zones[[sample(length(zones), 1)]]
        if (!is.null(zone)) attr(values, "tzone") <- zone
        values
      }
    )
  }
  kinds <- c("logical", "integer", "double", "character", "factor", "Date", "POSIXct")
  lapply(seq_len(count), function(i) {
    n <- sample(0:5, 1)
    chosen <- sample(kinds, sample(1:5, 1))
    table <- stats::setNames(lapply(chosen, column, n = n), paste0(chosen, "_", seq_along(chosen)))
    table <- structure(table, row.names = .set_row_names(n), class = "data.frame")
    drawn <- random_geometries(n, sample(c(1, 10, 100, 1e4), 1))
    table$geometry <- drawn$geometry
    structure(table, drawn = drawn[names(drawn) != "geometry"])
  })
}

# Geometries of one type, for a `scale` (coordinates drawn on a finer grid,
# so that writing rounds them, but no points that rounding merges), some
# null and some empty; as wk text (`expected`, with NA for a null) and as
# the writers are given them (`geometry`): that text or an sfc of it. A
# multipoint with an empty point is `refused`, the index of that feature.
random_geometries <- function(n, scale) {
  type <- sample(c("POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING",
                   "MULTIPOLYGON"), 1)
  dimension <- sample(c("", " Z", " M", " ZM"), 1)
  values <- 2 + nchar(trimws(dimension))
  step <- 10 / scale
  point <- function(x, y) {
    extra <- round(stats::runif(values - 2, -50, 50), 3)
    paste(c(x + stats::runif(1, 0, 0.4 / scale), y, extra), collapse = " ")
  }
  run <- function(points, ring = FALSE) {
    x <- sample(0:500, points) * step
    y <- sample(0:500, points) * step
    texts <- mapply(point, x, y)
    if (ring) texts <- c(texts, texts[1])
    paste0("(", paste(texts, collapse = ", "), ")")
  }
  one <- function() {
    switch(type,
      POINT = run(1),
      LINESTRING = run(sample(2:4, 1)),
      POLYGON = paste0("(", run(3, ring = TRUE), ")"),
      MULTIPOINT = paste0("(", paste(replicate(sample(1:3, 1), run(1)), collapse = ", "), ")"),
      MULTILINESTRING = paste0("(", paste(replicate(sample(1:3, 1), run(2)), collapse = ", "), ")"),
      MULTIPOLYGON = paste0("(", paste(replicate(sample(1:2, 1), paste0("(", run(3, TRUE), ")")),
                                       collapse = ", "), ")")
    )
  }
  texts <- vapply(seq_len(n), function(i) {
    draw <- stats::runif(1)
    if (draw < 0.1) return(NA_character_)
    if (draw < 0.2) return(paste0(type, dimension, " EMPTY"))
    paste0(type, dimension, " ", one())
  }, "")
  expected <- wk::wkt(texts, crs = "EPSG:4326")
  as_sfc <- stats::runif(1) < 0.5
  refused <- NA_integer_
  if (type == "MULTIPOINT" && n > 0 && stats::runif(1) < 0.5) {
    refused <- sample(n, 1)
    texts[refused] <- paste0(type, dimension, " (", run(1), ", EMPTY)")
  }
  geometry <- wk::wkt(texts, crs = "EPSG:4326")
  if (as_sfc) {
    features <- lapply(seq_len(n), function(i) {
      if (is.na(texts[i])) return(sf::st_geometrycollection())
      sf::st_as_sfc(texts[i])[[1]]
    })
    if (!is.na(refused)) {
      # sf's empty point of a multipoint: a row of NaN.
      points <- unclass(features[[refused]])
      features[[refused]] <- structure(rbind(points, NaN), class = class(features[[refused]]))
    }
    geometry <- sf::st_sfc(features, crs = "EPSG:4326")
  }
  list(geometry = geometry, expected = expected, scale = scale, refused = refused,
       single_strings = type %in% c("POINT", "LINESTRING", "POLYGON", "MULTIPOINT"))
}

test_that("random frames come back through every route", {
  needs_suggested("sf")
  set.seed(20261218)
  frames <- random_frames(60)
  for (i in seq_along(frames)) {
    table <- frames[[i]]
    drawn <- attr(table, "drawn")
    attr(table, "drawn") <- NULL
    geometry <- table$geometry
    expected <- drawn$expected
    scale <- drawn$scale
    attributes <- unclass(table)[names(table) != "geometry"]
    label <- paste0("frame ", i, " (", paste(names(table), collapse = ", "), ", ",
                    nrow(table), " rows, ", class(geometry)[1], ", scale ", scale, ")")
    routes <- list(
      read_compressed_json = function() read_json_frame(write_compressed_json(table, scale = scale)),
      read_compressed_features = function() {
        read_compressed_features(write_compressed_features(table, scale = scale))
      },
      "st_as_sfc(as_compressed_features())" = function() {
        sf::st_as_sfc(as_compressed_features(geometry, scale = scale))
      },
      "st_as_sfc(as_compressed_geometry())" = function() {
        sf::st_as_sfc(as_compressed_geometry(geometry, scale = scale))
      }
    )
    if (!drawn$single_strings) routes[[4]] <- NULL

    if (!is.na(drawn$refused)) {
      # Every route refuses the multipoint with an empty point, alike.
      for (route in names(routes)) {
        error <- tryCatch(routes[[route]](), wendlepath_error = function(e) e)
        expect(inherits(error, "wendlepath_error") && identical(
          conditionMessage(error),
          paste0("is a multipoint with an empty point, which a compressed geometry cannot hold ",
                 "in element ", drawn$refused)
        ), paste0(route, ": ", label, ": not refused naming the feature"))
      }
      next
    }

    back <- routes$read_compressed_json()
    expect_same_values(unclass(back)[names(back) != "geometry"], attributes,
                       paste("read_compressed_json:", label))
    difference <- geometry_difference(expected, back$geometry, scale)
    expect(is.null(difference), paste0("read_compressed_json: ", label, ": ", difference))
    expect_identical(wk::wk_crs(back$geometry), "EPSG:4326")

    back <- routes$read_compressed_features()
    expect_same_values(unclass(sf::st_drop_geometry(back)), attributes,
                       paste("read_compressed_features:", label))
    difference <- geometry_difference(expected, sf::st_geometry(back), scale,
                                      nulls_as_empty = TRUE)
    expect(is.null(difference), paste0("read_compressed_features: ", label, ": ", difference))

    for (route in names(routes)[-(1:2)]) {
      sfc <- routes[[route]]()
      difference <- geometry_difference(expected, sfc, scale, nulls_as_empty = TRUE)
      expect(is.null(difference), paste0(route, ": ", label, ": ", difference))
      expect_true(sf::st_crs(sfc) == sf::st_crs("EPSG:4326"), label = label)
    }
  }
})
