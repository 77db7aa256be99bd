#' Find compressed geometry strings that are malformed
#'
#' Lists, for each string, what is wrong with it, so that bad input can be
#' found and refused before it is decoded into wrong numbers.
#'
#' [decode_compressed_geometry()] refuses only malformed extended headers
#' and reads everything else leniently: a byte outside the digit alphabet
#' counts as a digit of value 0, bytes before the first sign are skipped, a
#' run of signs counts as its last sign, an unpaired last coordinate token
#' and sections the format does not read are ignored. That reading turns
#' corrupted text into numbers without a word; for example a trailing
#' newline adds a digit to the last token. The strict reading refuses any
#' text that a writer of the format would not produce.
#'
#' With `strict = FALSE` the problems are exactly the errors decoding
#' raises: an extended header (a string starting with `+0`) shorter than six
#' bytes before its first bar, a version byte other than `1`, or a flags
#' byte outside `0` to `3`.
#'
#' With `strict = TRUE`, the default, a string is also a problem when:
#'
#' * its header's separators (bytes 3 and 5) are not `+`;
#' * a section (the text between bars) does not start with a sign (`+` or
#'   `-`): text before the first sign;
#' * a token holds a byte other than a digit (`0`-`9`, `a`-`v`, or `A`-`V`)
#'   after its sign: a space, a comma, a newline or carriage return, a
#'   non-ASCII byte, a letter from `w` on;
#' * a sign has no digits after it: a run of signs, or a sign at the end of
#'   a section;
#' * a token's value does not fit a signed 32-bit integer
#'   (-2147483648 to 2147483647);
#' * a section that should start with a scale factor is empty, or its scale
#'   factor is zero or negative;
#' * the coordinate section holds an unpaired last token (a scale factor
#'   and then an odd number of tokens);
#' * a plain string holds a bar (the text after it is not read);
#' * an extended string holds a section that its flags leave unread (any
#'   with flags 0, a section after the first with flags 1, before the last
#'   with flags 2, between the first and the last with flags 3), lacks a
#'   section its flags call for (flags 1, 2 or 3 and no bar; flags 3 and one
#'   bar), or has an extra section that holds fewer or more values than
#'   there are points.
#'
#' For a [compressed_geometry()] vector, a string is also a problem as a
#' feature of the vector's type: a `"point"` string with more than one point
#' (in either reading), and, with `strict = TRUE`, a `"polygon"` string whose
#' ring has fewer than three distinct points in x and y.
#'
#' Upper-case digits, leading zeros and `-0` are accepted: they decode to
#' the values they mean. So are an empty string and `NA`, which decode to
#' `NULL`. Every string [encode_compressed_geometry()] writes has no
#' problem.
#'
#' A string reports its first problem, read from its start: the header, then
#' each section in turn (its bytes and tokens, its scale factor, then its
#' number of tokens). Positions are byte positions, counted from 1. "At byte
#' N" names the byte at fault (for a token too large, its sign); "after byte
#' N" says that something is missing after the first N bytes (an empty
#' section, a missing section, too few values).
#'
#' @param x A character vector of compressed geometry strings (a factor is
#'   converted with [as.character()]), or a [compressed_geometry()] vector.
#' @param strict `TRUE` to list everything a writer of the format would not
#'   produce, `FALSE` to list only what [decode_compressed_geometry()]
#'   refuses.
#' @return A character vector as long as `x`, with its names: `NA` for a
#'   string with no problem, otherwise a short message saying what is wrong
#'   and where.
#' @seealso [decode_compressed_geometry()], whose `strict = TRUE` raises an
#'   error for the first string with a problem.
#' @export
#' @examples
#' compressed_geometry_problems(c(
#'   fine = "+a+1+2",
#'   newline = "+a+1+2\n",
#'   unpaired = "+a+1+2+3",
#'   flags = "+0+1+9+1+2+3",
#'   missing = "+0+1+1+a+1+2"
#' ))
#'
#' # Only what decoding refuses
#' compressed_geometry_problems(c("+a+1+2\n", "+0+1+9+1+2+3"), strict = FALSE)
compressed_geometry_problems <- function(x, strict = TRUE) {
  # The strings of a geometry vector are checked as its type too; 0 is text.
  type <- if (inherits(x, "compressed_geometry")) {
    wk_geometry_type_codes[[reading_of(x)$geometry_type]]
  } else {
    0L
  }
  x <- geometry_text(x)
  check_flag(strict, "strict")
  problems <- .Call(compressed_geometry_problems_, x, strict, type)
  names(problems) <- names(x)
  problems
}

# The strings of `x`, with their names; a factor becomes its labels.
geometry_text <- function(x, arg = "x") {
  if (is.factor(x)) {
    return(structure(as.character(x), names = names(x)))
  }
  if (inherits(x, "compressed_geometry")) {
    return(as.character(x))
  }
  if (!is.character(x)) {
    stop_argument("`", arg, "` must be a character vector, not ", describe_class(x))
  }
  x
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    stop_argument("`", arg, "` must be TRUE or FALSE")
  }
}

check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) {
    return(choices[1])
  }
  if (!is.character(value) || length(value) != 1 || !value %in% choices) {
    stop_argument("`", arg, "` must be one of \"", paste(choices, collapse = "\", \""), "\"")
  }
  value
}
