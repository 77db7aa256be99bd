# encode_compressed_geometry(), checking that the reader finds no problem
# in any string it returns.
encode <- function(...) {
  strings <- encode_compressed_geometry(...)
  expect_true(all(is.na(compressed_geometry_problems(strings))),
              label = "no problem in written text")
  strings
}

# The largest double below one half, 0.49999999999999994, made by arithmetic:
# R parses literals through long double, which valgrind rounds differently.
below_half <- 0.5 - 2^-54

test_that("geometries encode to their known strings", {
  cases <- list(
    list(list(mat(0.1, 0.2, 0.4, 0.6)), list(scale = 10), "+a+1+2+3+4"),
    list(list(mat(-0.5, -0.5, 0.5, 0.5)), list(scale = 2), "+2-1-1+2+2"),
    list(list(matrix(1:4, 2)), list(scale = 1), "+1+1+3+1+1"),  # integer matrix
    list(list(mat(0, 31, 32, 63)), list(scale = 1), "+1+0+v+10+10"),
    list(list(mat(1.5, 2, 2, 2)), list(scale = 1e6), "+ugi0+1dor0+1t140+f890+0"),
    list(list(mat(1, -1)), list(scale = 2^31 - 1), "+1vvvvvv+1vvvvvv-1vvvvvv"),
    # Halves round away from zero; the largest double below one half does not.
    list(list(mat(0.5, -0.5, 2.5, -2.5)), list(scale = 1), "+1+1-1+2-2"),
    list(list(mat(below_half, -below_half)), list(scale = 1),
         "+1+0+0"),
    list(list(mat(0.25, -0.25)), list(scale = 10), "+a+3-3"),
    # The ends of the 32-bit range, and steps between them that wrap.
    list(list(mat(-2^31, 2^31 - 1, 2^31 - 1, -2^31)), list(scale = 1),
         "+1-2000000+1vvvvvv-1+1"),
    list(list(mat(2^31 - 0.5 - 2^-22, -2^31 - 0.5 + 2^-21)), list(scale = 1),
         "+1+1vvvvvv-2000000"),
    # Extended format: header, coordinates, one section per extra column.
    list(list(mat(2, 3, 2, ncol = 3)), list(scale = 1, value_scale = 2),
         "+0+1+1+1+2+3|+2+4"),
    list(list(mat(2, 3, 2, ncol = 3)), list(scale = 1, value_scale = 2, flags = 2),
         "+0+1+2+1+2+3|+2+4"),
    list(list(mat(2, 3, 2, 2, 6, 8, 5, 4, ncol = 4)),
         list(scale = 1, value_scale = c(2, 4)), "+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8"),
    list(list(mat(2, 3, 2, 2, ncol = 4)), list(scale = 1, value_scale = 2, flags = 2),
         "+0+1+3+1+2+3|+2+4|+2+4"),  # flags only concern 3 columns
    # Empty geometries, and names carried over.
    list(list(NULL), list(scale = 1), ""),
    list(list(), list(scale = 1), character(0)),
    list(list(a = mat(numeric(0)), b = NULL, c = mat(numeric(0), ncol = 3),
              mat(numeric(0), ncol = 4)), list(scale = 32, value_scale = 1),
         c(a = "+10", b = "", c = "+0+1+1+10|+1", "+0+1+3+10|+1|+1"))
  )
  for (case in cases) {
    expect_identical(do.call(encode, c(list(case[[1]]), case[[2]])), case[[3]],
                     label = deparse(case[[3]]))
  }
})

