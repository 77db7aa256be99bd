# read_compressed_json(): every kind of input (text, file, raw bytes, a
# connection, pages), plain, after a byte order mark or gzip-compressed,
# reads alike; what is not a file is refused, never waited for.

input_answer <- enc2utf8(paste0(
  '{"geometryType": "linestring", "features": [',
  '{"id": 1, "name": "caf\u00e9", "geometry": "+a+1+2+3+4"}, ',
  '{"id": 2, "name": "b", "geometry": null}]}'
))
byte_order_mark <- as.raw(c(0xef, 0xbb, 0xbf))

write_bytes <- function(bytes, fileext = ".json") {
  path <- tempfile(fileext = fileext)
  writeBin(bytes, path)
  path
}

# Real gzip (a header, as gzip(1) writes), not memCompress()'s zlib stream.
gzip_bytes <- function(bytes) {
  path <- tempfile(fileext = ".gz")
  connection <- gzfile(path, "wb")
  writeBin(bytes, connection)
  close(connection)
  readBin(path, "raw", file.size(path))
}

test_that("every kind of input reads alike, plain, after a byte order mark or gzipped", {
  expected <- read_compressed_json(input_answer, as = "data.frame")
  expect_identical(expected$name, c("caf\u00e9", "b"))
  plain <- charToRaw(input_answer)
  contents <- list(plain = plain, bom = c(byte_order_mark, plain), gzip = gzip_bytes(plain),
                   gzip_of_bom = gzip_bytes(c(byte_order_mark, plain)))
  text <- function(bytes) {
    x <- rawToChar(bytes)
    Encoding(x) <- "UTF-8"
    x
  }
  kinds <- list(
    text = text,
    file = write_bytes,
    raw = identity,
    connection = function(bytes) file(write_bytes(bytes)),
    pages = function(bytes) list(bytes, write_bytes(bytes))
  )
  for (kind in names(kinds)) {
    for (content in names(contents)) {
      if (kind == "text" && startsWith(content, "gzip")) next  # gzip is bytes, not text
      x <- kinds[[kind]](contents[[content]])
      result <- read_compressed_json(x, as = "data.frame")
      want <- if (kind == "pages") rbind(expected, expected) else expected
      if (kind == "pages") row.names(want) <- NULL
      expect_identical(result$id, want$id, label = paste(kind, content))
      expect_identical(result$name, want$name, label = paste(kind, content))
      expect_identical(unclass(result$geometry), unclass(want$geometry),
                       label = paste(kind, content))
    }
  }
  # A mark is skipped, not read: an error's byte offset counts from after it.
  broken <- charToRaw('{"features": [1,]}')
  message <- conditionMessage(tryCatch(read_compressed_json(broken), error = identity))
  expect_identical(
    conditionMessage(tryCatch(read_compressed_json(c(byte_order_mark, broken)),
                              error = identity)),
    message
  )
  # gzip content that does not decompress, or a stream cut short anywhere
  # (which gzfile() reads as far as it goes), is refused as such, as bytes
  # or a file, and says so once.
  zipped <- gzip_bytes(plain)
  cut_short <- lapply(c(10, length(zipped) %/% 2, length(zipped) - 4, length(zipped) - 1),
                      function(n) zipped[seq_len(n)])
  for (bytes in c(list(as.raw(c(0x1f, 0x8b, 1:50))), cut_short)) {
    for (x in list(bytes, write_bytes(bytes))) {
      error <- expect_error(read_compressed_json(x), class = "wendlepath_argument_error")
      expect_match(conditionMessage(error),
                   "^`x` starts as gzip-compressed content does but does not decompress: ")
      expect_no_match(conditionMessage(error), "does not decompress.*does not decompress")
    }
  }
})

test_that("a path opens in any encoding the file system holds", {
  skip_if_not(isTRUE(l10n_info()$`UTF-8`), "the session's encoding is not UTF-8")
  path <- file.path(tempdir(), "r\u00e9ponse-\u00fc\u4e16.json")
  writeBin(charToRaw(input_answer), path)
  skip_if_not(file.exists(path), "the file system cannot hold the name")
  on.exit(unlink(path))
  expect_identical(read_compressed_json(path, as = "data.frame")$name, c("caf\u00e9", "b"))
})

test_that("what is not a regular file is refused, naming it and its kind", {
  expect_error(read_compressed_json(tempdir()),
               "`x` names a directory, not a file: \".*\"\\. Read a pipe or a device through a connection",
               class = "wendlepath_argument_error")
  skip_on_os("windows")
  expect_error(read_compressed_json("/dev/null"), "names a character device, not a file: \"/dev/null\"",
               class = "wendlepath_argument_error")
  expect_error(read_compressed_json(tempfile()), "neither JSON text",
               class = "wendlepath_argument_error")
})

test_that("a named pipe with no writer is refused at once, not waited for", {
  skip_on_os("windows")
  skip_if(Sys.which("mkfifo") == "" || Sys.which("timeout") == "", "no mkfifo or timeout")
  fifo <- file.path(tempdir(), "answer-pipe")
  unlink(fifo)
  system2("mkfifo", fifo)
  on.exit(unlink(fifo))
  # In another R, under a timeout: were the open to block, this R would hang.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(wendlepath)",
    sprintf("e <- tryCatch(read_compressed_json(%s), error = identity)", deparse(fifo)),
    "cat(class(e)[1], conditionMessage(e), sep = '\\n')"
  ), script)
  output <- suppressWarnings(system2(
    "timeout", c("20", file.path(R.home("bin"), "Rscript"), "--vanilla", script),
    stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  ))
  expect_null(attr(output, "status"))
  expect_identical(output[1], "wendlepath_argument_error")
  expect_match(output[2], "`x` names a named pipe, not a file", fixed = TRUE)
  # Read as a connection, a pipe works: a writer in the background waits
  # for the reader to open it.
  source_file <- write_bytes(charToRaw(input_answer))
  system(sprintf("timeout 20 sh -c 'cat %s > %s' &", source_file, fifo))
  expect_identical(read_compressed_json(file(fifo, raw = TRUE), as = "data.frame")$name, c("caf\u00e9", "b"))
})
