# Makes inst/extdata/nc-counties.json: the counties of North Carolina as a web
# service would answer a query for them, one feature per county: its
# attributes, and its outline as compressed geometry strings, one per polygon.
#
# Run from the package root after installing the package:
#   R CMD INSTALL . && Rscript data-raw/nc-counties.R
#
# Reads the nc shapefile that the sf package ships (county outlines from the
# US Census with the SIDS counts of 1974-78 and 1979-84). A county made of
# several polygons (islands of the Outer Banks) has one string per polygon
# and a "part_id" array that numbers them; a county of one polygon has a
# single string and no ids. No county has a hole, so no "ring_id" is needed.
# Not run by the tests: only its output is committed.

library(wendlepath)

nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
attributes <- data.frame(
  name = nc$NAME,
  fips = nc$FIPS,
  births_1974 = nc$BIR74,
  sids_1974 = nc$SID74,
  births_1979 = nc$BIR79,
  sids_1979 = nc$SID79
)
table <- write_compressed_features(sf::st_sf(attributes, geometry = sf::st_geometry(nc)),
                                   scale = 1e5)
stopifnot(all(unlist(table$ring_id) == 1L))

features <- lapply(seq_len(nrow(table)), function(i) {
  feature <- c(as.list(attributes[i, ]), list(geometry = table$geometry[[i]]))
  if (length(feature$geometry) > 1) feature$part_id <- table$part_id[[i]]
  feature
})

response <- list(
  query = list(layer = "counties", state = "NC"),
  crs = "EPSG:4267",
  geometryType = attr(table, "geometry_type"),
  scale = 1e5,
  features = features
)
jsonlite::write_json(response, "inst/extdata/nc-counties.json", auto_unbox = TRUE,
                     pretty = 1, digits = NA)
