# Benchmark of the wk geometry vector against wk's own WKB, run by
# bench/run.sh: Rscript bench/geometry.R path/to/bench_helper.so
# Reading: strings into an sfc (the geometry vector's wk reader) against wk
# reading the same geometries from WKB into an sfc. Calls are interleaved,
# each after a gc(); medians are reported.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript bench/geometry.R bench_helper.so")

suppressPackageStartupMessages({
  library(wendlepath)
  library(bench)
})
helper <- getDLLRegisteredRoutines(dyn.load(args[[1]]))$.Call

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(bench_dir, "datasets.R"))
source(file.path(bench_dir, "timing.R"))

only <- strsplit(Sys.getenv("BENCH_DATASETS"), "[ ,]+")[[1]]
names <- intersect(if (length(only) > 0) only else dataset_names, c("long_plain", "long_flags3", "tiny"))
datasets <- make_datasets(names)

rows <- list()
for (name in names(datasets)) {
  geometry <- compressed_geometry(datasets[[name]])
  # Read as before every string was checked, to warn of text no writer produces.
  unchecked <- compressed_geometry(datasets[[name]], warn = FALSE)
  wkb <- wk::as_wkb(geometry)
  calls <- list(
    read_wkb = function() wk::wk_handle(wkb, wk::sfc_writer()),
    read = function() wk::wk_handle(geometry, wk::sfc_writer()),
    read_unchecked = function() wk::wk_handle(unchecked, wk::sfc_writer())
  )
  times <- warm_interleaved_times(calls, min_rounds = 7)
  medians <- apply(times, 2, median)
  rows[[name]] <- data.frame(
    dataset = name,
    features = length(geometry),
    strings_to_sfc = format(bench::as_bench_time(medians[["read"]])),
    wkb_to_sfc = format(bench::as_bench_time(medians[["read_wkb"]])),
    read_ratio = signif(paired_ratio(times, "read", "read_wkb"), 3),
    checked_vs_unchecked = signif(paired_ratio(times, "read", "read_unchecked"), 3),
    stringsAsFactors = FALSE
  )
  rm(geometry, unchecked, wkb)
  cat(sprintf("%s done\n", name))
}

cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
cat("\nstrings_to_sfc: wk_handle(compressed_geometry(x), sfc_writer());",
    "\nwkb_to_sfc: wk_handle(wkb, sfc_writer()) on the same geometries;",
    "\nread_ratio: median over rounds of strings_to_sfc / wkb_to_sfc in the same round;",
    "\nchecked_vs_unchecked: likewise, strings_to_sfc / the same read with warn = FALSE,",
    "\n  which reads without checking each string.\n")
