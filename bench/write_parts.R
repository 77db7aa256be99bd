# The writers of one feature of many parts: each writer's time beside the
# decode of the strings it writes, and the time per part, at 10^4, 10^5
# and 10^6 parts (BENCH_PARTS to choose). Targets: each writer within 5
# times the decode, the time per part at the most parts within 1.5 times
# that at the fewest.
#
#   R_LIBS=LIB Rscript bench/write_parts.R
library(wendlepath)

parts <- as.numeric(strsplit(Sys.getenv("BENCH_PARTS", "1e4 1e5 1e6"), " ")[[1]])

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

best_of <- function(expr, times = 3) {
  expr <- substitute(expr)
  frame <- parent.frame()
  min(vapply(seq_len(times), function(i) {
    gc()
    system.time(eval(expr, frame))[["elapsed"]]
  }, 0))
}

rows <- list()
for (n in parts) {
  geometry <- many_parts(n)
  table <- sf::st_sf(id = 1L, geometry = geometry)
  features <- as_compressed_features(geometry, scale = 1e5)
  written <- write_compressed_features(table, scale = 1e5)
  decode <- best_of(wk::wk_handle(features, wk::sfc_writer()))
  timings <- c(
    as_compressed_features = best_of(as_compressed_features(geometry, scale = 1e5)),
    write_compressed_features = best_of(write_compressed_features(table, scale = 1e5)),
    write_compressed_json = best_of(write_compressed_json(table, scale = 1e5))
  )
  rows[[length(rows) + 1]] <- data.frame(parts = n, writer = names(timings), seconds = timings,
                                         decode = decode, ratio = timings / decode,
                                         ns_per_part = timings / n * 1e9)
}
result <- do.call(rbind, rows)
rownames(result) <- NULL
fewest <- result$ns_per_part[result$parts == min(parts)]
result$growth <- result$ns_per_part / fewest[match(result$writer, unique(result$writer))]
print(result, digits = 3)
cat("\ntargets: ratio <= 5 (writer / decode); growth <= 1.5 at", max(parts), "parts\n")
