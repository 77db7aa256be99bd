#' Encode matrices as compressed geometry strings
#'
#' The inverse of [decode_compressed_geometry()]: turns each matrix of points
#' into a compressed geometry string.
#'
#' Every value is multiplied by its scale factor and rounded to the nearest
#' integer, halves away from zero. Each point is written as the x and y steps
#' from the previous point, the steps wrapping around like 32-bit integers,
#' so every value whose integer fits a signed 32-bit integer is restored
#' exactly by [decode_compressed_geometry()], to within half a unit of its
#' scale (`0.5 / scale`) of the value given. Tokens are written with
#' lower-case base-32 digits and the fewest digits.
#'
#' A matrix with 2 columns gives the plain format: the scale token, then the
#' x and y steps of each point. A matrix with 3 or 4 columns gives the
#' extended format: the header `+0+1+F`, the coordinate tokens, then one
#' section per extra column after a `|`, each beginning with its own scale
#' token. `F` is 1 for 3 columns (or 2 with `flags = 2`) and 3 for 4 columns.
#'
#' @param x A list of geometries, as [decode_compressed_geometry()] returns:
#'   each element a numeric matrix with 2 to 4 columns (x, y and up to two
#'   further values per point) or `NULL`.
#' @param scale Scale factor of the x and y columns: a whole number from 1 to
#'   2147483647. The default, 1e6, keeps six decimal places.
#' @param value_scale Scale factor of the extra value columns, one number for
#'   both or one for each (the third, then the fourth column); whole numbers
#'   from 1 to 2147483647.
#' @param flags `NULL` or 1 to write the extra column of a 3-column matrix in
#'   the second section (header flags 1); 2 to write it as the last section
#'   (header flags 2). Matrices with 2 or 4 columns ignore it.
#' @return A character vector as long as `x`, with `x`'s names. `NULL`
#'   elements give `""`; a matrix of 0 rows gives a string that decodes to a
#'   matrix of 0 rows with the same columns.
#'
#'   A value that is `NA`, `NaN` or infinite, or whose integer at its scale
#'   does not fit a signed 32-bit integer, is an error that names the element,
#'   row and column; so is an element that is not `NULL` or a numeric matrix
#'   with 2 to 4 columns.
#' @seealso [decode_compressed_geometry()]
#' @export
#' @examples
#' # Scale 10: the points (0.1, 0.2) and (0.4, 0.6) become "+a+1+2+3+4"
#' encode_compressed_geometry(list(rbind(c(0.1, 0.2), c(0.4, 0.6))), scale = 10)
#'
#' # A third column goes into its own section, with its own scale
#' track <- cbind(x = c(-122.4194, -122.4089), y = c(37.7749, 37.7858),
#'                elevation = c(16.2, 48.9))
#' encoded <- encode_compressed_geometry(list(track = track), value_scale = 10)
#' encoded
#' decode_compressed_geometry(encoded)
encode_compressed_geometry <- function(x, scale = 1e6, value_scale = scale,
                                       flags = NULL) {
  if (!is.list(x)) {
    stop_plain("`x` must be a list of numeric matrices or NULL, not ",
               describe_class(x))
  }
  check_scale(scale, "scale", lengths = 1)
  check_scale(value_scale, "value_scale", lengths = 1:2)
  if (!is.null(flags) &&
      !(is.numeric(flags) && length(flags) == 1 && flags %in% c(1, 2))) {
    stop_plain("`flags` must be NULL, 1 or 2")
  }
  single_extra_flag <- if (is.null(flags)) 1 else flags

  widths <- vapply(seq_along(x), function(i) geometry_width(x[[i]], x, i), 0L)
  rows <- vapply(x, NROW, 0L, USE.NAMES = FALSE)
  rows[widths == 0L] <- 0L
  counts <- rows * widths

  # Every value of every matrix, column by column, with its place.
  values <- as.double(unlist(x, use.names = FALSE))
  element <- rep.int(seq_along(x), counts)
  offset <- seq_along(values) - 1L - rep.int(cumsum(counts) - counts, counts)
  element_rows <- rows[element]
  row <- offset %% element_rows + 1
  column <- offset %/% element_rows + 1
  column_scales <- c(scale, scale, value_scale[1], value_scale[length(value_scale)])

  check_finite(values, x, element, row, column)
  scaled <- values * column_scales[column]
  check_fits(scaled, values, column_scales[column], x, element, row, column)
  units <- round_half_away(scaled)

  # Steps from the previous row of the same column, wrapped to 32 bits.
  previous <- c(0, units)[seq_along(units)]
  previous[row == 1] <- 0
  steps <- wrap_int32(units - previous)

  tokens <- paste0(ifelse(steps < 0, "-", "+"), base32(abs(steps)))
  section <- pmax(column - 2, 0)

  # Each geometry opens with its header and scale token; each extra section
  # with a bar and its own scale token. They sort before the section's values.
  present <- which(widths > 0L)
  header <- c("", "", paste0("+0+1+", single_extra_flag), "+0+1+3")[widths[present]]
  openers <- paste0(header, rep(paste0("+", base32(scale)), length(present)))
  extra <- present[widths[present] > 2L]
  extra_sections <- c(rep(1, length(extra)), rep(2, sum(widths[extra] == 4L)))
  extra_elements <- c(extra, extra[widths[extra] == 4L])
  extra_openers <- paste0(rep("|+", length(extra_sections)),
                          base32(column_scales[extra_sections + 2]))

  pieces <- c(openers, extra_openers, tokens)
  piece_element <- c(present, extra_elements, element)
  piece_section <- c(rep(0, length(present)), extra_sections, section)
  piece_row <- c(rep(0, length(present) + length(extra_elements)), row)
  piece_column <- c(rep(0, length(present) + length(extra_elements)), column)
  in_order <- order(piece_element, piece_section, piece_row, piece_column,
                    method = "radix")

  by_element <- split(pieces[in_order],
                      factor(piece_element[in_order], levels = seq_along(x)))
  encoded <- vapply(by_element, paste, "", collapse = "", USE.NAMES = FALSE)
  names(encoded) <- names(x)
  encoded
}

