# What each reading reports: the lenient one (strict = FALSE) only what
# decoding refuses, the strict one everything a writer would not produce.
problem_cases <- list(
  # text, lenient, strict
  list("+a+1+2\n", NA, "a byte outside the digit alphabet at byte 7"),
  list("+a+1+2\r", NA, "a byte outside the digit alphabet at byte 7"),
  list("+a +1 +2", NA, "a byte outside the digit alphabet at byte 3"),
  list("+a,+1,+2", NA, "a byte outside the digit alphabet at byte 3"),
  list("+a+1+\u00e9", NA, "a byte outside the digit alphabet at byte 6"),
  list("+a+1+z", NA, "a byte outside the digit alphabet at byte 6"),
  list("\n+a+1+2", NA, "text before the first sign at byte 1"),
  list("NA", NA, "text before the first sign at byte 1"),  # the text, not NA
  list("+a+1--2", NA, "a sign with no digits at byte 5"),
  list("+a+1+2+", NA, "a sign with no digits at byte 7"),
  list("+a+1+4000000", NA, "a token too large for 32 bits at byte 5"),
  list("+a+1+2+3", NA, "an unpaired coordinate token at byte 7"),
  list("-0+1+2", NA, "a zero scale factor at byte 1"),
  list("-a+1+2", NA, "a negative scale factor at byte 1"),
  list("+a+1+2|+b+3", NA, "a bar in a plain string at byte 7"),
  list("+0-1+0+a+1+2", NA, "a header separator other than '+' at byte 3"),
  list("+0+1+1|+a", NA, "an empty section, with no scale factor, after byte 6"),
  list("+0+1+0+a+1+2|+a+3", NA, "a section that the flags leave unread at byte 13"),
  list("+0+1+2+a+1+2|+a+3|+a+4", NA, "a section that the flags leave unread at byte 13"),
  list("+0+1+1+a+1+2", NA, "a missing extra section after byte 12"),
  list("+0+1+3+a+1+2|+a+3", NA, "a missing extra section after byte 17"),
  list("+0+1+1+a+1+2|+a", NA, "fewer values than points in the section ending after byte 15"),
  list("+0+1+1+a+1+2|+a+3+4", NA, "a value beyond the last point at byte 18"),
  list("+0+1", "an extended header shorter than six bytes at byte 1",
       "an extended header shorter than six bytes at byte 1"),
  list("+0+2+1+a+1+2", "a version other than 1 at byte 4", "a version other than 1 at byte 4"),
  list("+0-1+9+a+1+2", "a flags byte outside 0 to 3 at byte 6",
       "a flags byte outside 0 to 3 at byte 6")
)

test_that("each problem is reported in the reading that refuses it", {
  texts <- vapply(problem_cases, `[[`, "", 1)
  lenient <- vapply(problem_cases, function(case) as.character(case[[2]]), "")
  strict <- vapply(problem_cases, `[[`, "", 3)
  names(texts) <- texts
  expect_identical(compressed_geometry_problems(texts, strict = FALSE),
                   stats::setNames(lenient, texts))
  expect_identical(compressed_geometry_problems(texts), stats::setNames(strict, texts))
  # Each element on its own reports what it reports among the others.
  for (i in seq_along(texts)) {
    expect_identical(unname(compressed_geometry_problems(texts[[i]])), strict[[i]])
  }
})

test_that("what writers produce has no problem", {
  fine <- c(
    "", NA, "+a", "+a+1+2-3+4", "+1+1vvvvvv-2000000", "+A+01-0+V+1",
    "+0+1+0+a+1+2", "+0+1+1+a+1+2|+a+5", "+0+1+2+a+1+2|+a+5",
    "+0+1+3+a+1+2+3+4|+a+5+6|+b+7-8", "+0+1+1+a|+b"
  )
  expect_identical(compressed_geometry_problems(fine), rep(NA_character_, length(fine)))

  # Every string the encoder writes: the sample data, every width and flags,
  # matrices of no row, extreme and random values.
  sample <- read.csv(system.file("extdata", "countries.csv", package = "wendlepath"))
  set.seed(9)
  walk <- function(rows, columns) {
    matrix(cumsum(stats::runif(rows * columns, -1, 1)), rows, columns)
  }
  geometries <- list(
    NULL, walk(0, 2), walk(0, 3), walk(0, 4), walk(1, 2), walk(500, 2), walk(300, 3),
    walk(300, 4), rbind(c(-2147.483648, 2147.483647), c(2147.483647, -2147.483648))
  )
  encoded <- c(
    sample$geometry,
    encode_compressed_geometry(geometries, scale = 1e6, value_scale = c(10, 1000)),
    encode_compressed_geometry(geometries[c(3, 7)], scale = 1, flags = 2)
  )
  expect_identical(compressed_geometry_problems(encoded), rep(NA_character_, length(encoded)))
  encoded <- c(encoded, NA)
  expect_identical(
    decode_leniently(encoded, strict = TRUE), decode_leniently(encoded)
  )
})

test_that("errors name the first, a middle or the last element of a long vector", {
  x <- rep(c("+a+1+2", "+0+1+3+a+1+2|+a+1|+a+2", "", NA), length.out = 1e4)
  for (bad_at in c(1, 5432, 1e4)) {
    for (named in c(FALSE, TRUE)) {
      y <- x
      y[bad_at] <- "+0+1+9+1+2"
      names(y) <- if (named) paste0("road_", seq_along(y))
      label <- if (named) sprintf("element %d ('road_%d')", bad_at, bad_at) else
        sprintf("element %d", bad_at)

      error <- expect_error(decode_leniently(y), class = "wendlepath_error")
      expect_identical(conditionMessage(error),
                       paste("Compressed geometry: Invalid flags in", label))
      expect_identical(error$index, bad_at)
      expect_s3_class(error, c("wendlepath_error", "error", "condition"), exact = TRUE)

      # Strict: a text that decodes but has a problem, after the same one.
      y[bad_at] <- "+a+1+2\n"
      error <- expect_error(decode_leniently(y, strict = TRUE),
                            class = "wendlepath_error")
      expect_identical(conditionMessage(error), paste(
        "Compressed geometry: a byte outside the digit alphabet at byte 7 in", label
      ))
      expect_identical(error$index, bad_at)
      expect_length(decode_leniently(y), 1e4)
    }
  }
})

test_that("the first element with a problem is the one named", {
  x <- c(a = "+a+1+2", b = "+a+1+2+3", c = "+0+2+1", d = "+0+1+9")
  expect_error(decode_leniently(x),
               "^Compressed geometry: Unexpected version in element 3 \\('c'\\)$")
  # In strict mode the strict problem of b comes first.
  expect_error(decode_leniently(x, strict = TRUE),
               "^Compressed geometry: an unpaired coordinate token at byte 7 in element 2 \\('b'\\)$")
  expect_error(decode_leniently(c("+a+1+2", "+0+1+")),
               "^Invalid compressed geometry format in element 2$")
  # What decoding refuses keeps its message in the strict reading.
  expect_error(decode_leniently(x[c(1, 3)], strict = TRUE),
               "^Compressed geometry: Unexpected version in element 2 \\('c'\\)$")
  # An empty name is no name.
  expect_error(decode_leniently(c(a = "+a+1+2", "+0+1+9")),
               "^Compressed geometry: Invalid flags in element 2$")
})
