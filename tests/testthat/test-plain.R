test_that("plain strings decode to running sums over the scale factor", {
  expect_decodes(list(
    "+1+2+3"        = mat(2, 3),
    "+1+2+3+4"      = mat(2, 3),             # unpaired last token ignored
    "+a+1+2+3+4"    = mat(0.1, 0.2, 0.4, 0.6),
    "+2-1-1+2+2"    = mat(-0.5, -0.5, 0.5, 0.5),
    "+1+2+3|+5+5"   = mat(2, 3),             # later sections ignored
    " +1+2+3"       = mat(2, 3),             # text before the first sign
    "x+1-2++3-"     = mat(-2, 3),            # sign runs and a trailing sign
    "+1+-1-+1"      = mat(-1, 1),            # only the last sign of a run counts
    "+1+1 +3"       = mat(32, 3),            # other bytes are digits of value 0
    "+1+1w+z1"      = mat(32, 1),
    "+1+A+V"        = mat(10, 31),           # upper-case digits
    "+1+10+v"       = mat(32, 31),
    "+1--1-0"       = mat(-1, 0)
  ))
})

test_that("strings without a pair of deltas give NULL or an empty matrix", {
  expect_decodes(list(
    "+1"     = mat(numeric(0)),
    "+1+2"   = mat(numeric(0)),
    "-1+2"   = mat(numeric(0))
  ))
  for (input in c("", "abc", "|+1+2+3", "+", "-", "+-+", "|||")) {
    expect_null(decode_leniently(input)[[1]], label = input)
  }
})

test_that("a zero scale factor gives IEEE infinities and NaN", {
  expect_decodes(list("-0+1+2" = mat(Inf, Inf)))
  out <- decode_leniently("-0-1+0")[[1]]
  expect_identical(out[1, 1], -Inf)
  expect_true(is.nan(out[1, 2]))
})

test_that("running sums wrap around like 32-bit integers", {
  # 2^31 - 1 is "1vvvvvv"; one more wraps to -2^31.
  expect_decodes(list(
    "+1+1vvvvvv+0+1+0"     = mat(2^31 - 1, 0, -2^31, 0),
    "+1-1vvvvvv+0-2+0"     = mat(-(2^31 - 1), 0, 2^31 - 1, 0),
    "+1+vvvvvvv+0"         = mat(-1, 0),    # 2^35 - 1 wraps to -1
    "+1-vvvvvvv+0"         = mat(1, 0),
    "+1+1vvvvvv+1vvvvvv"   = mat(2^31 - 1, 2^31 - 1)
  ))
  # A hundred digits: only the last seven count (the rest shift out).
  long <- paste0("+1+", strrep("v", 93), "0000001+0")
  expect_identical(decode_leniently(long)[[1]], mat(1, 0))
})

test_that("the scale factor is a signed token like any other", {
  expect_decodes(list(
    "-2+1+2"   = mat(-0.5, -1),
    "+vvvvvvv+1+2" = mat(-1, -2)            # scale wraps to -1
  ))
})
