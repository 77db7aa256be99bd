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
  # Every vertex of every copy, by wk's ids (parts and rings are numbered
  # across the whole vector), each copy's ids moved past the last copy's.
  coords <- wk::wk_coords(nc)
  copy <- rep(seq_len(copies) - 1, each = nrow(coords))
  shift <- function(id) rep(id, copies) + copy * max(id)
  feature <- shift(coords$feature_id)
  part <- shift(coords$part_id)
  ring <- shift(coords$ring_id)
  # About 10 m of jitter in degrees; each ring's closing vertex stays its first.
  x <- rep(coords$x, copies) + stats::rnorm(length(ring), sd = 1e-4)
  y <- rep(coords$y, copies) + stats::rnorm(length(ring), sd = 1e-4)
  last <- c(ring[-1] != ring[-length(ring)], TRUE)
  first <- c(TRUE, last[-length(last)])
  x[last] <- x[first]
  y[last] <- y[first]
  polygons <- wk::wk_polygon(wk::xy(x, y), feature_id = part, ring_id = ring)
  polygon_feature <- feature[first][!duplicated(part[first])]
  shapes <- wk::wk_collection(polygons, wk::wk_geometry_type("multipolygon"),
                              feature_id = polygon_feature)
  shapes <- wk::wk_handle(shapes, wk::sfc_writer())[seq_len(features)]

  rows <- rep_len(seq_len(nrow(nc)), features)
  table <- data.frame(
    name = paste(nc$NAME[rows], rep(seq_len(copies), each = nrow(nc))[seq_len(features)]),
    fips = nc$FIPS[rows],
    births_1974 = as.integer(nc$BIR74[rows]),
    sids_1974 = as.integer(nc$SID74[rows]),
    births_1979 = as.integer(nc$BIR79[rows]),
    sids_1979 = as.integer(nc$SID79[rows])
  )
  table$geometry <- sf::st_set_crs(shapes, sf::st_crs(nc))
  sf::st_as_sf(table)
}