test_that("without a scale, each dimension takes the finest power of ten that fits", {
  utm <- mat(387344.671, 4182456.123, 388221.052, 4183710.981)
  largest <- (2^31 - 1) / 1e6  # 1e6 units below the 32-bit limit
  cases <- list(
    list("degrees", list(mat(-122.41942, 37.77493)), list(), c(1e6, 1e6, 1e6)),
    list("UTM metres", list(utm, NULL), list(), c(100, 1e6, 1e6)),
    list("one vector, one scale", list(mat(1, 2), mat(30000, 0)), list(), c(1e4, 1e6, 1e6)),
    list("the 32-bit edge", list(mat(largest, -largest - 1e-6)), list(), c(1e6, 1e6, 1e6)),
    list("past the edge", list(mat(largest + 1e-6, 0)), list(), c(1e5, 1e6, 1e6)),
    list("integers", list(matrix(c(3000000L, -7L), 1)), list(), c(100, 1e6, 1e6)),
    list("z and m apart", list(mat(1, 2, 5e6, 0.5, ncol = 4)), list(), c(1e6, 100, 1e6)),
    list("m alone, flags 2", list(mat(1, 2, 5e6, ncol = 3)), list(flags = 2), c(1e6, 1e6, 100)),
    list("value_scale given", list(cbind(utm, 1)), list(value_scale = 10), c(100, 10, 10)),
    list("scale given", list(cbind(utm / 1e4, 5e6)), list(scale = 10, value_scale = NULL),
         c(10, 100, 1e6)),
    list("empty", list(), list(), c(1e6, 1e6, 1e6))
  )
  for (case in cases) {
    x <- case[[2]]
    strings <- do.call(encode, c(list(x), case[[3]]))
    expect_identical(attr(strings, "scale"), c(xy = case[[4]][1], z = case[[4]][2],
                                               m = case[[4]][3]), label = case[[1]])
    # What was written reads back within half a unit of the scale chosen.
    decoded <- decode_compressed_geometry(strings)
    for (i in seq_along(x)) {
      if (is.null(x[[i]])) next
      by_column <- case[[4]][c(1, 1, 2, 3)]
      if (ncol(x[[i]]) == 3 && identical(case[[3]]$flags, 2)) by_column <- by_column[-3]
      error <- abs(decoded[[i]] - x[[i]]) *
        rep(by_column[seq_len(ncol(x[[i]]))], each = nrow(x[[i]]))
      expect_true(all(error <= 0.5), label = case[[1]])
    }
  }
  # A scale given is used as given; with both given, no attribute is added.
  expect_error(encode(list(utm), scale = 1e6), "does not fit a signed 32-bit integer")
  expect_null(attributes(encode(list(utm), scale = 100)))
  # Nothing fits even at scale 1: the value is named at scale 1.
  expect_error(encode(list(mat(3e9, 0))),
               "column 1 \\(3000000000\\) times its scale \\(1\\) does not fit.* in element 1$")
})

test_that("empty geometries decode back to their shape", {
  x <- list(a = NULL, b = mat(numeric(0)), c = mat(numeric(0), ncol = 3),
            d = mat(numeric(0), ncol = 4))
  expect_identical(decode_compressed_geometry(encode(x)), x)
  expect_identical(decode_compressed_geometry(encode(x[3], flags = 2)), x[3])
})

test_that("rounding is to the nearest integer, halves away from zero", {
  v <- c(0, -0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, below_half, -below_half,
         1 - 2^-53, 2^31 - 0.5 - 2^-22, -2^31 - 0.5 + 2^-21)
  decoded <- decode_compressed_geometry(encode(list(cbind(v, 0)), scale = 1))[[1]]
  expect_identical(decoded[, 1], c(0, 0, 1, -1, 2, -2, 3, -3, 0, 0, 1, 2^31 - 1, -2^31))
})

# Whole numbers of scale units spread over the whole signed 32-bit range:
# small ones, any, and those at either end.
random_units <- function(n) {
  kind <- sample(4, n, replace = TRUE)
  units <- numeric(n)
  units[kind == 1] <- sample(-2000:2000, sum(kind == 1), replace = TRUE)
  units[kind == 2] <- floor(runif(sum(kind == 2), -2^31, 2^31))
  units[kind == 3] <- -2^31 + sample(0:2, sum(kind == 3), replace = TRUE)
  units[kind == 4] <- 2^31 - 1 - sample(0:2, sum(kind == 4), replace = TRUE)
  units
}

