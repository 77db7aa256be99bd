# The answer of the JSON benchmark: sf's North Carolina counties repeated
# until there are `features` of them, each copy's vertices jittered (so that
# no two copies write the same text) and every ring kept closed, with six
# attributes as a service answers them. 100,000 features hold about 2.5
# million points, 6,000 of the features multi-part. Made from a fixed seed.
#   source("bench/json_data.R"); answer <- make_json_answer(1e5)

make_json_answer <- function(features = 1e5, seed = 20261217) {
  set.seed(seed)
  nc <- sf::read_sf(system.file("shape/nc.shp", package = "sf"))
  copies <- ceiling(features / nrow(nc))
  rows <- rep_len(seq_len(nrow(nc)), features)
  shapes <- unclass(sf::st_geometry(nc))[rows]
  # About 10 m of jitter in degrees; the closing vertex stays the first.
  jitter <- function(ring) {
    n <- nrow(ring)
    ring <- ring + stats::rnorm(2 * n, sd = 1e-4)
    ring[n, ] <- ring[1, ]
    ring
  }
  shapes <- lapply(shapes, function(shape) {
    structure(lapply(shape, function(polygon) lapply(polygon, jitter)), class = class(shape))
  })
  copy <- rep(seq_len(copies), each = nrow(nc))[seq_len(features)]
  table <- data.frame(
    name = paste(nc$NAME[rows], copy),
    fips = nc$FIPS[rows],
    births_1974 = as.integer(nc$BIR74[rows]),
    sids_1974 = as.integer(nc$SID74[rows]),
    births_1979 = as.integer(nc$BIR79[rows]),
    sids_1979 = as.integer(nc$SID79[rows])
  )
  table$geometry <- sf::st_sfc(shapes, crs = sf::st_crs(nc))
  sf::st_as_sf(table)
}
