#' wendlepath: Compressed Geometry Text: Decoding, Encoding, Features and JSON
#'
#' Reads and writes compressed geometry strings, as web services send them:
#' signed base-32 tokens in sections split at `|`, delta-coded coordinates
#' divided by a scale factor and, in the extended format (`+0+1+F`), up to
#' two further value columns; and the JSON answers that carry them, one
#' feature per element with its attributes.
#'
#' Strings and matrices:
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
#'
#' Geometry vectors and features:
#'
#' * [compressed_geometry()] marks strings as a wk geometry vector, one
#'   string per feature, so that sf, s2, geos and wk read them directly.
#' * [compressed_features()] does the same for features of several parts or
#'   rings (multipolygons, polygons with holes), one string per part or ring
#'   with their part and ring ids.
#' * [as_compressed_geometry()] and [as_compressed_features()] write anything
#'   wk reads (sf data frames and columns, WKB, WKT) as such vectors.
#' * [write_compressed_features()] turns a data frame of features into a
#'   table of attributes and strings, and [read_compressed_features()] turns
#'   such a table (from [jsonlite::fromJSON()], say) into an sf data frame.
#'
#' JSON answers:
#'
#' * [read_compressed_json()] reads a service's JSON answer (text, a file, a
#'   connection, or the pages of a paged answer) into an sf data frame or a
#'   plain one, with typed columns, parsed in C++ by simdjson.
#' * [write_compressed_json()] writes a data frame of features as such an
#'   answer.
#' * [compressed_json_layout()] names where the features, their geometry,
#'   attributes and ids, and the envelope (crs, geometry type, scales,
#'   column types) are, by JSON Pointers; both read and write follow it.
#'
#' Every error about one element of a vector names the element by its
#' position and its name, and has class `wendlepath_error` with the position
#' as `index`; a problem in a JSON answer is a `wendlepath_json_error` that
#' says where it is. [wendlepath_kernel()] says which decoder the processor
#' runs.
#'
#' The package ships six country outlines from Natural Earth as an example,
#' in `system.file("extdata", "countries.csv", package = "wendlepath")`, and
#' North Carolina's 100 counties as a JSON answer, in
#' `system.file("extdata", "nc-counties.json", package = "wendlepath")`.
#' @useDynLib wendlepath, .registration = TRUE
"_PACKAGE"
