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

  # Rows and columns of each geometry, 0 for NULL.
  dims <- lapply(x, dim)
  is_matrix <- lengths(dims) == 2L & vapply(x, is.numeric, NA, USE.NAMES = FALSE)
  rows <- widths <- integer(length(x))
  rows[is_matrix] <- vapply(dims[is_matrix], `[`, 0L, 1L)
  widths[is_matrix] <- vapply(dims[is_matrix], `[`, 0L, 2L)
  invalid <- which(!(is_matrix & widths >= 2L & widths <= 4L) &
                   !vapply(x, is.null, NA, USE.NAMES = FALSE))
  if (length(invalid) > 0) {
    refuse_geometry(x, invalid[1])
  }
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
  scales <- column_scales[column]
  scaled <- values * scales
  check_fits(scaled, values, scales, x, element, row, column)
  units <- round_half_away(scaled)

  # Steps from the previous row of the same column, wrapped to 32 bits.
  previous <- c(0, units)[seq_along(units)]
  previous[row == 1] <- 0
  steps <- wrap_int32(units - previous)

  # Every token of the output: per geometry its header ('+0', '+1', '+F'
  # for 3 or 4 columns) and scale token, per extra section its scale token
  # after a bar, and the steps. Openers take row 0, so they sort before the
  # values of their section.
  present <- which(widths > 0L)
  extended <- present[widths[present] > 2L]
  header_flags <- ifelse(widths[extended] == 4L, 3, as.double(single_extra_flag))
  extra_elements <- c(extended, extended[widths[extended] == 4L])
  extra_sections <- rep(1:2, c(length(extended), length(extra_elements) - length(extended)))
  n_header <- 3 * length(extended)
  n_openers <- n_header + length(present) + length(extra_elements)

  token_element <- c(rep(extended, each = 3), present, extra_elements, element)
  token_value <- c(rbind(rep(0, length(extended)), rep(1, length(extended)), header_flags),
                   rep(scale, length(present)),
                   column_scales[extra_sections + 2], steps)
  opens_section <- c(rep(FALSE, n_header + length(present)),
                     rep(TRUE, length(extra_elements)), rep(FALSE, length(steps)))
  in_order <- order(
    token_element,
    c(rep(0, n_header + length(present)), extra_sections, pmax(column - 2, 0)),
    c(rep(0, n_openers), row),
    c(rep(1:3, length(extended)), rep(4, length(present)),
      rep(0, length(extra_elements)), column),
    method = "radix"
  )
  bytes <- token_bytes(token_value[in_order], opens_section[in_order])
  # Tokens are sorted by element: element i ends after the tokens of
  # elements 1 to i.
  tokens_through <- findInterval(seq_along(x), token_element[in_order])
  bytes_through <- c(0, cumsum(as.double(bytes$lengths)))[tokens_through + 1]
  encoded <- split_bytes(bytes$codes, diff(c(0, bytes_through)))
  names(encoded) <- names(x)
  encoded
}

# The bytes of tokens written one after another: a bar where a token opens a
# section, its sign ('+' for 0 and above) and the lower-case base-32 digits
# of its magnitude, fewest digits. Values are whole numbers with magnitude
# below 2^35. Each token gets a column of all nine bytes it could need, and
# the bytes it does not need are dropped at once: a pass per byte position,
# never a loop over tokens.
token_bytes <- function(value, opens_section) {
  magnitude <- abs(value)
  digit_codes <- charToRaw("0123456789abcdefghijklmnopqrstuv")
  bytes <- matrix(charToRaw("|"), 9, length(value))
  keep <- matrix(FALSE, 9, length(value))
  keep[1, ] <- opens_section
  bytes[2, ] <- as.raw(0x2b + 2 * (value < 0)) # '+' or '-'
  keep[2, ] <- TRUE
  # From the least significant digit up; a digit is kept while what is left
  # of the magnitude is not 0, and the last digit always.
  keep[9, ] <- TRUE
  for (row in 9:3) {
    higher <- floor(magnitude / 32) # exact: 32 is a power of two
    bytes[row, ] <- digit_codes[magnitude - 32 * higher + 1]
    if (row < 9) keep[row, ] <- magnitude > 0
    magnitude <- higher
    if (!any(magnitude > 0)) break
  }
  list(codes = bytes[keep], lengths = colSums(keep))
}

# Cuts a run of bytes into strings of the given lengths in bytes: one
# string for a chunk of elements, cut with substring(). Chunks stay under
# R's limit on the length of one string.
split_bytes <- function(codes, lengths, chunk_bytes = 2^30) {
  if (length(lengths) == 0) {
    return(character(0))
  }
  ends <- cumsum(as.double(lengths))
  starts <- ends - lengths
  chunk <- ceiling(ends / chunk_bytes)
  out <- character(length(lengths))
  first <- which(c(TRUE, diff(chunk) != 0))
  last <- c(first[-1] - 1, length(chunk))
  for (k in seq_along(first)) {
    members <- first[k]:last[k]
    before <- starts[members[1]]
    through <- ends[members[length(members)]]
    text <- rawToChar(if (before == 0 && through == length(codes)) codes
                      else codes[before + seq_len(through - before)])
    out[members] <- substring(text, starts[members] - before + 1,
                              ends[members] - before)
  }
  out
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

# Explains why element i is not a geometry.
refuse_geometry <- function(x, i) {
  geometry <- x[[i]]
  if (!is.matrix(geometry) || !is.numeric(geometry)) {
    stop_plain(element_label(names(x), i), ": must be NULL or a numeric matrix, not ",
               describe_class(geometry))
  }
  width <- ncol(geometry)
  stop_plain(element_label(names(x), i), ": has ", width,
             if (width == 1L) " column" else " columns",
             "; a geometry has 2 to 4 (x, y and up to two values per point)")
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
  stop_plain(element_label(names(x), element[first]), ": the value at row ",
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
  stop_plain(element_label(names(x), element[first]), ": the value at row ",
             row[first], ", column ", column[first], " (",
             format(values[first], digits = 15), ") times its scale (",
             format(scales[first], scientific = FALSE),
             ") does not fit a signed 32-bit integer")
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
