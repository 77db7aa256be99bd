# The writers' benchmark, run by bench/run.sh (alone: bench/run.sh --only-write):
#   Rscript bench/write.R path/to/bench_helper.so
#
# One table, each writer's time beside the call it is held to and the
# target of their ratio:
# - as_compressed_geometry() and as_compressed_features() of an sfc against
#   wk writing the same sfc as WKB (wk::wk_handle(sfc, wk::wkb_writer())):
#   worldHires (mapdata's world map: as 2,284 polygons of one ring for
#   as_compressed_geometry(), as its 235 multipolygons for
#   as_compressed_features()), the `tiny` lines, and the long lines (no
#   target there);
# - encode_compressed_geometry() of decoded matrices against
#   decode_compressed_geometry() of the strings it writes: long_plain,
#   long_flags3, tiny and worldHires' rings;
# - as_compressed_features(), write_compressed_features() and
#   write_compressed_json() of one multilinestring of 10^4, 10^5 and 10^6
#   parts against sf::st_as_sfc() of the compressed_features vector of its
#   strings (the package's reading of the same strings back into an sfc),
#   and each writer's time per part at the most parts against that at the
#   fewest, beside the same growth for wk's WKB writer and wk::wk_count()
#   of the same sfc (peers that only read sf's lists; no target).
# Calls compared are interleaved, one timing of each per round, each after
# a gc() and after one untimed call of each; a call quicker than
# BENCH_MIN_TIMING seconds (0.05) is repeated within its timing until the
# timing lasts that long, and its time is the timing over the repetitions.
# A ratio is the median over rounds of the ratio within a round; the growth
# of the time per part, measured at each size on its own, is the ratio of
# the medians. Every writer's result is checked before timing: read back,
# it gives the same features, parts and rings, every coordinate within half
# a unit of its scale, and where the dataset's strings are known (they
# were written at these scales) the very strings. A run where one differs
# prints the table and exits with status 1.
#
# Knobs, for a quicker look: BENCH_WRITE_INPUTS (any of "worldHires tiny
# long parts"), BENCH_TINY (strings of `tiny`, 1e6), BENCH_LINES (lines of
# long_plain and long_flags3, 2000), BENCH_PARTS ("1e4 1e5 1e6"),
# BENCH_ROUNDS (least rounds, 7), BENCH_MIN_TIME (least seconds of rounds
# per input, 3), BENCH_MIN_TIMING.
#
# mapdata (for worldHires) is an anchor only: bench/setup.sh installs it into
# the benchmark's own library. When it is missing worldHires is left out and
# said so.

suppressPackageStartupMessages({
  library(wendlepath)
  library(bench)
})

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(bench_dir, "datasets.R"))
source(file.path(bench_dir, "timing.R"))
helper <- load_bench_helper("write.R")  # datasets.R's encoder of the datasets

knob <- function(name, default) {
  value <- strsplit(Sys.getenv(name, default), "[ ,]+")[[1]]
  value[nzchar(value)]
}
inputs <- knob("BENCH_WRITE_INPUTS", "worldHires tiny long parts")
tiny_strings <- as.numeric(knob("BENCH_TINY", "1e6"))
long_lines <- as.integer(knob("BENCH_LINES", "2000"))
parts <- as.numeric(knob("BENCH_PARTS", "1e4 1e5 1e6"))
min_rounds <- as.integer(knob("BENCH_ROUNDS", "7"))
min_time <- as.numeric(knob("BENCH_MIN_TIME", "3"))
min_timing <- as.numeric(knob("BENCH_MIN_TIMING", "0.05"))
unknown <- setdiff(inputs, c("worldHires", "tiny", "long", "parts"))
if (length(unknown) > 0) stop("unknown BENCH_WRITE_INPUTS: ", paste(unknown, collapse = ", "))

# The datasets' value columns were written at these scales (bench/datasets.R).
xy_scale <- 1e6
value_scale <- c(1000, 100)
parts_scale <- 1e5