# Nearest integer, halves away from zero. Taking the fraction as a - floor(a)
# is exact, unlike floor(a + 0.5), which rounds 0.49999999999999994 up.
round_half_away <- function(v) {
  magnitude <- abs(v)
  whole <- floor(magnitude)
  sign(v) * (whole + (magnitude - whole >= 0.5))
}

# Reduces whole numbers modulo 2^32 into [-2^31, 2^31), as int32 arithmetic
# would; exact in double for the steps between two 32-bit values.
wrap_int32 <- function(v) {
  v - 2^32 * floor((v + 2^31) / 2^32)
}

# Lower-case base-32 digits of whole numbers from 0 to 2^35 - 1, fewest
# digits first. Loops over digit positions (at most seven), not values.
base32 <- function(v) {
  digits <- c(0:9, letters[1:22])
  out <- digits[v %% 32 + 1]
  v <- v %/% 32
  while (any(v > 0)) {
    more <- v > 0
    out[more] <- paste0(digits[v[more] %% 32 + 1], out[more])
    v <- v %/% 32
  }
  out
}

# Columns of a valid geometry (0 for NULL); anything else is an error.
geometry_width <- function(geometry, x, i) {
  if (is.null(geometry)) {
    return(0L)
  }
  if (!is.matrix(geometry) || !is.numeric(geometry)) {
    stop_plain(element_label(x, i), ": must be NULL or a numeric matrix, not ",
               describe_class(geometry))
  }
  width <- ncol(geometry)
  if (width < 2L || width > 4L) {
    stop_plain(element_label(x, i), ": has ", width, " columns; a geometry ",
               "has 2 to 4 (x, y and up to two values per point)")
  }
  width
}

check_scale <- function(value, name, lengths) {
  valid <- is.numeric(value) && length(value) %in% lengths &&
    all(!is.na(value) & value >= 1 & value <= 2^31 - 1 & value == floor(value))
  if (!valid) {
    what <- if (max(lengths) == 1) "a whole number" else "one or two whole numbers"
    stop_plain("`", name, "` must be ", what, " from 1 to 2147483647")
  }
}

check_finite <- function(values, x, element, row, column) {
  bad <- which(!is.finite(values))
  if (length(bad) == 0) {
    return(invisible())
  }
  first <- bad[1]
  value <- values[first]
  what <- if (is.nan(value)) "NaN" else if (is.na(value)) "NA" else "infinite"
  stop_plain(element_label(x, element[first]), ": the value at row ",
             row[first], ", column ", column[first], " is ", what)
}

# A value fits when its rounded integer lies in [-2^31, 2^31 - 1], that is
# when value * scale lies strictly between -2^31 - 0.5 and 2^31 - 0.5.
check_fits <- function(scaled, values, scales, x, element, row, column) {
  bad <- which(!(scaled > -2^31 - 0.5 & scaled < 2^31 - 0.5))
  if (length(bad) == 0) {
    return(invisible())
  }
  first <- bad[1]
  stop_plain(element_label(x, element[first]), ": the value at row ",
             row[first], ", column ", column[first], " (",
             format(values[first], digits = 15), ") times its scale (",
             format(scales[first], scientific = FALSE),
             ") does not fit a signed 32-bit integer")
}

element_label <- function(x, i) {
  name <- names(x)[i]
  if (is.null(name) || is.na(name) || name == "") {
    sprintf("element %d", i)
  } else {
    sprintf("element %d ('%s')", i, name)
  }
}

describe_class <- function(value) {
  if (is.matrix(value)) {
    paste("a", typeof(value), "matrix")
  } else {
    paste0("an object of class '", class(value)[1], "'")
  }
}

stop_plain <- function(...) {
  stop(paste0(...), call. = FALSE)
}
