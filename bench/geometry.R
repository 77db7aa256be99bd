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

# The sfc builder: sf::st_as_sfc() of the vector against the matrix decode of
# the same strings and against wk's WKB to sfc of the same geometries, on the
# datasets above and on the nc counties repeated 500 times (written with
# as_compressed_features(), one string per ring), with and without a crs.
# Memory: what st_as_sfc() allocates, against the size of the sfc it returns
# (R's allocations; the text is already held).
if (requireNamespace("sf", quietly = TRUE)) {
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  counties <- as_compressed_features(sf::st_geometry(nc), scale = 1e5)
  sfc_inputs <- lapply(datasets, function(strings) compressed_geometry(strings))
  sfc_inputs$nc_x500 <- rep(counties, 500)
  rows <- list()
  for (name in names(sfc_inputs)) {
    geometry <- sfc_inputs[[name]]
    with_crs <- wk::wk_set_crs(geometry, "EPSG:4267")
    strings <- if (inherits(geometry, "compressed_features")) {
      unlist(lapply(unclass(geometry), as.character), use.names = FALSE)
    } else {
      as.character(geometry)
    }
    wkb <- wk::as_wkb(geometry)
    calls <- list(
      sfc = function() sf::st_as_sfc(geometry),
      sfc_crs = function() sf::st_as_sfc(with_crs),
      decode = function() decode_compressed_geometry(strings),
      wkb_sfc = function() sf::st_as_sfc(wkb)
    )
    times <- warm_interleaved_times(calls, min_rounds = 5)
    medians <- apply(times, 2, median)
    allocated <- as.numeric(bench::bench_memory(sfc <- sf::st_as_sfc(geometry))$mem_alloc)
    rows[[name]] <- data.frame(
      dataset = name,
      features = length(geometry),
      strings_to_sfc = format(bench::as_bench_time(medians[["sfc"]])),
      vs_decode = signif(paired_ratio(times, "sfc", "decode"), 3),
      vs_wkb_to_sfc = signif(paired_ratio(times, "sfc", "wkb_sfc"), 3),
      crs_vs_none = signif(paired_ratio(times, "sfc_crs", "sfc"), 3),
      allocated_vs_sfc = signif(allocated / as.numeric(utils::object.size(sfc)), 3),
      stringsAsFactors = FALSE
    )
    rm(geometry, with_crs, strings, wkb, sfc)
    cat(sprintf("%s done\n", name))
  }
  cat("\n")
  print(do.call(rbind, rows), row.names = FALSE)
  cat("\nstrings_to_sfc: sf::st_as_sfc() of the vector (built from the strings);",
      "\nvs_decode: median over rounds of strings_to_sfc / decode_compressed_geometry() of the strings;",
      "\nvs_wkb_to_sfc: likewise against sf::st_as_sfc() of the same geometries as wk's WKB;",
      "\ncrs_vs_none: st_as_sfc() of the vector with crs EPSG:4267 / without;",
      "\nallocated_vs_sfc: bytes st_as_sfc() allocates / object.size() of the sfc.\n")
}
