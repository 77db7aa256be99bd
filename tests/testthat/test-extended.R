test_that("extended strings decode with their extra value columns", {
  expect_decodes(list(
    "+0+1+0+1+2+3"                   = mat(2, 3),
    "+0+1+1+1+2+3|+2+4"              = mat(2, 3, 2, ncol = 3),
    "+0+1+2+1+2+3|+2+4"              = mat(2, 3, 2, ncol = 3),
    "+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8" = mat(2, 3, 2, 2, 6, 8, 5, 4, ncol = 4),
    "+0+1+3+1+2+3|+2+4"              = mat(2, 3, 2, 2, ncol = 4),
    "+0+1+2+1+2+3|+1+7|+2+4"         = mat(2, 3, 2, ncol = 3),  # section 1 skipped
    "+0+1+1+1+2+3|+1+7|+2+4"         = mat(2, 3, 7, ncol = 3),  # last section unused
    "+0+1+1+1+2+3|+1+5+6+7"          = mat(2, 3, 5, ncol = 3),  # surplus deltas ignored
    "+0x1y2+1+2+3|+1+5"              = mat(2, 3, 5, ncol = 3),  # separators unchecked
    "+0+1+1+1+2+3+4+5|+a+1+2"        = mat(2, 3, 0.1, 6, 8, 0.3, ncol = 3),
    "+0+1+1+5"                       = mat(numeric(0), ncol = 3),
    "+0+1+3"                         = mat(numeric(0), ncol = 4),
    "+0+1+1"                         = mat(numeric(0), ncol = 3),
    "+0+1+2|+1+2"                    = mat(numeric(0), ncol = 3)
  ))
  expect_null(decode_leniently("+0+1+0")[[1]])
  expect_null(decode_leniently("+0+1+0|+1+2")[[1]])
})

test_that("extra cells without a value are NA", {
  expect_decodes(list(
    "+0+1+1+1+2+3+4+5"         = mat(2, 3, NA, 6, 8, NA, ncol = 3),  # one section
    "+0+1+3+1+2+3"             = mat(2, 3, NA, NA, ncol = 4),
    "+0+1+1+1+2+3+4+5|+1+9"    = mat(2, 3, 9, 6, 8, NA, ncol = 3),   # short section
    "+0+1+2+1+2+3|+1"          = mat(2, 3, NA, ncol = 3),            # scale only
    "+0+1+2+1+2+3|"            = mat(2, 3, NA, ncol = 3),            # empty section
    "+0+1+3+1+2+3|+1+4|"       = mat(2, 3, 4, NA, ncol = 4)
  ))
  out <- decode_leniently("+0+1+1+1+2+3")[[1]]
  expect_true(is.na(out[1, 3]) && !is.nan(out[1, 3]))
})

test_that("malformed extended headers are refused with the first failed check", {
  cases <- c(
    "+0"           = "Invalid compressed geometry format",
    "+0+1+"        = "Invalid compressed geometry format",
    "+0+1+|+1+2+3" = "Invalid compressed geometry format",  # header ends at the bar
    "+00+1+2"      = "Compressed geometry: Unexpected version",
    "+0+2+1+1+2+3" = "Compressed geometry: Unexpected version",
    "+0+2+9"       = "Compressed geometry: Unexpected version",
    "+0+1+4+1+2+3" = "Compressed geometry: Invalid flags",
    "+0+1+a+1+2+3" = "Compressed geometry: Invalid flags",
    "+0+1+/+1+2+3" = "Compressed geometry: Invalid flags",  # below '0'
    "+0+1+ +1+2+3" = "Compressed geometry: Invalid flags",
    "+0+1+\xe9+1+2+3" = "Compressed geometry: Invalid flags"  # byte above 0x7F
  )
  for (input in names(cases)) {
    expect_error(decode_leniently(input), cases[[input]], fixed = TRUE,
                 label = input)
  }
})
