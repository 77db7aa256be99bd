#' wendlepath: Fast, Exact Decoding and Encoding of Compressed Geometry Text
#'
#' Reads and writes compressed geometry strings, as web services send them:
#' signed base-32 tokens in sections split at `|`, delta-coded coordinates
#' divided by a scale factor and, in the extended format (`+0+1+F`), up to
#' two further value columns.
#'
#' * [decode_compressed_geometry()] decodes a character vector into a list
#'   of double matrices, in C++, in one pass over each string.
#' * [encode_compressed_geometry()] is its inverse: it writes a list of
#'   matrices as strings, every value restored by decoding to within half a
#'   unit of its scale.
#' * [compressed_geometry_problems()] lists the strings that are malformed:
#'   those decoding refuses and, in its strict reading, those that decode
#'   but that no writer of the format produces. `strict = TRUE` makes
#'   decoding refuse them too.
#' * [compressed_geometry()] marks strings as a wk geometry vector, so that
#'   sf, s2, geos and wk read them directly.
#'
#' Every error about one element of a vector names the element by its
#' position and its name, and has class `wendlepath_error` with the position
#' as `index`.
#'
#' The package ships six country outlines from Natural Earth as an example,
#' in `system.file("extdata", "countries.csv", package = "wendlepath")`.
#' @useDynLib wendlepath, .registration = TRUE
"_PACKAGE"
