# Real accidents of text on its way from a service: what each reader makes
# of them. The lenient readers keep the values the format reads and warn
# once per call; the strict ones refuse; the listing says what and where.
accidents <- case_table(
  c("name", "text", "problem"),
  "carriage return", "+a+1+2+3+4\r", "a byte outside the digit alphabet at byte 11",
  "line feed", "+a+1+2+3+4\n", "a byte outside the digit alphabet at byte 11",
  "CRLF split at LF", "+a+1+2\r", "a byte outside the digit alphabet at byte 7",
  "trailing space", "+a+1+2 ", "a byte outside the digit alphabet at byte 7",
  "inner space", "+a+1 +2", "a byte outside the digit alphabet at byte 5",
  "tab", "+a+1\t+2", "a byte outside the digit alphabet at byte 5",
  "non-ASCII byte", "+a+1+2\u00e9", "a byte outside the digit alphabet at byte 7",
  "prose", "hello world", "text before the first sign at byte 1",
  "JSON", "{\"geometry\": \"+a+1+2\"}", "text before the first sign at byte 1",
  "HTML", "<p>+a+1+2</p>", "text before the first sign at byte 1"
)

test_that("every reader says when text is not what a writer produces", {
  for (i in seq_len(nrow(accidents))) {
    x <- c(ok = "+a+1+2", accidents$text[i])
    label <- accidents$name[i]
    expect_identical(unname(compressed_geometry_problems(x)), c(NA, accidents$problem[i]),
                     label = label)

    # Decoding: one warning naming the element, the values as read leniently.
    warning <- expect_warning(decoded <- decode_compressed_geometry(x),
                              class = "wendlepath_warning", label = label)
    expect_match(conditionMessage(warning),
                 paste0("^1 element of `x` is not text .*: element 2: ", accidents$problem[i]),
                 label = label)
    expect_identical(warning$index, 2)
    expect_identical(decoded, decode_compressed_geometry(x, warn = FALSE), label = label)
    error <- expect_error(decode_compressed_geometry(x, strict = TRUE),
                          class = "wendlepath_error", label = label)
    expect_identical(conditionMessage(error),
                     paste("Compressed geometry:", accidents$problem[i], "in element 2"))

    # The geometry vector: the same warning from any wk reader, the problem
    # from wk_problems() when the reading is strict.
    lenient <- compressed_geometry(x)
    expect_warning(wkt <- wk::as_wkt(lenient), accidents$problem[i], fixed = TRUE,
                   class = "wendlepath_warning", label = label)
    expect_identical(wkt, wk::as_wkt(compressed_geometry(x, warn = FALSE)), label = label)
    expect_identical(wk::wk_problems(compressed_geometry(x, strict = TRUE)),
                     c(NA, paste("Compressed geometry:", accidents$problem[i])), label = label)
  }
})

test_that("written text, NA and empty strings read without a warning", {
  written <- encode_compressed_geometry(list(cbind(1:3, 4:6), NULL, cbind(1, 2, 3)), scale = 10)
  x <- c(written, NA, "")
  expect_silent(decode_compressed_geometry(x))
  expect_silent(wk::as_wkb(compressed_geometry(x)))
  expect_silent(decode_compressed_geometry(c(x, "+a+1+2\n"), warn = FALSE))
  expect_silent(wk::as_wkb(compressed_geometry(c(x, "+a+1+2\n"), warn = FALSE)))
})

test_that("the warning counts every element and shows the first few by name", {
  x <- rep(c(good = "+a+1+2", bad = "+a+1+2\r"), 1000)
  warning <- expect_warning(decode_compressed_geometry(x), class = "wendlepath_warning")
  expect_match(conditionMessage(warning),
               "^1000 elements of `x` are not text .*element 2 \\('bad'\\): .*; and 995 more\\.")
  expect_identical(warning$index, c(2, 4, 6, 8, 10))
  expect_match(conditionMessage(warning), "compressed_geometry_problems()", fixed = TRUE)
})

test_that("on_bad = \"null\" reads past refused elements and reports them", {
  x <- c(a = "+a+1+2", flags = "+0+1+9+1+2", c = "+a+3+4", newline = "+a+1+2\n")
  # Lenient: only what decoding refuses becomes NULL; the newline is read.
  expect_warning(decoded <- decode_compressed_geometry(x, on_bad = "null"),
                 "refused and read as NULL: element 2 \\('flags'\\)")
  expect_null(decoded$flags)
  expect_identical(decoded$c, matrix(c(0.3, 0.4), 1))
  expect_identical(dim(decoded$newline), c(1L, 2L))
  expect_identical(attr(decoded, "problems"),
                   data.frame(index = 2L, name = "flags", problem = "a flags byte outside 0 to 3 at byte 6"))
  # Strict: every problem becomes NULL, the rest is decoded.
  expect_warning(strict <- decode_compressed_geometry(x, strict = TRUE, on_bad = "null"),
                 class = "wendlepath_warning")
  expect_identical(vapply(strict, is.null, NA), c(a = FALSE, flags = TRUE, c = FALSE, newline = TRUE))
  expect_identical(attr(strict, "problems")$index, c(2L, 4L))
  # Without problems, no attribute.
  expect_null(attr(decode_compressed_geometry(x[c(1, 3)], on_bad = "null"), "problems"))

  # The geometry vector: null features in place.
  vector <- compressed_geometry(x, strict = TRUE, on_bad = "null")
  expect_warning(wkt <- wk::as_wkt(vector), "refused and read as NULL")
  expect_identical(unclass(wkt), c("LINESTRING (0.1 0.2)", NA, "LINESTRING (0.3 0.4)", NA))
  expect_error(decode_compressed_geometry(x, on_bad = "skip"), "`on_bad` must be one of",
               class = "wendlepath_argument_error")
})

test_that("a time limit during a decode reaches the user unchanged", {
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  # The bad element last: the search for it must not replace the error.
  x <- c(rep("+a+1+2+3+4+5+6+7+8", 4e5), "+0+1+9")
  setTimeLimit(elapsed = 0.01, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  error <- tryCatch(decode_compressed_geometry(x), error = identity)
  setTimeLimit(elapsed = Inf)
  expect_false(inherits(error, "wendlepath_error"))
  expect_match(conditionMessage(error), "time limit")
})
