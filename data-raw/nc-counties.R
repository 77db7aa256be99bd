# Makes inst/extdata/nc-counties.json: the counties of North Carolina as a web
# service would answer a query for them, each feature's outline a compressed
# geometry string beside its attributes.
#
# Run from the package root after installing the package:
#   R CMD INSTALL . && Rscript data-raw/nc-counties.R
#
# Reads the nc shapefile that the sf package ships (county outlines from the
# US Census with the SIDS counts of 1974-78 and 1979-84). Counties made of
# several polygons (islands of the Outer Banks) give one feature per
# polygon, as services that serve single rings do. Not run by the tests:
# only its output is committed.

library(wendlepath)

nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
counties <- suppressWarnings(sf::st_cast(nc, "POLYGON"))

features <- data.frame(
  name = counties$NAME,
  fips = counties$FIPS,
  births_1974 = counties$BIR74,
  sids_1974 = counties$SID74,
  births_1979 = counties$BIR79,
  sids_1979 = counties$SID79
)
geometry <- as_compressed_geometry(counties, scale = 1e5)

response <- list(
  query = list(layer = "counties", state = "NC"),
  crs = "EPSG:4267",
  geometryType = "polygon",
  scale = 1e5,
  features = lapply(seq_len(nrow(features)), function(i) {
    list(attributes = as.list(features[i, ]), geometry = as.character(geometry)[[i]])
  })
)
jsonlite::write_json(response, "inst/extdata/nc-counties.json", auto_unbox = TRUE,
                     pretty = 1, digits = NA)
