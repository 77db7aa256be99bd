# Text from web services can hold any bytes: every string must decode to
# NULL or a matrix of the shape its header and token count call for, or fail
# with the one error its header calls for. The largest inputs (hundreds of
# megabytes) run only when WENDLEPATH_LARGE_INPUTS is "true", as
# tools/memcheck sets it for the AddressSanitizer build; the byte-by-byte
# table is left out of tools/memcheck's gctorture replay.

header_errors <- c(
  format = "Invalid compressed geometry format",
  version = "Compressed geometry: Unexpected version",
  flags = "Compressed geometry: Invalid flags"
)

# What a string should give, worked out from its bytes alone: an error
# message, NULL, or the dimensions of the matrix.
expected_outcome <- function(text) {
  bytes <- charToRaw(text)
  bar <- match(charToRaw("|"), bytes, nomatch = length(bytes) + 1L)
  header <- bytes[seq_len(bar - 1L)]
  extended <- length(header) >= 2 && rawToChar(header[1:2]) == "+0"
  extra <- 0L
  coordinates <- header
  if (extended) {
    if (length(header) < 6) return(header_errors[["format"]])
    if (header[4] != charToRaw("1")) return(header_errors[["version"]])
    flags <- as.integer(header[6]) - utf8ToInt("0")
    if (flags < 0 || flags > 3) return(header_errors[["flags"]])
    extra <- c(0L, 1L, 1L, 2L)[flags + 1L]
    coordinates <- header[-(1:6)]
  }
  # A token starts at every sign followed by a byte that is not a sign.
  sign <- coordinates %in% charToRaw("+-")
  tokens <- sum(sign[-length(sign)] & !sign[-1])
  if (tokens == 0 && extra == 0) return(NULL)
  c(max(tokens - 1L, 0L) %/% 2L, 2L + extra)
}

# Decodes each string on its own and checks that its outcome is the one
# `expected_outcome()` predicts, then that the strings that decode give the
# same results in one call: elements are independent of their neighbours.
expect_clean_outcomes <- function(texts) {
  problems <- character(0)
  decoded <- vector("list", length(texts))
  fails <- logical(length(texts))
  for (i in seq_along(texts)) {
    expected <- expected_outcome(texts[[i]])
    got <- tryCatch(decode_leniently(texts[[i]])[[1]], error = conditionMessage)
    ok <- if (is.character(expected)) {
      identical(got, paste(expected, "in element 1"))
    } else if (is.null(expected)) {
      is.null(got)
    } else {
      is.double(got) && identical(dim(got), expected) && is.null(dimnames(got))
    }
    if (!ok) {
      problems <- c(problems, sprintf(
        "%s: expected %s, got %s", paste(charToRaw(texts[[i]]), collapse = " "),
        deparse(expected), paste(deparse(got), collapse = "")
      ))
    }
    fails[i] <- is.character(expected)
    if (!fails[i]) decoded[i] <- list(got)
  }
  expect_identical(problems, character(0))
  expect_identical(decode_leniently(texts[!fails]), decoded[!fails])
  # The lenient problems are exactly the strings that fail, and the strict
  # reading reports the same problem for them.
  lenient <- compressed_geometry_problems(texts, strict = FALSE)
  expect_identical(!is.na(lenient), fails)
  expect_identical(compressed_geometry_problems(texts)[fails], lenient[fails])
}

with_byte <- function(text, position, byte) {
  bytes <- charToRaw(text)
  bytes[position] <- as.raw(byte)
  rawToChar(bytes)
}

valid_strings <- c(
  plain = "+a+1+2-3+4|+5",
  extended = "+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8"
)

test_that("every byte at every position of a valid string decodes or fails cleanly", {
  # Eleven thousand calls that vary bytes, not allocations: too slow to
  # replay with a collection at every allocation, and the fuzzer covers
  # them natively.
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  for (text in valid_strings) {
    mutants <- unlist(lapply(seq_len(nchar(text, "bytes")), function(position) {
      vapply(1:255, function(byte) with_byte(text, position, byte), "")
    }))
    expect_clean_outcomes(mutants)
  }
})

test_that("every prefix of a valid string decodes or fails cleanly", {
  for (text in valid_strings) {
    prefixes <- substring(text, 1, 0:nchar(text))
    expect_clean_outcomes(c(prefixes, NA))
  }
  # Prefixes of a header that is too short are the one error among them.
  expect_error(decode_leniently("+0+1+"), header_errors[["format"]], fixed = TRUE)
})

test_that("thousands of sections are split correctly", {
  middle <- strrep("|+1+5", 9997)
  expect_identical(
    decode_leniently(c(
      paste0("+0+1+3+1+2+3|+1+7", middle, "|+1+9"),
      paste0("+0+1+2+1+2+3|+1+7", middle, "|"),
      paste0("+1+2+3", middle),
      strrep("|", 10000)
    )),
    list(mat(2, 3, 7, 9, ncol = 4), mat(2, 3, NA, ncol = 3), mat(2, 3), NULL)
  )
})