test_that("random geometries round-trip within half a unit of their scale", {
  set.seed(20261216)
  scales <- c(1, 2, 10, 1000, 1e6, 1e7, 2^31 - 1, sample(2^31 - 1, 5))
  token <- "(\\+0|[+-][1-9a-v][0-9a-v]{0,6})"
  well_formed <- sprintf("^(\\+0\\+1\\+[123])?%s+(\\|%s+){0,2}$", token, token)
  for (scale in scales) {
    value_scale <- sample(scales, sample(2, 1))
    flags <- sample(list(NULL, 1, 2), 1)[[1]]
    widths <- sample(2:4, 40, replace = TRUE)
    rows <- sample(c(0:3, 50, 500), 40, replace = TRUE)
    # value_scale is c(z, m): a third column written as the last section
    # (flags 2) is m.
    m_scale <- value_scale[length(value_scale)]
    column_scales <- lapply(widths, function(w) {
      z_or_m <- if (w == 3 && identical(flags, 2)) m_scale else value_scale[1]
      c(scale, scale, z_or_m, m_scale)[seq_len(w)]
    })
    units <- Map(function(n, w) matrix(random_units(n * w), n, w), rows, widths)
    # Offsets short of a half unit either way still round to the same units.
    values <- Map(function(u, s) {
      t((t(u) + runif(length(u), -0.49, 0.49)) / s)
    }, units, column_scales)
    names(values) <- sprintf("g%d", seq_along(values))

    encoded <- encode(values, scale = scale, value_scale = value_scale, flags = flags)
    expect_named(encoded, names(values))
    expect_true(all(grepl(well_formed, encoded)), label = "token format")
    decoded <- decode_compressed_geometry(encoded)
    expected <- setNames(Map(function(u, s) t(t(u) / s), units, column_scales), names(values))
    expect_identical(decoded, expected)
    within_half_unit <- Map(function(d, v, s) all(abs(t(d - v)) <= 0.5 / s * (1 + 1e-6)),
                            decoded, values, column_scales)
    expect_true(all(unlist(within_half_unit)), label = "every value within 0.5 / scale")
  }
})

test_that("re-encoding decoded strings gives the same strings", {
  set.seed(7)
  x <- lapply(1:30, function(i) {
    matrix(runif(2 * i, -180, 180), ncol = 2)
  })
  encoded <- encode(x, scale = 1e7)
  expect_identical(encode(decode_compressed_geometry(encoded), scale = 1e7), encoded)
})

