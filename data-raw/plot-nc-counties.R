# Draws man/figures/nc-counties.png, the map in README.md: the counties in
# inst/extdata/nc-counties.json, read into sf from their compressed geometry.
#
# Run from the package root after installing the package:
#   R CMD INSTALL . && Rscript data-raw/plot-nc-counties.R

library(wendlepath)

response <- jsonlite::fromJSON("inst/extdata/nc-counties.json")
geometry <- compressed_geometry(response$features$geometry, "polygon", crs = response$crs)
counties <- sf::st_sf(response$features$attributes, geometry = sf::st_as_sfc(geometry))
counties$sids_per_1000 <- 1000 * counties$sids_1979 / counties$births_1979

png("man/figures/nc-counties.png", width = 1000, height = 440, res = 110)
plot(counties["sids_per_1000"], main = "SIDS per 1,000 births, 1979-84",
     breaks = "quantile", nbreaks = 6, pal = hcl.colors(6, "YlOrRd", rev = TRUE),
     key.pos = 1, key.width = graphics::lcm(1.2))
invisible(dev.off())
