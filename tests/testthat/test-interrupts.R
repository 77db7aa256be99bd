# Time limits reach every native loop: each checks after a fixed amount of
# work (1 MB of text or 2^16 points), inside one feature and one geometry
# too, so a 0.2 s limit stops a long call with an error that
# tryCatch(error =) catches, soon after the limit expires. R reads its
# clock for a limit at most every 50 ms; no single R value here is over
# 16 MB, as one allocation or the making of one R string is not
# interruptible.

# Runs `work` under an elapsed time limit of `limit` seconds: what ended it
# ("finished", or the error's message) and the seconds it took.
run_limited <- function(work, limit = 0.2) {
  force(work)  # its data made before the limit is set
  gc()
  start <- proc.time()[[3]]
  outcome <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    work()
    "finished"
  }, error = conditionMessage)
  setTimeLimit()
  list(outcome = outcome, seconds = proc.time()[[3]] - start)
}

time_limit_message <- gettext("reached elapsed time limit", domain = "R")

# Expects `work` to end by a 0.2 s limit's error within 0.2 s of the limit
# (0.40 s after the start in all). A machine busy with other work can delay one attempt,
# so a late one is tried again, up to three times: a loop that does not
# check is late by seconds every time. WENDLEPATH_TIMING_SLACK (seconds)
# widens the bound where the machine is slower throughout.
expect_stopped_in_time <- function(case, work) {
  bound <- 0.40 + as.numeric(Sys.getenv("WENDLEPATH_TIMING_SLACK", "0"))
  for (attempt in 1:3) {
    result <- run_limited(work)
    if (result$outcome != time_limit_message || result$seconds < bound) break
  }
  expect_identical(result$outcome, time_limit_message, label = case)
  expect_lt(result$seconds, bound, label = paste(case, "stopped after (s)"))
}

# Timing means nothing under valgrind, the sanitizers or gctorture's
# recording, and on CRAN's shared machines. Where the package's test
# command runs the suite (WENDLEPATH_REQUIRE_SUGGESTS or CI), it runs.
skip_unless_timing_is_measured <- function() {
  skip_if_timing_is_meaningless()
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  skip_if(grepl("libasan|libubsan", Sys.getenv("LD_PRELOAD")),
          "timing is not measured under the sanitizers")
  if (!identical(Sys.getenv("WENDLEPATH_REQUIRE_SUGGESTS"), "true") && !nzchar(Sys.getenv("CI"))) {
    skip_on_cran()
  }
}

# A wandering line of `n` points, the same every time (no random seed
# taken): about 16 MB of doubles for 10^6.
wandering_line <- function(n) {
  i <- seq_len(n)
  cbind(cumsum(sin(i * 12.9898) * 1e-3), cumsum(sin(i * 78.233) * 1e-3))
}

test_that("a time limit stops every native loop soon after it expires, as an error", {
  skip_unless_timing_is_measured()
  needs_suggested("sf")
  line <- wandering_line(1e6)  # shared by every part below: 16 MB in all
  # Rings of 2.5 x 10^5 points: one string is read whole, without a check.
  ring <- line[seq_len(2.5e5), ]
  ring[nrow(ring), ] <- ring[1, ]
  ring_text <- encode_compressed_geometry(list(ring), scale = 1e6)
  # Sizes so that each call, unlimited, takes 1.5 s or more on a machine
  # of two cores (measured: 1.6, 1.7, 1.8, 1.9, 1.9, 2.5 and 1.9 s, in the
  # order below; stopped by the limit after 0.21 to 0.25 s).
  parts <- 100L
  cases <- list(
    `sf::st_as_sfc() of a multipolygon of three polygons of thirty rings` = function() {
      features <- compressed_features(list(rep(ring_text, 90)),
                                      part_id = list(rep(1:3, each = 30)),
                                      ring_id = list(rep(1:30, 3)), geometry_type = "multipolygon")
      sf::st_as_sfc(features[0])  # what sf loads at its first call, loaded untimed
      function() sf::st_as_sfc(features)
    },
    `encode_compressed_geometry() of 9 x 10^7 points` = function() {
      matrices <- rep(list(line), 90)
      function() encode_compressed_geometry(matrices, scale = 1e6)
    },
    `write_compressed_json() of one feature of 5 x 10^7 points` = function() {
      feature <- sf::st_sfc(sf::st_multilinestring(rep(list(line), 50)))
      function() write_compressed_json(feature, scale = 1e6)
    },
    `as_compressed_geometry() of 10^8 points` = function() {
      lines <- sf::st_sfc(rep(list(sf::st_linestring(line)), parts))
      function() as_compressed_geometry(lines, scale = 1e6)
    },
    `as_compressed_features() of one feature of 100 parts` = function() {
      feature <- sf::st_sfc(sf::st_multilinestring(rep(list(line), parts)))
      function() as_compressed_features(feature, scale = 1e6)
    },
    # Lines that are not sf's are collected from wk's handler events, with
    # checks as they are taken: lines of 10^5 points.
    `as_compressed_features() of 1,000 lines from WKB` = function() {
      short <- line[seq_len(1e5), ]
      lines <- wk::new_wk_wkb(rep(unclass(wk::as_wkb(sf::st_sfc(sf::st_linestring(short)))),
                                  parts * 10L))
      function() as_compressed_features(lines, scale = 1e6)
    },
    `write_compressed_features() of one feature of 100 parts` = function() {
      table <- sf::st_sf(id = 1L, geometry = sf::st_sfc(sf::st_multilinestring(rep(list(line),
                                                                                  parts))))
      function() write_compressed_features(table, scale = 1e6)
    }
  )
  for (case in names(cases)) expect_stopped_in_time(case, cases[[case]]())
})

