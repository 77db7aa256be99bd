# Draws man/figures/countries.png, the picture in README.md: the sample
# outlines in inst/extdata/countries.csv, decoded.
#
# Run from the package root after installing the package:
#   R CMD INSTALL . && Rscript data-raw/plot-sample.R
# Needs only base R graphics.

library(wendlepath)

sample <- read.csv("inst/extdata/countries.csv")
rings <- decode_compressed_geometry(sample$geometry)

png("man/figures/countries.png", width = 900, height = 560, res = 110)
par(mfrow = c(2, 3), mar = c(0.5, 0.5, 2.5, 0.5))
for (country in unique(sample$country)) {
  mine <- which(sample$country == country)
  lonlat <- do.call(rbind, rings[mine])
  # Equal distances look equal near the country's middle latitude.
  aspect <- 1 / cos(mean(range(lonlat[, 2])) * pi / 180)
  plot(lonlat[, 1:2], type = "n", asp = aspect, axes = FALSE, ann = FALSE)
  for (i in mine) {
    polygon(rings[[i]][, 1:2], border = "grey20",
            col = if (sample$hole[i]) "white" else "#a6c8a0")
  }
  # The third column is the distance along each ring: its last row is the
  # length of the ring.
  outline_km <- round(sum(vapply(rings[mine], function(r) r[nrow(r), 3], 0)))
  title(sprintf("%s\n%d points, outline %.0f km", country,
                sum(vapply(rings[mine], nrow, 0L)), outline_km),
        cex.main = 0.95, font.main = 1)
}
invisible(dev.off())