timings <- function(calls) {
  per_call_times(calls, min_timing = min_timing, min_rounds = min_rounds,
                 max_rounds = max(25, min_rounds), min_time = min_time)
}

rows <- list()
failed <- character(0)
add_row <- function(writer, input, against, times, call, baseline, target) {
  rows[[length(rows) + 1]] <<- data.frame(
    writer = writer, input = input, against = against,
    time = format(bench::as_bench_time(median(times[, call]))),
    against_time = format(bench::as_bench_time(median(times[, baseline]))),
    ratio = paired_ratio(times, call, baseline),
    target = target,
    stringsAsFactors = FALSE
  )
}
check <- function(ok, what) {
  if (!isTRUE(ok)) {
    failed <<- c(failed, what)
    cat("RESULT DIFFERS:", what, "\n")
  }
}

# Geometries read back are those written: the same class, crs, features,
# parts and rings, and every coordinate within half a unit of its scale.
same_geometries <- function(back, given, scale) {
  if (!identical(class(back), class(given)) || !(sf::st_crs(back) == sf::st_crs(given))) {
    return(FALSE)
  }
  a <- wk::wk_coords(back)
  b <- wk::wk_coords(given)
  tolerance <- 0.5 / scale * (1 + 1e-6)
  nrow(a) == nrow(b) &&
    all(vapply(c("feature_id", "part_id", "ring_id"), function(id) {
      identical(as.integer(a[[id]]), as.integer(b[[id]]))
    }, NA)) &&
    all(abs(a$x - b$x) <= tolerance) && all(abs(a$y - b$y) <= tolerance)
}

feature_strings <- function(features) unlist(unclass(features), use.names = FALSE)

# The decoded lines as an sfc of linestrings, made by wk from one table of
# coordinates (sf's constructors take minutes on a million elements).
as_linestring_sfc <- function(decoded) {
  rows <- vapply(decoded, nrow, 0L)
  all <- do.call(rbind, decoded)
  coords <- if (ncol(all) == 2) {
    wk::xy(all[, 1], all[, 2])
  } else {
    wk::xyzm(all[, 1], all[, 2], all[, 3], all[, 4])
  }
  feature <- rep.int(seq_along(rows), rows)
  wk::wk_handle(coords, wk::wk_linestring_filter(wk::sfc_writer(), feature_id = feature))
}

# Writing a set of strings made from a fixed seed, as lines: the sfc
# writers (with `targets`, or none) and the encoder.
time_dataset <- function(name, x, sfc_targets = NULL) {
  decoded <- decode_compressed_geometry(x)
  sfc <- as_linestring_sfc(decoded)
  encode <- function() encode_compressed_geometry(decoded, scale = xy_scale, value_scale = value_scale)
  write_geometry <- function() as_compressed_geometry(sfc, scale = xy_scale, value_scale = value_scale)
  write_features <- function() as_compressed_features(sfc, scale = xy_scale, value_scale = value_scale)
  written <- encode()
  check(identical(as.character(written), x), paste(name, "encode_compressed_geometry"))
  check(identical(as.character(write_geometry()), x), paste(name, "as_compressed_geometry"))
  calls <- list(
    wkb = function() wk::wk_handle(sfc, wk::wkb_writer()),
    geometry = write_geometry,
    decode = function() decode_compressed_geometry(written),
    encode = encode
  )
  if (!is.null(sfc_targets)) {
    check(identical(feature_strings(write_features()), x), paste(name, "as_compressed_features"))
    calls$features <- write_features
  }
  times <- timings(calls)
  target <- if (is.null(sfc_targets)) c("none", "none") else sfc_targets
  add_row("as_compressed_geometry", name, "WKB writer", times, "geometry", "wkb", target[[1]])
  if (!is.null(sfc_targets)) {
    add_row("as_compressed_features", name, "WKB writer", times, "features", "wkb", target[[2]])
  }
  add_row("encode_compressed_geometry", name, "decode", times, "encode", "decode", "<= 2")
  cat(sprintf("%s done\n", name))
}

