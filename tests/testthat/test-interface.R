test_that("the result is a list parallel to the input", {
  x <- c("+1+2+3", "", NA, "+0+1+1+1+2+3|+2+4", "abc")
  out <- decode_leniently(x)
  expect_type(out, "list")
  expect_length(out, 5)
  expect_identical(out[[1]], mat(2, 3))
  expect_null(out[[2]])
  expect_null(out[[3]])
  expect_identical(out[[4]], mat(2, 3, 2, ncol = 3))
  expect_null(out[[5]])
  expect_identical(decode_leniently(character(0)), list())
})

test_that("names are carried by the R function, not by the routine", {
  x <- c(a = "+1+2+3", b = "")
  expect_named(decode_leniently(x), c("a", "b"))
  expect_null(names(.Call(wendlepath:::decode_compressed_geometry_, x)))
  expect_null(attributes(.Call(wendlepath:::decode_compressed_geometry_, x)))
  expect_null(dimnames(decode_leniently(x)[[1]]))
})

test_that("anything but a character vector is refused, naming `x`", {
  not_character <- list(
    NULL, 1, 1L, TRUE, list("+1+2+3"), as.raw(1), 1i, quote(x), function() 1, matrix(1)
  )
  for (arg in not_character) {
    expect_error(decode_leniently(arg), "`x` must be a character vector, not ",
                 fixed = TRUE, class = "wendlepath_error")
    expect_error(compressed_geometry_problems(arg), "`x` must be a character vector, not ",
                 fixed = TRUE, class = "wendlepath_error")
  }
  # The registered routine keeps its own message.
  expect_error(.Call(wendlepath:::decode_compressed_geometry_, 1),
               "geometry must be a character vector", fixed = TRUE)
})

test_that("a factor is read as its labels, keeping its names", {
  x <- factor(c(a = "+a+1+2", b = "+a+1+2\n", c = "+a+1+2"))
  expect_identical(decode_leniently(x), decode_leniently(
    c(a = "+a+1+2", b = "+a+1+2\n", c = "+a+1+2")
  ))
  expect_identical(compressed_geometry_problems(x),
                   c(a = NA, b = "a byte outside the digit alphabet at byte 7", c = NA))
})

test_that("`strict` must be TRUE or FALSE", {
  for (strict in list(NA, NULL, "yes", 1, c(TRUE, FALSE), logical(0))) {
    expect_error(decode_leniently("+a+1+2", strict = strict),
                 "`strict` must be TRUE or FALSE", fixed = TRUE, class = "wendlepath_error")
    expect_error(compressed_geometry_problems("+a+1+2", strict = strict),
                 "`strict` must be TRUE or FALSE", fixed = TRUE, class = "wendlepath_error")
  }
})

test_that("an error in any element discards the whole result", {
  x <- c(strrep("+1+2+3", 1000), "+1+2+3", "+0+1+9")
  expect_error(decode_leniently(x), "Compressed geometry: Invalid flags")
})

test_that("the text is read as bytes, never re-encoded", {
  latin1 <- "\xe9+1+2+3\xe9"
  Encoding(latin1) <- "latin1"
  utf8 <- enc2utf8(latin1)
  # A trailing byte that is not a digit still counts as a digit of value 0.
  expect_identical(
    decode_leniently(c(latin1, utf8)),
    list(mat(2, 3 * 32), mat(2, 3 * 32^2))
  )
})

test_that("long inputs decode exactly", {
  # A random walk, encoded here with the format's own rules.
  set.seed(1)
  steps <- matrix(sample(-5000:5000, 20000, replace = TRUE), ncol = 2)
  digits <- c(0:9, letters[1:22])
  to_token <- function(v) {
    vapply(v, function(value) {
      magnitude <- abs(value)
      out <- character(0)
      repeat {
        out <- c(digits[magnitude %% 32 + 1], out)
        magnitude <- magnitude %/% 32
        if (magnitude == 0) break
      }
      paste0(if (value < 0) "-" else "+", paste(out, collapse = ""))
    }, "")
  }
  text <- paste0("+", "v", paste(to_token(t(steps)), collapse = ""))
  expected <- apply(steps, 2, cumsum) / 31
  expect_identical(decode_leniently(text)[[1]], expected)

  many <- rep(c("+1+2+3", "+0+1+3+1+2+3|+2+4"), 5000)
  out <- decode_leniently(many)
  expect_length(out, 10000)
  expect_identical(out[[9999]], mat(2, 3))
  expect_identical(out[[10000]], mat(2, 3, 2, 2, ncol = 4))
})

test_that("matrices of the same shape can be changed one at a time", {
  # Small matrices of one shape share their dim attribute; R must copy it
  # before any change made through one of them.
  out <- decode_leniently(rep("+1+1+2+3+4", 4))
  m <- out[[1]]
  dim(m)[1:2] <- c(4L, 1L)
  expect_identical(dim(m), c(4L, 1L))
  out[[2]][1, 1] <- 0
  dim(out[[3]]) <- NULL
  attr(out[[4]], "dim")[1:2] <- c(1L, 4L)
  expect_identical(out[[1]], mat(1, 2, 4, 6))
  expect_identical(out[[2]], mat(0, 2, 4, 6))
  expect_identical(out[[3]], c(1, 4, 2, 6))
  expect_identical(dim(out[[4]]), c(1L, 4L))
  expect_identical(dim(decode_leniently("+1+1+2+3+4")[[1]]), c(2L, 2L))
})
