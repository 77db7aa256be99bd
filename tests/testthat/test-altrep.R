# The writers' strings live in one buffer (src/r_string_buffer.cpp): R must
# see an ordinary character vector, saved as plain strings, and the
# package's readers must read the buffer without making any CHARSXP.

# What the vector's Inspect method says of it: "no CHARSXP made", "some
# CHARSXPs made", "every CHARSXP made", "written by R", or "plain" for a
# vector that is not a string buffer.
buffer_state <- function(x) {
  shown <- utils::capture.output(.Internal(inspect(x)))[1]
  if (!grepl("wendlepath string buffer", shown, fixed = TRUE)) return("plain")
  sub(".*bytes, ", "", shown)
}

written_strings <- function() {
  encode_compressed_geometry(
    list(a = cbind(c(0, 1, 2), c(0, 1, 1)), b = NULL, c = cbind(1.5, 2), d = cbind(3, 4)),
    scale = 10
  )
}

# A string buffer and the same strings as a plain vector (serialized, the
# buffer has made every CHARSXP).
written_and_plain <- function() {
  written <- written_strings()
  plain <- unserialize(serialize(written, NULL))
  list(written = written, plain = plain)
}

test_that("the writers return string buffers identical to plain vectors", {
  expect_identical(buffer_state(written_strings()), "no CHARSXP made")
  vectors <- written_and_plain()
  expect_identical(buffer_state(vectors$plain), "plain")
  expect_identical(vectors$written, vectors$plain)
  expect_identical(unclass(vectors$written), c(a = "+a+0+0+a+a+a+0", b = "", c = "+a+f+k",
                                               d = "+a+u+18"))

  g <- as_compressed_geometry(wk::wkt(c("POINT (1 2)", NA, "POINT EMPTY", "POINT (3 4)")),
                              scale = 10)
  expect_identical(buffer_state(g), "no CHARSXP made")
  expect_identical(as.character(g), c("+a+a+k", NA, "+a", "+a+u+18"))
  expect_identical(is.na(g), c(FALSE, TRUE, FALSE, FALSE))
  expect_identical(anyNA(unclass(as_compressed_geometry(wk::wkt("POINT (1 2)")))), FALSE)
})

test_that("R's verbs on a string buffer give what they give on plain strings", {
  verbs <- list(
    subset = function(x) x[c(4, 1, 2)],
    element = function(x) x[[1]],
    combined = function(x) c(x, x),
    repeated = function(x) rep(x, 2),
    unique = function(x) unique(c(x, x)),
    assigned = function(x) {
      x[2] <- x[1]
      x
    },
    assigned_text = function(x) {
      x[[3]] <- "+a+0+0"
      x
    },
    renamed = function(x) {
      names(x) <- toupper(names(x))
      x
    },
    pasted = function(x) paste(x, collapse = "|"),
    formatted = function(x) format(x),
    counted = function(x) nchar(x),
    matched = function(x) match("+a+f+k", x),
    sorted = function(x) sort(unclass(x)),
    bare = function(x) `attributes<-`(x, NULL),
    vctrs_slice = function(x) vctrs::vec_slice(x, 3:1),
    vctrs_combined = function(x) vctrs::vec_c(x, x),
    decoded = function(x) decode_compressed_geometry(x)
  )
  for (verb in names(verbs)) {
    if (startsWith(verb, "vctrs")) needs_suggested("vctrs")
    vectors <- written_and_plain()
    expect_identical(verbs[[verb]](vectors$written), verbs[[verb]](vectors$plain), label = verb)
  }
})

test_that("a string buffer R has written into is read as written", {
  x <- encode_compressed_geometry(list(cbind(1, 2), cbind(3, 4)), scale = 10)
  x[2] <- "+a+a+a"
  expect_identical(buffer_state(x), "written by R")
  expect_identical(decode_compressed_geometry(x), list(cbind(1, 2), cbind(1, 1)))
  expect_identical(compressed_geometry_problems(x), c(NA_character_, NA_character_))
  copy <- x
  copy[1] <- NA
  expect_identical(decode_compressed_geometry(copy), list(NULL, cbind(1, 1)))
  expect_identical(decode_compressed_geometry(x)[[1]], cbind(1, 2))
})