# worldHires, as an sf user holds it (mapdata's map through sf::st_as_sf()).
time_world <- function() {
  suppressPackageStartupMessages(library(mapdata))
  world <- sf::st_geometry(sf::st_as_sf(maps::map("worldHires", fill = TRUE, plot = FALSE)))
  rings <- sf::st_cast(world, "POLYGON")
  input <- function(what) sprintf("worldHires (%s %s)", format(length(what), big.mark = ","),
                                  if (inherits(what, "sfc_POLYGON")) "polygons" else "multipolygons")
  write_geometry <- function() as_compressed_geometry(rings, scale = xy_scale)
  write_features <- function() as_compressed_features(world, scale = xy_scale)
  strings <- as.character(write_geometry())
  decoded <- decode_compressed_geometry(strings)
  encode <- function() encode_compressed_geometry(decoded, scale = xy_scale)
  written <- encode()
  check(same_geometries(sf::st_as_sfc(write_geometry()), rings, xy_scale),
        "worldHires as_compressed_geometry")
  check(same_geometries(sf::st_as_sfc(write_features()), world, xy_scale),
        "worldHires as_compressed_features")
  check(identical(as.character(written), strings), "worldHires encode_compressed_geometry")
  times <- timings(list(
    wkb_rings = function() wk::wk_handle(rings, wk::wkb_writer()),
    geometry = write_geometry,
    wkb_world = function() wk::wk_handle(world, wk::wkb_writer()),
    features = write_features,
    decode = function() decode_compressed_geometry(written),
    encode = encode
  ))
  add_row("as_compressed_geometry", input(rings), "WKB writer", times, "geometry", "wkb_rings", "<= 1.5")
  add_row("as_compressed_features", input(world), "WKB writer", times, "features", "wkb_world", "<= 1.5")
  add_row("encode_compressed_geometry", sprintf("worldHires (%s rings)",
          format(length(decoded), big.mark = ",")), "decode", times, "encode", "decode", "<= 2")
  cat("worldHires done\n")
}

if ("worldHires" %in% inputs) {
  if (!requireNamespace("mapdata", quietly = TRUE) || !requireNamespace("sf", quietly = TRUE)) {
    cat("left out: worldHires (mapdata or sf is not installed)\n")
  } else {
    time_world()
  }
}

if ("tiny" %in% inputs) {
  time_dataset(if (tiny_strings == 1e6) "tiny" else sprintf("tiny (%g strings)", tiny_strings),
               make_tiny(tiny_strings), sfc_targets = c("<= 1.5", "<= 3"))
}

if ("long" %in% inputs) {
  long <- make_long_lines(long_lines)
  suffix <- if (long_lines == 2000L) "" else sprintf(" (%d lines)", long_lines)
  for (name in names(long)) time_dataset(paste0(name, suffix), long[[name]])
  rm(long)
}

# One multilinestring of `n` lines of three points, from a fixed seed.
many_parts <- function(n) {
  set.seed(29)
  x <- cumsum(stats::runif(3 * n, -1, 1))
  y <- cumsum(stats::runif(3 * n, -1, 1))
  lines <- lapply(seq_len(n), function(i) {
    rows <- (3 * i - 2):(3 * i)
    cbind(x[rows], y[rows])
  })
  sf::st_sfc(sf::st_multilinestring(lines))
}