test_that("runs of a million signs count as their last sign", {
  run <- strrep("+-", 5e5)
  expect_identical(
    decode_leniently(c(
      paste0(strrep("+", 1e6), "1", run, "2+3"),
      paste0("+1+2+3", strrep("-", 1e6)),
      paste0("+0+1+1+1+2+3|+1", run, "4"),
      run
    )),
    list(mat(-2, 3), mat(2, 3), mat(2, 3, -4, ncol = 3), NULL)
  )
})

test_that("tokens of a hundred digits wrap to their last seven", {
  # 100 digits of 31 are 2^500 - 1, which wraps to -1.
  all_ones <- strrep("v", 100)
  expect_identical(
    decode_leniently(paste0(
      c("+1+", "+", "+0+1+1+1+2+3|+1+"), all_ones, c("-", "+2+", ""), all_ones
    )),
    list(mat(-1, 1), mat(-2, 1), mat(2, 3, -1, ncol = 3))
  )
})

test_that("every kind of R object but a character vector is refused", {
  objects <- list(
    environment = globalenv(), language = quote(f(x)), pairlist = pairlist(a = 1),
    expression = expression(1), builtin = sum, special = `if`,
    externalptr = wendlepath:::decode_compressed_geometry_$address,
    S4 = methods::getClass("numeric"), bytecode = compiler::compile(quote(1)),
    classed = structure(1, class = "character")
  )
  for (name in names(objects)) {
    expect_error(.Call(wendlepath:::decode_compressed_geometry_, objects[[name]]),
                 "geometry must be a character vector", fixed = TRUE, label = name)
  }
})

test_that("the problems routine refuses a type code that names no geometry type", {
  problems <- function(type) .Call(wendlepath:::compressed_geometry_problems_, "+a+1+2", TRUE, type)
  for (type in list(-1L, 7L, NA_integer_)) {
    expect_error(problems(type), "type must be a wk geometry type code from 0 to 6",
                 class = "wendlepath_argument_error", label = format(type))
  }
  # 0 is plain text; a point holds at most one point; 5 (multilinestring)
  # reads its strings as lines.
  expect_identical(unname(problems(0L)), NA_character_)
  expect_match(.Call(wendlepath:::compressed_geometry_problems_, "+a+1+2+3+4", TRUE, 1L), "point")
  expect_identical(unname(problems(5L)), NA_character_)
})

test_that("a time limit stops the decoding of huge strings within 0.2 s of its expiry", {
  skip_if_timing_is_meaningless()
  # Six strings of 50 MB, 5 million points each (one string in memory): the
  # decoders check for an interrupt by the text and points read, within a
  # string too, so the limit stops them in the middle of one. Without those
  # checks a call runs on for a second or more past its limit; the best of
  # three tries keeps a busy machine's stalls out of the verdict.
  huge <- rep(paste0("+1", strrep("+vvvv-vvvv", 5e6)), 6)
  decoders <- list(
    default = function() decode_compressed_geometry(huge),
    routine = function() .Call(wendlepath:::decode_compressed_geometry_, huge)
  )
  limit <- 0.3
  stop_after_limit <- function(decode) {
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = limit, transient = TRUE)
    result <- tryCatch(decode(), error = function(e) e)
    setTimeLimit()
    expect_s3_class(result, "error")
    expect_match(conditionMessage(result), "reached elapsed time limit")
    proc.time()[["elapsed"]] - started - limit
  }
  for (name in names(decoders)) {
    late <- vapply(1:3, function(try) stop_after_limit(decoders[[name]]), numeric(1))
    expect_lt(min(late), 0.2, label = sprintf("seconds %s ran past its limit", name))
  }
})

test_that("very large inputs decode exactly", {
  skip_if_not(identical(Sys.getenv("WENDLEPATH_LARGE_INPUTS"), "true"),
              "set WENDLEPATH_LARGE_INPUTS=true to run")

  # One element of 100 MB: 25 million points.
  points <- 25e6
  out <- decode_leniently(paste0("+1", strrep("+1-1", points)))[[1]]
  expect_identical(dim(out), c(as.integer(points), 2L))
  expect_identical(out[, 1], as.double(seq_len(points)))
  expect_identical(out[, 2], -as.double(seq_len(points)))
  rm(out)

  # A coordinate section and a value section of 10 million tokens each.
  points <- 5e6 - 1
  text <- paste0("+0+1+1+1", strrep("+1-1", points), "+7|+1", strrep("+1", 5e6))
  out <- decode_leniently(text)[[1]]
  expect_identical(dim(out), c(as.integer(points), 3L))
  expect_identical(out[, 3], as.double(seq_len(points)))
  rm(out, text)

  # A million elements, and an error in the last of a million.
  texts <- rep_len(c("+1+2+3", "", "+0+1+3+1+2+3|+2+4", NA), 1e6)
  out <- decode_leniently(texts)
  expect_length(out, 1e6)
  expect_identical(out[999997:1e6], list(mat(2, 3), NULL, mat(2, 3, 2, 2, ncol = 4), NULL))
  texts[1e6] <- "+0+1+9"
  error <- expect_error(decode_leniently(texts), header_errors[["flags"]], fixed = TRUE)
  expect_identical(error$index, 1e6)
  rm(out, texts)

  # A long vector (2^31 elements) that is not character is refused.
  expect_error(.Call(wendlepath:::decode_compressed_geometry_, raw(2^31)),
               "geometry must be a character vector", fixed = TRUE)
})
