# Raises each of the decoder's, the encoder's, the writer's and the JSON reader's errors CALLS
# times, every time after long elements that are read or written, so that
# anything the error path fails to release adds up. tools/memcheck runs it
# under valgrind at two call counts and compares the bytes definitely lost.
# Usage: R -f error-leak.R --args CALLS
calls <- as.integer(commandArgs(trailingOnly = TRUE)[[1]])
library(wendlepath)

long_valid <- c(
  paste0("+a", strrep("+1-2", 2000)),
  paste0("+0+1+3+1", strrep("+3-4", 2000), "|+1", strrep("+5", 2000), "|+2", strrep("-6", 2000))
)
long_lines <- list(
  matrix(seq_len(2000) / 7, ncol = 2),
  matrix(seq_len(3000) / 7000, ncol = 3)
)
# Read from WKB, which costs little next to the writing under valgrind.
long_wkb <- wk::as_wkb(wk::wkt(c(
  paste0("MULTIPOINT (", paste(seq_len(500), seq_len(500), sep = " ", collapse = ", "), ")"),
  paste0("MULTIPOINT Z (", paste(seq_len(500), 1, 2, collapse = ", "), ")")
)))
long_line_wkb <- wk::as_wkb(wk::wkt(rep(
  paste0("LINESTRING (", paste(seq_len(500), seq_len(500), collapse = ", "), ")"), 2
)))
decoding <- function(x, ...) function() decode_compressed_geometry(x, ...)
encoding <- function(x, ...) function() encode_compressed_geometry(x, ...)
writing <- function(x, ...) function() as_compressed_geometry(x, ...)
reading <- function(x, ...) function() wk::as_wkb(compressed_geometry(x, ...))
json <- function(x, ...) function() write_compressed_json(x, ...)
# A long answer whose last feature is `last`.
json_answer <- function(last) {
  paste0('{"geometryType": "linestring", "features": [',
         paste0('{"name": "long", "geometry": "', long_valid, '"}', collapse = ", "), ", ", last,
         "]}")
}
json_reading <- function(last, ...) function() read_compressed_json(json_answer(last), ...)
bad <- list(
  format = decoding(c(long_valid, "+0+1+")),
  version = decoding(c(long_valid, "+0+2+1+1+2+3")),
  flags = decoding(c(long_valid, "+0+1+9+1+2+3")),
  strict = decoding(c(long_valid, "+a+1+2\n"), strict = TRUE),
  argument = decoding(as.double(seq_len(8000))),
  encode_value = encoding(c(long_lines, list(matrix(c(1, NA), 1)))),
  encode_range = encoding(c(long_lines, list(matrix(c(1, 3000), 1))), scale = 1e6),
  encode_element = encoding(c(long_lines, list("text"))),
  write_rings = writing(c(long_wkb, wk::as_wkb("POLYGON ((0 0, 9 0, 9 9, 0 0), (1 1, 2 1, 2 2, 1 1))"))),
  write_type = writing(c(long_wkb, wk::as_wkb("MULTILINESTRING ((0 0, 1 1))"))),
  write_value = writing(c(long_wkb, wk::as_wkb("POINT Z (0 0 nan)"))),
  write_shape = writing(c(long_line_wkb, wk::as_wkb("LINESTRING (0 0, 0.001 0)")), scale = 100),
  read_version = reading(c(long_valid, "+0+2+1+1+2+3")),
  read_point = reading(c("+1+2+3", "+a+1+2+3+4"), geometry_type = "point"),
  read_strict = reading(c(long_valid, "+a+1+2\n"), strict = TRUE),
  json_value = json(c(long_wkb[1], wk::as_wkb("MULTIPOINT (0 0, nan 1)")), scale = 10),
  json_type = json(c(long_wkb[1], wk::as_wkb("GEOMETRYCOLLECTION (POINT (0 0))")), scale = 10),
  json_malformed = json_reading('{"a" 1}', as = "data.frame"),
  json_field = json_reading('{"geometry": {}}', as = "data.frame"),
  json_sfc = json_reading('{"geometry": "+a+1+2"}'),
  json_ids = json_reading('{"geometry": ["+a+1+2+3+4", "+a+1+2+3+4"], "part_id": [1, 1]}',
                          as = "data.frame")
)
expected <- c(
  format = "Invalid compressed geometry format in element 3",
  version = "Compressed geometry: Unexpected version in element 3",
  flags = "Compressed geometry: Invalid flags in element 3",
  strict = "Compressed geometry: a byte outside the digit alphabet at byte 7 in element 3",
  argument = "`x` must be a character vector, not an object of class 'numeric'",
  encode_value = "the value at row 1, column 2 is NA in element 3",
  encode_range = paste("the value at row 1, column 2 (3000) times its scale (1000000) does not",
                       "fit a signed 32-bit integer in element 3"),
  encode_element = "must be NULL or a numeric matrix, not an object of class 'character' in element 3",
  write_rings = paste("is a polygon with 2 rings; a compressed geometry string holds a single ring.",
                      "Write polygons with holes with as_compressed_features(), one string per",
                      "ring in element 3"),
  write_type = paste("is a multilinestring; a compressed geometry string is one point, linestring,",
                     "single-ring polygon or multipoint. Write multi-part features (even of one",
                     "part) with as_compressed_features(), one string per part or ring in element 3"),
  write_value = "the z of point 1 is NaN in element 3",
  write_shape = paste("is a linestring whose points all round to one point at scale 100",
                      "(scale 1000 keeps it) in element 3"),
  read_version = "Compressed geometry: Unexpected version in element 3",
  read_point = "A point geometry has at most one point, this string has 2 in element 2",
  read_strict = "Compressed geometry: a byte outside the digit alphabet at byte 7 in element 3",
  json_value = "the x of point 2 is NaN in element 2",
  json_type = "is a geometry collection, which a compressed geometry cannot hold in element 2",
  json_malformed = paste("Malformed JSON (a missing or extra comma, colon, key, brace or bracket)",
                         "in feature 3 at byte 24134 (line 1)"),
  json_field = paste("Not a string, an array of strings or null in field \"/geometry\" in feature 3",
                     "at byte 24142 (line 1)"),
  json_sfc = "Can't convert geometries with incompatible dimensions to 'sfc' in element 2",
  json_ids = "has a line part of several strings; each line is one string in element 3"
)

for (kind in names(bad)) {
  for (i in seq_len(calls)) {
    message <- tryCatch({
      bad[[kind]]()
      "no error"
    }, error = conditionMessage)
    if (!identical(message, expected[[kind]])) {
      stop(sprintf("%s: expected '%s', got '%s'", kind, expected[[kind]], message))
    }
  }
}
cat(sprintf("raised each of %d errors %d times\n", length(bad), calls))