# Each writer of one feature of many parts, at each size on its own.
time_parts <- function(parts) {
  writers <- c("as_compressed_features", "write_compressed_features", "write_compressed_json")
  # Peers' walks over the same sfc, for the growth of the time per part
  # that reading sf's lists alone brings (no target).
  peers <- c("wk::wk_handle(, wk::wkb_writer())", "wk::wk_count()")
  per_part <- matrix(NA_real_, length(parts), length(writers) + length(peers),
                     dimnames = list(NULL, c(writers, peers)))
  for (i in seq_along(parts)) {
    n <- parts[[i]]
    geometry <- many_parts(n)
    frame <- sf::st_sf(id = 1L, geometry = geometry)
    features <- as_compressed_features(geometry, scale = parts_scale)
    label <- sprintf("1 feature, 10^%g parts", log10(n))
    check(same_geometries(sf::st_as_sfc(features), geometry, parts_scale),
          paste(label, "as_compressed_features"))
    written <- write_compressed_features(frame, scale = parts_scale)
    check(identical(unlist(written$geometry, use.names = FALSE), feature_strings(features)) &&
            same_geometries(sf::st_geometry(read_compressed_features(written)), geometry, parts_scale),
          paste(label, "write_compressed_features"))
    json <- write_compressed_json(frame, scale = parts_scale)
    check(same_geometries(sf::st_geometry(read_compressed_json(json)), geometry, parts_scale),
          paste(label, "write_compressed_json"))
    rm(written, json)
    times <- timings(list(
      decode = function() sf::st_as_sfc(features),
      as_compressed_features = function() as_compressed_features(geometry, scale = parts_scale),
      write_compressed_features = function() write_compressed_features(frame, scale = parts_scale),
      write_compressed_json = function() write_compressed_json(frame, scale = parts_scale),
      wkb = function() wk::wk_handle(geometry, wk::wkb_writer()),
      count = function() wk::wk_count(geometry)
    ))
    for (writer in writers) {
      add_row(writer, label, "st_as_sfc(features)", times, writer, "decode", "<= 5")
      per_part[i, writer] <- median(times[, writer]) / n
    }
    per_part[i, peers] <- c(median(times[, "wkb"]), median(times[, "count"])) / n
    rm(geometry, frame, features, times)
    cat(sprintf("%g parts done\n", n))
  }
  if (length(parts) > 1) {
    most <- which.max(parts)
    fewest <- which.min(parts)
    for (writer in c(writers, peers)) {
      rows[[length(rows) + 1]] <<- data.frame(
        writer = writer,
        input = sprintf("time per part, 10^%g parts", log10(parts[[most]])),
        against = sprintf("at 10^%g parts", log10(parts[[fewest]])),
        time = format(bench::as_bench_time(per_part[most, writer])),
        against_time = format(bench::as_bench_time(per_part[fewest, writer])),
        ratio = per_part[most, writer] / per_part[fewest, writer],
        target = if (writer %in% writers) "<= 1.5" else "none",
        stringsAsFactors = FALSE
      )
    }
  }
}

if ("parts" %in% inputs && length(parts) > 0) time_parts(parts)

result <- do.call(rbind, rows)
if (!is.null(result)) {
  limit <- suppressWarnings(as.numeric(sub("^<= ", "", result$target)))
  result$ratio <- signif(result$ratio, 3)
  result$met <- ifelse(is.na(limit), "", ifelse(result$ratio <= limit, "yes", "NO"))
  cat("\n")
  options(width = 200)
  print(result, row.names = FALSE, right = FALSE)
  cat("\ntime: the writer's median; against_time: the median of the call it is held to",
      "\n(wk::wk_handle(sfc, wk::wkb_writer()) of the same sfc; decode_compressed_geometry()",
      "\nof the strings the encoder wrote; sf::st_as_sfc() of the compressed_features vector of",
      "\nthe feature's strings); ratio: the median over rounds of time / against_time within a",
      "\nround; time per part rows: the median time over the parts, the most parts against the",
      "\nfewest (each size timed on its own); target: the ratio it should be within.\n")
}
if (length(failed) > 0) {
  cat(sprintf("\nRESULTS DIFFER for: %s\n", paste(failed, collapse = ", ")))
  quit(status = 1)
} else {
  cat("\nevery writer's result reads back as written\n")
}
