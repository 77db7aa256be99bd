# Where read_compressed_json() spends its time, against sf::st_as_sfc() of
# a compressed_features() vector of the same strings: CPU seconds (user +
# system) of each step, medians of interleaved rounds (one call of each per
# round, each after a gc()), and the median of the per-round ratios.
#   Rscript bench/json_read_parts.R                 (10^5 features)
#   BENCH_JSON_SIZES=1e4 BENCH_ROUNDS=21 Rscript bench/json_read_parts.R
# To compare two builds, run it alternately with each in R_LIBS.

suppressPackageStartupMessages({
  library(wendlepath)
  library(sf)
})
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(bench_dir, "json_data.R"))
json_bench <- readLines(file.path(bench_dir, "json.R"))
first <- grep("^features_of <- function", json_bench)
eval(parse(text = json_bench[first:(first + which(json_bench[-(1:first)] == "}")[1])]))

sizes <- as.numeric(strsplit(Sys.getenv("BENCH_JSON_SIZES", "1e5"), "[ ,]+")[[1]])
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "9"))
cpu <- function(f) {
  invisible(gc())
  start <- proc.time()
  f()
  used <- proc.time() - start
  used[["user.self"]] + used[["sys.self"]]
}

for (size in sizes) {
  answer <- make_json_answer(size)
  text <- write_compressed_json(answer, scale = 1e6)
  features <- features_of(sf::st_geometry(answer), 1e6)
  # The read is one native call: its parts are the read as sf, the read as
  # a data frame (the same walk and columns, the strings made R strings
  # in place of the sfc), and the sfc alone from the strings.
  calls <- list(
    read_compressed_json = function() read_compressed_json(text),
    read_as_data_frame = function() read_compressed_json(text, as = "data.frame"),
    st_as_sfc_features = function() sf::st_as_sfc(features)
  )
  for (call in calls) invisible(call())
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (round in seq_len(rounds)) {
    for (name in names(calls)) times[round, name] <- cpu(calls[[name]])
  }
  cat(sprintf("\n== %s features, %.1f MB; load average %s\n",
              format(size, big.mark = ",", scientific = FALSE), nchar(text, "bytes") / 2^20,
              paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
  print(round(apply(times, 2, median), 3))
  cat(sprintf("read_compressed_json / st_as_sfc(features): %.2f (median of %d rounds)\n",
              median(times[, "read_compressed_json"] / times[, "st_as_sfc_features"]), rounds))
}