test_that("a time limit stops the JSON reader within one feature", {
  skip_unless_timing_is_measured()
  value <- strrep("abcdefgh", 2^21)  # 16 MB
  page <- paste0('{"geometryType": "point", "features": [{"a": "', value,
                 '", "geometry": "+a+1+2"}]}')
  pages <- rep(list(page), 32)  # 1.6 s unlimited
  expect_stopped_in_time("read_compressed_json() of 32 pages of a 16 MB attribute",
                         function() read_compressed_json(pages, as = "data.frame"))
  # A data frame's geometry column is made of R strings, 16 MB each here,
  # after one page of 640 MB is copied and walked.
  geometry <- paste0("+1", strrep("+vvvv-vvvv", 1.6e6))
  answer <- paste0('{"geometryType": "multipoint", "features": [',
                   paste(rep(sprintf('{"geometry": "%s"}', geometry), 40), collapse = ","),
                   "]}")
  rm(geometry)
  expect_stopped_in_time("read_compressed_json() as a data frame of 40 geometries of 16 MB",
                         function() read_compressed_json(answer, as = "data.frame"))
})

test_that("one huge geometry is stopped inside its text, and the next call runs", {
  skip_if_not(identical(Sys.getenv("WENDLEPATH_LARGE_INPUTS"), "true"),
              "set WENDLEPATH_LARGE_INPUTS=true to run")
  skip_if(identical(Sys.getenv("WENDLEPATH_GCTORTURE"), "true"), "recorded for gctorture")
  needs_suggested("sf")
  # No timing here, only the way out: the writing core's poll, the held
  # jump and its resumption (the sanitizers run this).
  line <- wandering_line(1e7)
  feature <- sf::st_sfc(sf::st_linestring(line))
  calls <- list(
    encoder = function() encode_compressed_geometry(list(line), scale = 1e6),
    `JSON writer` = function() write_compressed_json(feature, scale = 1e6)
  )
  for (name in names(calls)) {
    result <- run_limited(calls[[name]], limit = 0.01)
    expect_identical(result$outcome, time_limit_message, label = name)
  }
  small <- line[1:3, ]
  decoded <- decode_compressed_geometry(encode_compressed_geometry(list(small), scale = 1e6))
  expect_lte(max(abs(decoded[[1]] - small)), 0.5e-6)
})

test_that("a time limit that expires while sf loads never makes the read a data frame", {
  needs_suggested("sf")
  skip_on_cran()
  # A fresh session, where the read loads sf. A time limit caught while sf
  # loads (sf's own loading may swallow it) must not make sf look missing.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(wendlepath)",
    "feature <- '{\"geometry\": \"+a+1+2\", \"n\": 1}'",
    "big <- paste0('{\"geometryType\": \"point\", \"features\": [',",
    "              paste(rep(feature, 2e4), collapse = ','), ']}')",
    "for (as in c('default', 'sf')) {",
    "  setTimeLimit(elapsed = 0.01, transient = TRUE)",
    "  outcome <- tryCatch({",
    "    read <- if (as == 'sf') read_compressed_json(big, as = 'sf') else read_compressed_json(big)",
    "    class(read)[1]",
    "  }, error = conditionMessage)",
    "  setTimeLimit()",
    "  cat(outcome, '\\n', sep = '')",
    "}"
  ), script)
  outcome <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_length(outcome, 2)
  # The limit may strike inside sf's loading or a package it loads, whose
  # error then wraps the limit's message: never a data frame.
  for (line in outcome) {
    expect_true(line == "sf" || grepl(time_limit_message, line, fixed = TRUE), info = line)
  }
})
