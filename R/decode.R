#' Decode compressed geometry strings
#'
#' Turns each compressed geometry string into a numeric matrix with one row
#' per point.
#'
#' Each string is a run of signed base-32 tokens (`+` or `-` followed by
#' digits `0`-`9` and `a`-`v`), split into sections by `|`. In the plain
#' format the first token is a scale factor and the following pairs are the
#' x and y steps from the previous point; coordinates are the running sums
#' divided by the scale factor. A string beginning with `+0` is in the
#' extended format: a six-character header (`+0+1+F`) whose flags digit `F`
#' adds a third column from the second section (`F = 1`), from the last
#' section (`F = 2`), or a third and fourth column from both (`F = 3`). Each
#' extra section has its own scale factor and delta-coded values.
#'
#' Running sums wrap around like 32-bit integers, as the encoders do. Cells
#' of an extra column without a value in the text are `NA`.
#'
#' By default the text is read leniently, as the format has always been
#' read, so stored text keeps decoding as before, and every string is
#' checked on the way: when any string is not what a writer of the format
#' produces (see [compressed_geometry_problems()] for the rules), the call
#' gives one warning of class `wendlepath_warning` that counts them, names
#' the first few by position and name (the positions of those shown are in
#' its `index`) and says what is wrong with each. `warn = FALSE` reads such
#' text without the warning (and without checking it). The lenient reading:
#'
#' * A byte outside the digit alphabet inside a token (a space, a comma, a
#'   newline, a non-ASCII byte, a letter from `w` on) counts as a digit of
#'   value 0 and keeps its place: `"+a+1+2\n"` reads its last token as
#'   `2` followed by a digit 0, that is 64, so y is 6.4 where 0.2 was meant.
#'   Bytes before the first sign are skipped, and a run of signs counts as
#'   its last sign.
#' * Upper-case digits `A`-`V` mean what `a`-`v` mean.
#' * Tokens longer than 32 bits wrap to their last 32 bits.
#' * An unpaired last coordinate token is ignored.
#' * In a plain string, bars and the text after the first bar are ignored.
#' * A zero scale factor gives infinite or `NaN` values; a negative one
#'   gives the values with their signs flipped.
#' * With flags 3 and a single extra section, both extra columns hold that
#'   section's values; with flags 1, 2 or 3 and no extra section the extra
#'   columns are `NA`.
#'
#' `strict = TRUE` refuses all of these: the first string with a problem
#' that [compressed_geometry_problems()] reports is an error.
#'
#' `on_bad = "null"` reads past the strings that cannot be decoded (a
#' malformed extended header; with `strict = TRUE`, any problem): each
#' becomes `NULL`, the others are decoded, one warning names them, and the
#' result carries them as the attribute `"problems"`, a data frame with the
#' `index`, `name` and `problem` of each, so that one bad string does not
#' cost the others.
#'
#' @param x A character vector of compressed geometry strings (a factor is
#'   converted with [as.character()]).
#' @param strict `FALSE` (the default) to read the text leniently, `TRUE`
#'   to refuse every string that a writer of the format would not produce;
#'   see [compressed_geometry_problems()] for the rules.
#' @param on_bad What a string that cannot be decoded gives: `"error"` (the
#'   default) an error naming it, `"null"` a `NULL` in its place, reported
#'   by a warning and the attribute `"problems"`.
#' @param warn `TRUE` (the default) to warn, once per call, of strings that
#'   are read leniently though no writer produces them; `FALSE` for text
#'   known to be such.
#' @return A list as long as `x`, with `x`'s names. Each element is a double
#'   matrix with one row per point and columns x, y and any extra value
#'   columns, or `NULL` when the string holds no coordinate token and no
#'   extra column (an empty string, `NA`, or `"+0+1+0"`, for example). A
#'   bare extended header with flags 1 to 3 (`"+0+1+1"`) gives a matrix of 0
#'   rows with its extra columns.
#'
#'   An extended header that is too short, has a version other than 1, or has
#'   flags outside 0 to 3 is an error (`"Invalid compressed geometry
#'   format"`, `"Compressed geometry: Unexpected version"`, `"Compressed
#'   geometry: Invalid flags"`); the message goes on to name the element by
#'   its position and its name, and the condition, of class
#'   `wendlepath_error`, holds the position as `index`. No part of the result
#'   is returned, unless `on_bad = "null"`. An `x` that is not a character
#'   vector, or an argument out of its range, is an error of class
#'   `wendlepath_argument_error`.
#' @seealso [encode_compressed_geometry()], the inverse;
#'   [compressed_geometry_problems()] to list the strings with a problem.
#' @export
#' @examples
#' # Scale 10 ("+a"), then the steps (1, 2) and (3, 4)
#' decode_compressed_geometry("+a+1+2+3+4")
#'
#' # Extended format with one extra value column
#' decode_compressed_geometry("+0+1+1+1+2+3|+2+4")
#'
#' # Vectorised; empty strings and NA give NULL
#' decode_compressed_geometry(c(a = "+2-1-1+2+2", b = "", c = NA))
#'
#' # A trailing newline is read as a digit, with a warning, unless the
#' # reading is strict
#' decode_compressed_geometry("+a+1+2\n")
#' try(decode_compressed_geometry(c(ok = "+a+1+2", bad = "+a+1+2\n"), strict = TRUE))
#'
#' # Past the strings that cannot be decoded
#' decoded <- decode_compressed_geometry(c(ok = "+a+1+2", bad = "+0+1+9"), on_bad = "null")
#' attr(decoded, "problems")
#'
#' # A bare extended header: no point, and the extra column of flags 1
#' decode_compressed_geometry("+0+1+1")
#'
#' # Country outlines from Natural Earth: longitude, latitude and the distance
#' # along each ring in km
#' path <- system.file("extdata", "countries.csv", package = "wendlepath")
#' countries <- read.csv(path)
#' rings <- decode_compressed_geometry(countries$geometry)
#' head(rings[[1]])
#' plot(rings[[1]][, 1:2], type = "l", asp = 2.5, main = countries$country[1])
decode_compressed_geometry <- function(x, strict = FALSE, on_bad = c("error", "null"),
                                       warn = TRUE) {
  x <- geometry_text(x)
  check_flag(strict, "strict")
  on_bad <- check_choice(on_bad, c("error", "null"), "on_bad")
  check_flag(warn, "warn")
  decoded <- .Call(decode_compressed_geometry_checked_, x, strict, on_bad == "null", warn)
  report <- attr(decoded, "problem_report", exact = TRUE)
  attributes(decoded) <- NULL
  names(decoded) <- names(x)
  if (!is.null(report) && report$null_count > 0) {
    # Only after a problem: the list of every refused element.
    problems <- compressed_geometry_problems(x, strict = strict)
    refused <- unname(which(!is.na(problems)))
    attr(decoded, "problems") <- data.frame(
      index = refused,
      name = if (is.null(names(x))) rep(NA_character_, length(refused)) else names(x)[refused],
      problem = unname(problems[refused]),
      stringsAsFactors = FALSE
    )
  }
  if (warn) {
    warn_element_problems(report, names(x))
  }
  decoded
}
