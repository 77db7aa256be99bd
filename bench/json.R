# The JSON benchmark, run by bench/run.sh: a service's answer of sf's
# counties (bench/json_data.R) read and written by the package, side by side
# in one run with the routes users have without it.
#   Rscript bench/json.R            (10^4, 10^5 and 10^6 features)
#   BENCH_JSON_SIZES="1e4 1e5" Rscript bench/json.R
#
# For each size it times, interleaved one call each per round:
# - reading: read_compressed_json() of the answer's text (when the package
#   has it), sf::st_as_sfc() of a compressed_features() vector of the same
#   strings built before timing, and yyjsonr::read_geojson_str() of the same
#   features as GeoJSON written by yyjsonr::write_geojson_str();
# - writing: write_compressed_json(), yyjsonr::write_geojson_str() and
#   geojsonsf::sf_geojson();
# - the plain data frame of strings and ids: read_compressed_features() of
#   the table write_compressed_features() makes, against
#   compressed_features() of its columns + sf::st_as_sfc(), and
#   write_compressed_features() against as_compressed_features() of the
#   same geometries;
# and, once per size up to 10^5 (they take minutes beyond), the routes of
# the package's earlier versions: jsonlite::fromJSON() +
# read_compressed_features(), and write_compressed_features() +
# jsonlite::toJSON(). Each call's memory is what R allocates during it
# (bench::bench_memory(); memory a package allocates outside R's heap,
# as yyjsonr's parser does, is not seen). Times are medians of wall-clock
# seconds and of CPU seconds (user + system); ratios are medians of the
# ratios within a round.
#
# yyjsonr and geojsonsf are anchors only: bench/setup.sh installs them into
# the benchmark's own library. A missing one is left out and said so.

suppressPackageStartupMessages({
  library(wendlepath)
  library(sf)
  library(bench)
})
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(bench_dir, "json_data.R"))
source(file.path(bench_dir, "timing.R"))

sizes <- as.numeric(strsplit(Sys.getenv("BENCH_JSON_SIZES", "1e4 1e5 1e6"), "[ ,]+")[[1]])
scale <- 1e6
have <- function(package) requireNamespace(package, quietly = TRUE)
reader <- get0("read_compressed_json", asNamespace("wendlepath"), inherits = FALSE)
for (package in c("yyjsonr", "geojsonsf", "jsonlite")) {
  if (!have(package)) cat("left out: ", package, " is not installed\n", sep = "")
}
if (is.null(reader)) cat("left out: read_compressed_json() is not in this version\n")

# Wall-clock and CPU seconds of one call, from a collected heap.
timed <- function(f) {
  invisible(gc())
  cpu <- proc.time()
  start <- bench::hires_time()
  f()
  wall <- bench::hires_time() - start
  cpu <- proc.time() - cpu
  c(wall = wall, cpu = unname(cpu[["user.self"]] + cpu[["sys.self"]]))
}

# Rounds of one call each (after one untimed call of each): an array of
# rounds x calls x (wall, cpu).
rounds <- function(calls, min_rounds, max_rounds, min_time, warm = TRUE) {
  if (warm) for (call in calls) invisible(call())
  times <- array(NA_real_, c(max_rounds, length(calls), 2),
                 dimnames = list(NULL, names(calls), c("wall", "cpu")))
  started <- bench::hires_time()
  for (round in seq_len(max_rounds)) {
    for (name in names(calls)) times[round, name, ] <- timed(calls[[name]])
    if (round >= min_rounds && bench::hires_time() - started > min_time) break
  }
  times[seq_len(round), , , drop = FALSE]
}

memory_of <- function(f) {
  invisible(gc())
  as.numeric(bench::bench_memory(f())$mem_alloc)
}

mb <- function(bytes) sprintf("%.1f MB", bytes / 2^20)

rows <- list()
ratios <- list()
add_rows <- function(size, step, times, once = list()) {
  for (name in dimnames(times)[[2]]) {
    rows[[length(rows) + 1]] <<- data.frame(
      features = size, step = step, call = name, rounds = dim(times)[1],
      wall = median(times[, name, "wall"]), cpu = median(times[, name, "cpu"]),
      memory = memory_of(calls_of[[name]])
    )
  }
  for (name in names(once)) {
    rows[[length(rows) + 1]] <<- data.frame(
      features = size, step = step, call = name, rounds = 1,
      wall = once[[name]][["wall"]], cpu = once[[name]][["cpu"]], memory = NA
    )
  }
}
add_ratio <- function(size, what, times, call, baseline, target) {
  ratio <- function(kind) median(times[, call, kind] / times[, baseline, kind])
  ratios[[length(ratios) + 1]] <<- data.frame(
    features = size, ratio = what, wall = ratio("wall"), cpu = ratio("cpu"), target = target
  )
}

# The compressed_features() vector of a multipolygon sfc's strings, as
# the answer holds them, made by the package's matrix encoder (quicker at
# 10^6 features than as_compressed_features(), which is not timed here).
features_of <- function(sfc, scale) {
  polygons <- unlist(unclass(sfc), recursive = FALSE)
  rings <- unlist(polygons, recursive = FALSE)
  strings <- encode_compressed_geometry(rings, scale = scale)
  rings_per_polygon <- lengths(polygons)
  polygons_per_feature <- lengths(sfc)
  feature_of_ring <- rep(rep(seq_along(sfc), polygons_per_feature), rings_per_polygon)
  part_of_ring <- rep(sequence(polygons_per_feature), rings_per_polygon)
  several <- tabulate(feature_of_ring, length(sfc)) > 1
  part_id <- vector("list", length(sfc))
  part_id[several] <- split(part_of_ring[several[feature_of_ring]],
                            feature_of_ring[several[feature_of_ring]])
  compressed_features(unname(split(strings, factor(feature_of_ring, levels = seq_along(sfc)))),
                      part_id = part_id, geometry_type = "multipolygon", crs = sf::st_crs(sfc))
}