test_that("a saved string buffer is plain strings, read without the package", {
  x <- as_compressed_geometry(wk::wkt(c(a = "LINESTRING (0 0, 1 1)", b = NA)), scale = 10)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(x, file)
  read <- system2(
    file.path(R.home("bin"), "Rscript"),
    c("-e", shQuote(paste0(
      "x <- readRDS('", file, "'); ",
      "stopifnot(!'wendlepath' %in% loadedNamespaces()); ",
      "dput(unclass(x))"
    ))),
    stdout = TRUE
  )
  expect_identical(eval(parse(text = read)), unclass(x))
  expect_identical(readRDS(file), x)
})

test_that("the package's readers read a string buffer without making a CHARSXP", {
  lines <- wk::wkt(c("LINESTRING (0 0, 1 1, 2 0)", NA, "LINESTRING (5 5, 6 6)"))
  readers <- list(
    decode = function(x) decode_compressed_geometry(x),
    strict_decode = function(x) decode_compressed_geometry(x, strict = TRUE),
    problems = function(x) compressed_geometry_problems(x, strict = TRUE),
    wk_reader = function(x) wk::wk_handle(x, wk::wkb_writer()),
    wk_operation = function(x) wk::wk_transform(x, wk::wk_affine_identity()),
    sfc = function(x) {
      needs_suggested("sf")
      sf::st_as_sfc(x)
    }
  )
  for (reader in names(readers)) {
    x <- as_compressed_geometry(lines, scale = 10)
    expect_no_error(readers[[reader]](x))
    expect_identical(buffer_state(x), "no CHARSXP made", label = reader)
  }
  x <- as_compressed_geometry(lines, scale = 10)
  expect_identical(wk::as_wkt(x), wk::as_wkt(compressed_geometry(as.character(x), "linestring")))
})

test_that("the string buffer survives the collector running at every allocation", {
  matrices <- list(cbind(c(0, 1, 2), c(0, 1, 1)), NULL, cbind(1.5, 2))
  text <- wk::wkt(c("LINESTRING (0 0, 1 1)", NA, "LINESTRING (2 2, 3 1)"))
  expected <- list(
    encoded = unclass(encode_compressed_geometry(matrices, scale = 10)),
    written = as.character(as_compressed_geometry(text, scale = 10))
  )
  gctorture(TRUE)
  encoded <- encode_compressed_geometry(matrices, scale = 10)
  written <- as_compressed_geometry(text, scale = 10)
  copy <- c(written, written)
  copy[1] <- written[3]
  decoded <- decode_compressed_geometry(written)
  gctorture(FALSE)
  expect_identical(unclass(encoded), expected$encoded)
  expect_identical(as.character(written), expected$written)
  expect_identical(as.character(copy), expected$written[c(3, 2, 3, 1, 2, 3)])
  expect_identical(decoded, decode_compressed_geometry(expected$written))
})

test_that("the features writers' strings are string buffers over one shared text", {
  shapes <- wk::wkt(c("POLYGON ((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.2 0.4, 0.4 0.4, 0.2 0.2))",
                      NA, "POLYGON ((5 5, 6 5, 6 6, 5 5))"))
  expected <- list(
    features = unclass(as_compressed_features(shapes, scale = 10)),
    table = write_compressed_features(data.frame(id = 1:3, geometry = shapes), scale = 10)
  )
  # Serialized, every vector is plain strings.
  plain <- unserialize(serialize(expected, NULL))
  expect_identical(buffer_state(plain$features[[1]]), "plain")
  expect_identical(expected, plain)
  gctorture(TRUE)
  features <- as_compressed_features(shapes, scale = 10)
  table <- write_compressed_features(data.frame(id = 1:3, geometry = shapes), scale = 10)
  gctorture(FALSE)
  expect_identical(vapply(unclass(features), buffer_state, ""),
                   c("no CHARSXP made", "plain", "no CHARSXP made"))
  expect_identical(buffer_state(table$geometry[[3]]), "no CHARSXP made")
  expect_no_error(wk::wk_handle(features, wk::wkb_writer()))
  expect_identical(buffer_state(unclass(features)[[1]]), "no CHARSXP made")
  expect_identical(unclass(features), expected$features)
  expect_identical(table, expected$table)
})
