# The JSON benchmark, run by bench/run.sh: a service's answer of sf's
# counties (bench/json_data.R) read and written by the package, side by side
# in one run with the routes users have without it.
#   Rscript bench/json.R            (10^4, 10^5 and 10^6 features)
#   BENCH_JSON_SIZES="1e4 1e5" Rscript bench/json.R
#   BENCH_JSON_SIZES=1e3 BENCH_JSON_ROUNDS=3 Rscript bench/json.R   (a check)
#
# For each size it times, interleaved one call each per round:
# - reading: read_compressed_json() of the answer's text (when the package
#   has it) and of the same answer written without its text columns,
#   sf::st_as_sfc() of a compressed_features() vector of the same strings
#   built before timing, and yyjsonr::read_geojson_str() of the same
#   features as GeoJSON written by yyjsonr::write_geojson_str();
# - at one size (the largest of BENCH_JSON_SIZES up to
#   BENCH_JSON_LAYOUT_SIZE, 10^5 by default), the answer written and read
#   in each layout of tests/testthat/test-json-layout.R's table, against
#   the read of the package's own layout;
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
# jsonlite::toJSON(). Then, once, sf's test3 Towns (8,101 points, WGS 84 /
# UTM 32N) written by write_compressed_json() and read back, against
# yyjsonr::read_geojson_str() of the same as GeoJSON. Before timing, each
# size checks that the reads give the same geometries.
#
# Each call's memory is what R allocates during it (bench::bench_memory();
# memory a package allocates outside R's heap, as yyjsonr's parser does, is
# not seen). Times are medians of wall-clock seconds, of CPU seconds (user +
# system) and of the seconds R's collector took during the call (the
# difference of gc.time()'s elapsed time around it; each call starts after
# a gc(), which is not counted); ratios are medians of the ratios within a
# round, beside the share of the call's wall-clock time spent in the
# collector.
#
# Rounds: 5 to 15 per size up to 2 x 10^5 features (until 20 s of reading
# or writing), one beyond (and no untimed call first); BENCH_JSON_ROUNDS=n
# makes it n rounds at every size.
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
fixed_rounds <- as.integer(Sys.getenv("BENCH_JSON_ROUNDS", NA))
layout_size <- as.numeric(Sys.getenv("BENCH_JSON_LAYOUT_SIZE", "1e5"))
layout_size <- if (any(sizes <= layout_size)) max(sizes[sizes <= layout_size]) else NA
scale <- 1e6
have <- function(package) requireNamespace(package, quietly = TRUE)
reader <- get0("read_compressed_json", asNamespace("wendlepath"), inherits = FALSE)
for (package in c("yyjsonr", "geojsonsf", "jsonlite")) {
  if (!have(package)) cat("left out: ", package, " is not installed\n", sep = "")
}
if (is.null(reader)) cat("left out: read_compressed_json() is not in this version\n")

# Wall-clock, CPU and collector seconds of one call, from a collected heap.
timed <- function(f) {
  invisible(gc())
  collector <- gc.time()[3]
  cpu <- proc.time()
  start <- bench::hires_time()
  f()
  wall <- bench::hires_time() - start
  cpu <- proc.time() - cpu
  c(wall = wall, cpu = unname(cpu[["user.self"]] + cpu[["sys.self"]]),
    gc = gc.time()[3] - collector)
}