# A call of the package and the call it is held to (target 1.5), timed in
# rounds of their own, their rows and ratio added. Uses the loop's `big`,
# `min_rounds` and `max_rounds`.
time_pair <- function(size, step, label, ...) {
  calls_of <<- list(...)
  times <- rounds(calls_of, min_rounds, max_rounds, min_time = if (big) 0 else 10, warm = !big)
  add_rows(size, step, times)
  add_ratio(size, label, times, names(calls_of)[1], names(calls_of)[2], 1.5)
}

calls_of <- list()
for (size in sizes) {
  started <- bench::hires_time()
  answer <- make_json_answer(size)
  text <- write_compressed_json(answer, scale = scale)
  features <- features_of(sf::st_geometry(answer), scale)
  geojson <- if (have("yyjsonr")) yyjsonr::write_geojson_str(answer) else NULL
  plain <- write_compressed_features(answer, scale = scale)
  cat(sprintf(paste("\n== %s features: %s points, %s multi-part; the answer %s,",
                    "as GeoJSON %s (made in %.0f s)\n"),
              format(size, big.mark = ",", scientific = FALSE),
              format(sum(wk::wk_count(sf::st_geometry(answer))$n_coord), big.mark = ","),
              format(sum(lengths(sf::st_geometry(answer)) > 1), big.mark = ","),
              mb(nchar(text, "bytes")), if (is.null(geojson)) "-" else mb(nchar(geojson, "bytes")),
              bench::hires_time() - started))
  big <- size > 2e5
  # Beyond 2 x 10^5 features, one round (and no untimed call first): each
  # call of the slower routes takes tens of seconds there.
  min_rounds <- if (big) 1 else 5
  max_rounds <- if (big) 1 else 15

  # Reading.
  calls_of <- list()
  if (!is.null(reader)) calls_of$read_compressed_json <- function() reader(text)
  calls_of$st_as_sfc_features <- function() sf::st_as_sfc(features)
  if (!is.null(geojson)) calls_of$yyjsonr_read_geojson <- function() yyjsonr::read_geojson_str(geojson)
  times <- rounds(calls_of, min_rounds, max_rounds, min_time = if (big) 0 else 20, warm = !big)
  once <- list()
  if (!big && have("jsonlite")) {
    once$fromJSON_read_compressed_features <- timed(function() {
      parsed <- jsonlite::fromJSON(text)
      read_compressed_features(parsed$features, geometry_type = parsed$geometryType,
                               crs = parsed$crs)
    })
  }
  add_rows(size, "read", times, once)
  time_pair(size, "read table", "read_compressed_features / (compressed_features + st_as_sfc)",
    read_compressed_features = function() read_compressed_features(plain),
    compressed_features_st_as_sfc = function() {
      sf::st_as_sfc(compressed_features(plain$geometry, plain$part_id,
                                        attr(plain, "geometry_type"), attr(plain, "crs"),
                                        ring_id = plain$ring_id))
    }
  )
  if (!is.null(reader)) {
    add_ratio(size, "read_compressed_json / st_as_sfc(features)", times,
              "read_compressed_json", "st_as_sfc_features", 1.5)
    if (!is.null(geojson)) {
      add_ratio(size, "read_compressed_json / yyjsonr::read_geojson_str", times,
                "read_compressed_json", "yyjsonr_read_geojson", 0.5)
    }
  }

  # Writing.
  time_pair(size, "write table", "write_compressed_features / as_compressed_features",
    write_compressed_features = function() write_compressed_features(answer, scale = scale),
    as_compressed_features = function() {
      as_compressed_features(sf::st_geometry(answer), scale = scale)
    }
  )
  calls_of <- list(write_compressed_json = function() write_compressed_json(answer, scale = scale))
  if (have("yyjsonr")) calls_of$yyjsonr_write_geojson <- function() yyjsonr::write_geojson_str(answer)
  if (have("geojsonsf")) calls_of$geojsonsf_sf_geojson <- function() geojsonsf::sf_geojson(answer)
  times <- rounds(calls_of, min_rounds, max_rounds, min_time = if (big) 0 else 20, warm = !big)
  once <- list()
  if (!big && have("jsonlite")) {
    once$write_compressed_features_toJSON <- timed(function() {
      jsonlite::toJSON(write_compressed_features(answer, scale = scale), digits = NA)
    })
  }
  add_rows(size, "write", times, once)
  anchors <- intersect(c("yyjsonr_write_geojson", "geojsonsf_sf_geojson"), dimnames(times)[[2]])
  if (length(anchors) > 0) {
    fastest <- anchors[which.min(apply(times[, anchors, "wall", drop = FALSE], 2, median))]
    add_ratio(size, paste("write_compressed_json /", fastest), times,
              "write_compressed_json", fastest, 0.5)
  }
  rm(answer, text, features, geojson, plain)
}

table <- do.call(rbind, rows)
table$memory <- ifelse(is.na(table$memory), "-", mb(table$memory))
cat("\n== seconds (median wall-clock and CPU) and R memory allocated, per call\n")
print(format(table, digits = 3), row.names = FALSE)
if (length(ratios) > 0) {
  cat("\n== ratios (median of per-round ratios) and their targets\n")
  print(format(do.call(rbind, ratios), digits = 3), row.names = FALSE)
}