test_that("invalid input is refused with an error naming the element", {
  too_big <- 2^31 - 0.5
  cases <- list(
    list("not a list", list(x = "+1+2+3"), "`x` must be a list .*class 'character'"),
    list("NULL x", list(x = NULL), "`x` must be a list"),
    list("a matrix as x", list(x = mat(1, 2)), "`x` must be a list .*double matrix"),
    list("vector", list(x = list(mat(1, 2), c(1, 2))),
         "must be NULL or a numeric matrix, not .*'numeric'.* in element 2"),
    list("character matrix", list(x = list(a = NULL, b = matrix("1", 1, 2))),
         "must be NULL or a numeric matrix, not a character matrix.* in element 2 \\('b'\\)"),
    list("logical matrix", list(x = list(matrix(TRUE, 1, 2))), "logical matrix"),
    list("data frame", list(x = list(data.frame(x = 1, y = 2))), "class 'data.frame'"),
    list("1 column", list(x = list(mat(1, ncol = 1))), "has 1 column;.* in element 1"),
    list("5 columns", list(x = list(b = mat(1:5, ncol = 5))),
         "has 5 columns; a geometry has 2 to 4.* in element 1 \\('b'\\)"),
    list("NA", list(x = list(mat(1, 2, 3, NA))),
         "the value at row 2, column 2 is NA in element 1$"),
    list("integer NA", list(x = list(matrix(c(1L, NA), 1))), "column 2 is NA in element 1$"),
    list("NaN", list(x = list(mat(1, 2), z = mat(1, 2, NaN, 4, ncol = 4))),
         "the value at row 1, column 3 is NaN in element 2 \\('z'\\)$"),
    list("infinite", list(x = list(mat(-Inf, 1))), "column 1 is infinite in element 1$"),
    list("above 32 bits", list(x = list(mat(0, too_big)), scale = 1),
         "the value at row 1, column 2 \\(2147483647.5\\) times its scale \\(1\\) does not fit a signed 32-bit integer in element 1$"),
    list("below 32 bits", list(x = list(mat(0, 0, -too_big - 1, 0)), scale = 1),
         "row 2, column 1 .* does not fit"),
    list("above 32 bits at scale", list(x = list(mat(2148, 0)), scale = 1e6),
         "\\(2148\\) times its scale \\(1000000\\) does not fit"),
    list("huge value", list(x = list(mat(0, 1e308))), "column 2 .* does not fit"),
    list("value column", list(x = list(mat(0, 0, 3, ncol = 3)), value_scale = 2^30),
         "column 3 \\(3\\) times its scale \\(1073741824\\) does not fit"),
    list("fourth column", list(x = list(mat(0, 0, 3, 3, ncol = 4)), value_scale = c(1, 2^30)),
         "column 4 .* does not fit"),
    list("scale 0", list(x = list(), scale = 0),
         "^`scale` must be a whole number from 1 to 2147483647$"),
    list("fractional scale", list(x = list(), scale = 1.5), "`scale` must be a whole"),
    list("scale 2^31", list(x = list(), scale = 2^31), "`scale` must be a whole"),
    list("negative scale", list(x = list(), scale = -10), "`scale` must be a whole"),
    list("NA scale", list(x = list(), scale = NA), "`scale` must be a whole"),
    list("text scale", list(x = list(), scale = "10"), "`scale` must be a whole"),
    list("two scales", list(x = list(), scale = c(10, 10)), "`scale` must be a whole"),
    list("value scale 0", list(x = list(), value_scale = 0),
         "^`value_scale` must be one or two whole numbers from 1 to 2147483647$"),
    list("three value scales", list(x = list(), value_scale = c(1, 2, 3)),
         "`value_scale` must be one or two"),
    list("flags 3", list(x = list(), flags = 3), "^`flags` must be NULL, 1 or 2$"),
    list("flags 0", list(x = list(), flags = 0), "`flags` must be NULL, 1 or 2"),
    list("flags NA", list(x = list(), flags = NA), "`flags` must be NULL, 1 or 2"),
    list("text flags", list(x = list(), flags = "2"), "`flags` must be NULL, 1 or 2")
  )
  for (case in cases) {
    expect_error(do.call(encode, case[[2]]), case[[3]], label = case[[1]])
  }
})

test_that("the first invalid value is reported, across elements", {
  x <- list(a = mat(1, 2), b = mat(1, 2, 3, Inf), c = mat(NA, 1))
  error <- expect_error(encode(x), "the value at row 2, column 2 is infinite in element 2 \\('b'\\)$",
                        class = "wendlepath_error")
  expect_equal(error$index, 2)
  # Within an element, column by column: row 2 of x before row 1 of y.
  expect_error(encode(list(mat(0, 1e10, 1e10, 0)), scale = 1), "row 2, column 1")
  error <- expect_error(encode(list(NULL, NULL, "text")), "must be NULL.* in element 3",
                        class = "wendlepath_error")
  expect_equal(error$index, 3)
})

test_that("the sample outlines decode and encode back to the same strings", {
  path <- system.file("extdata", "countries.csv", package = "wendlepath")
  sample <- read.csv(path)
  rings <- decode_compressed_geometry(sample$geometry)
  expect_identical(encode(rings, scale = 1e5, value_scale = 1000), sample$geometry)

  expect_length(rings, 25)
  expect_identical(sum(vapply(rings, nrow, 0L)), 2039L)
  expect_true(all(vapply(rings, function(r) {
    n <- nrow(r)
    ncol(r) == 3 && all(r[1, 1:2] == r[n, 1:2]) &&  # closed rings
      r[1, 3] == 0 && all(diff(r[, 3]) >= 0)       # distance along the ring
  }, NA)))
})