# Rounds of one call each (after one untimed call of each): an array of
# rounds x calls x (wall, cpu, gc). BENCH_JSON_ROUNDS fixes their number.
rounds <- function(calls, min_rounds, max_rounds, min_time, warm = TRUE) {
  if (!is.na(fixed_rounds)) min_rounds <- max_rounds <- fixed_rounds
  if (warm) for (call in calls) invisible(call())
  times <- array(NA_real_, c(max_rounds, length(calls), 3),
                 dimnames = list(NULL, names(calls), c("wall", "cpu", "gc")))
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
      gc = median(times[, name, "gc"]), memory = memory_of(calls_of[[name]])
    )
  }
  for (name in names(once)) {
    rows[[length(rows) + 1]] <<- data.frame(
      features = size, step = step, call = name, rounds = 1,
      wall = once[[name]][["wall"]], cpu = once[[name]][["cpu"]], gc = once[[name]][["gc"]],
      memory = NA
    )
  }
}
# The ratio of two calls timed in the same rounds, beside the share of the
# first call's wall-clock time spent in R's collector.
add_ratio <- function(size, what, times, call, baseline, target) {
  ratio <- function(kind) median(times[, call, kind] / times[, baseline, kind])
  ratios[[length(ratios) + 1]] <<- data.frame(
    features = size, ratio = what, wall = ratio("wall"), cpu = ratio("cpu"), target = target,
    collector = median(times[, call, "gc"] / times[, call, "wall"])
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

# The layouts of the package's tests (their table `layouts`, the
# package's own first), each written and read at one size.
layouts_of_tests <- function() {
  path <- file.path(bench_dir, "..", "tests", "testthat", "test-json-layout.R")
  for (expression in parse(path, keep.source = FALSE)) {
    if (is.call(expression) && identical(expression[[1]], as.name("<-")) &&
        identical(expression[[2]], as.name("layouts"))) {
      return(eval(expression[[3]], new.env(parent = asNamespace("wendlepath"))))
    }
  }
  stop("no table `layouts` in ", path)
}

# Checks, before timing, that reads of the same features give the same
# geometries: `exact` identical to the first, `near` the same
# coordinates within `tolerance` (GeoJSON keeps the doubles, the strings
# their scale).
coordinates <- function(x) as.matrix(wk::wk_coords(sf::st_geometry(x))[c("feature_id", "x", "y")])
check_same <- function(what, first, exact = list(), near = list(), tolerance = 0) {
  geometry <- sf::st_geometry(first)
  # The crs by sf's own comparison (its WKT may be worded otherwise).
  bare <- function(sfc) `attr<-`(sfc, "crs", NULL)
  for (name in names(exact)) {
    read <- sf::st_geometry(exact[[name]])
    if (!identical(bare(read), bare(geometry)) || sf::st_crs(read) != sf::st_crs(geometry)) {
      stop(what, ": ", name, " does not give the same geometries")
    }
  }
  for (name in names(near)) {
    a <- coordinates(near[[name]])
    b <- coordinates(first)
    if (length(sf::st_geometry(near[[name]])) != length(geometry) || !identical(dim(a), dim(b)) ||
        !all(abs(a - b) <= tolerance)) {
      stop(what, ": ", name, " does not give the same coordinates (within ", tolerance, ")")
    }
  }
}

calls_of <- list()
for (size in sizes) {
  started <- bench::hires_time()
  answer <- make_json_answer(size)
  text <- write_compressed_json(answer, scale = scale)
  numbers <- !vapply(sf::st_drop_geometry(answer), is.character, NA)
  text_numbers <- write_compressed_json(answer[, numbers], scale = scale)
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
  if (!is.null(reader)) {
    calls_of$read_compressed_json <- function() reader(text)
    calls_of$read_compressed_json_no_text <- function() reader(text_numbers)
  }
  calls_of$st_as_sfc_features <- function() sf::st_as_sfc(features)
  if (!is.null(geojson)) calls_of$yyjsonr_read_geojson <- function() yyjsonr::read_geojson_str(geojson)
  if (!is.null(reader)) {
    check_same(paste(size, "features"), sf::st_as_sfc(features),
               exact = list(read_compressed_json = reader(text),
                            read_compressed_json_no_text = reader(text_numbers)),
               near = if (!is.null(geojson)) list(yyjsonr = yyjsonr::read_geojson_str(geojson)),
               tolerance = 0.5 / scale)
  }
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
  if (!is.null(reader)) {
    # The read's targets against the strings alone hold up to 10^5
    # features; beyond, the ratio is reported beside the collector's share.
    sfc_target <- function(target) if (size <= 1e5) target else NA
    add_ratio(size, "read_compressed_json (no text columns) / st_as_sfc(features)", times,
              "read_compressed_json_no_text", "st_as_sfc_features", sfc_target(1.5))
    add_ratio(size, "read_compressed_json / st_as_sfc(features)", times,
              "read_compressed_json", "st_as_sfc_features", sfc_target(2.0))
    if (!is.null(geojson)) {
      add_ratio(size, "read_compressed_json / yyjsonr::read_geojson_str", times,
                "read_compressed_json", "yyjsonr_read_geojson", 0.5)
    }
  }

  time_pair(size, "read table", "read_compressed_features / (compressed_features + st_as_sfc)",
    read_compressed_features = function() read_compressed_features(plain),
    compressed_features_st_as_sfc = function() {
      sf::st_as_sfc(compressed_features(plain$geometry, plain$part_id,
                                        attr(plain, "geometry_type"), attr(plain, "crs"),
                                        ring_id = plain$ring_id))
    }
  )

  # Each layout of the tests, written and read back, against the read of
  # the package's own layout, all in the same rounds.
  if (!is.null(reader) && identical(size, layout_size)) {
    layouts <- layouts_of_tests()
    layout_texts <- lapply(layouts, function(layout) {
      write_compressed_json(answer, scale = scale, layout = layout)
    })
    calls_of <- lapply(names(layouts), function(name) {
      force(name)
      function() reader(layout_texts[[name]], layout = layouts[[name]])
    })
    names(calls_of) <- paste0("layout_", names(layouts))
    reads <- lapply(calls_of, function(call) call())
    for (name in names(reads)[-1]) {
      if (!identical(reads[[name]], reads[[1]])) stop(name, " does not read back the same answer")
    }
    rm(reads)
    times <- rounds(calls_of, min_rounds, max_rounds, min_time = if (big) 0 else 20, warm = !big)
    add_rows(size, "read layout", times)
    for (name in names(calls_of)[-1]) {
      add_ratio(size, paste("read_compressed_json:", sub("^layout_", "", name), "/ default layout"),
                times, name, names(calls_of)[1], 1.1)
    }
    rm(layout_texts)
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
  rm(answer, text, text_numbers, features, geojson, plain)
}

# sf's test3 Towns: a small answer with a projected crs.
if (!is.null(reader) && have("yyjsonr")) {
  towns <- sf::read_sf(system.file("sqlite/test3.sqlite", package = "sf"), "Towns")
  towns_text <- write_compressed_json(towns)
  towns_geojson <- yyjsonr::write_geojson_str(towns)
  cat(sprintf("\n== sf's test3 Towns: %s points (%s); the answer %s, as GeoJSON %s\n",
              format(nrow(towns), big.mark = ","), sf::st_crs(towns)$input,
              mb(nchar(towns_text, "bytes")), mb(nchar(towns_geojson, "bytes"))))
  check_same("Towns", towns, near = list(read_compressed_json = reader(towns_text),
                                         yyjsonr = yyjsonr::read_geojson_str(towns_geojson)),
             tolerance = 1e-6)
  calls_of <- list(
    read_compressed_json = function() reader(towns_text),
    yyjsonr_read_geojson = function() yyjsonr::read_geojson_str(towns_geojson)
  )
  times <- rounds(calls_of, 5, 51, min_time = 5)
  add_rows(nrow(towns), "read Towns", times)
  add_ratio(nrow(towns), "Towns: read_compressed_json / yyjsonr::read_geojson_str", times,
            "read_compressed_json", "yyjsonr_read_geojson", 0.5)
}

options(width = max(getOption("width"), 160))
table <- do.call(rbind, rows)
table$memory <- ifelse(is.na(table$memory), "-", mb(table$memory))
cat("\n== seconds (median wall-clock and CPU) and R memory allocated, per call\n")
print(format(table, digits = 3), row.names = FALSE)
if (length(ratios) > 0) {
  cat("\n== ratios (median of per-round ratios) and their targets; collector: the share of",
      "the first call's wall-clock time in R's collector\n")
  ratios <- do.call(rbind, ratios)
  ratios$target <- ifelse(is.na(ratios$target), "-", format(ratios$target))
  ratios$collector <- sprintf("%.0f%%", 100 * ratios$collector)
  print(format(ratios, digits = 3), row.names = FALSE)
}
