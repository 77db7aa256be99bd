# Makes inst/extdata/countries.csv: the outlines of six countries from Natural
# Earth (public domain), 1:50m scale, as compressed geometry strings.
#
# Run from the package root after installing the package:
#   R CMD INSTALL . && Rscript data-raw/countries.R
#
# Needs the R package rnaturalearthdata (CC0; the Natural Earth data itself
# is public domain) and, for its versions before 1.0, sp. Debian ships both
# (apt-get install r-cran-rnaturalearthdata r-cran-sp); missing ones are
# installed from CRAN here. Not run by the tests: only its output is
# committed.

needed <- c("rnaturalearthdata", "sp")
missing <- needed[!vapply(needed, requireNamespace, NA, quietly = TRUE)]
if (length(missing) > 0) {
  message("installing ", paste(missing, collapse = ", "), " from CRAN")
  install.packages(missing, repos = "https://cloud.r-project.org")
}
library(wendlepath)

countries <- c("Iceland", "Ireland", "Italy", "Cuba", "Madagascar", "Sri Lanka")
coordinate_scale <- 1e5 # 1e-5 degrees, about a metre
measure_scale <- 1000 # distance along the ring in km, to the metre

# Each country's rings as a list of lon/lat matrices, with a hole flag,
# from either form of the data set: sp polygons (rnaturalearthdata < 1.0)
# or an sf data frame (read without sf: its geometries are nested lists).
country_rings <- function(data, name) {
  if (inherits(data, "Spatial")) {
    parts <- data@polygons[[match(name, data$name)]]@Polygons
    return(list(
      coordinates = lapply(parts, function(part) unname(part@coords)),
      hole = vapply(parts, function(part) part@hole, NA)
    ))
  }
  geometry <- unclass(data[[attr(data, "sf_column")]][[match(name, data$name)]])
  polygons <- if (inherits(geometry, "POLYGON")) list(geometry) else geometry
  polygons <- lapply(polygons, unclass)
  list(
    coordinates = lapply(unlist(polygons, recursive = FALSE),
                         function(ring) unname(ring[, 1:2])),
    hole = unlist(lapply(polygons, function(p) seq_along(p) > 1))
  )
}

# Great-circle distance along a ring, in km, from its first point.
distance_along <- function(lonlat) {
  radians <- lonlat * pi / 180
  n <- nrow(radians)
  if (n < 2) {
    return(rep(0, n))
  }
  from <- radians[-n, , drop = FALSE]
  to <- radians[-1, , drop = FALSE]
  h <- sin((to[, 2] - from[, 2]) / 2)^2 +
    cos(from[, 2]) * cos(to[, 2]) * sin((to[, 1] - from[, 1]) / 2)^2
  c(0, cumsum(2 * 6371.0088 * asin(pmin(1, sqrt(h)))))
}

data <- rnaturalearthdata::countries50
rings <- lapply(countries, function(name) country_rings(data, name))
coordinates <- unlist(lapply(rings, `[[`, "coordinates"), recursive = FALSE)
geometries <- lapply(coordinates, function(lonlat) {
  cbind(lonlat, distance_along(lonlat))
})

sample <- data.frame(
  country = rep(countries, vapply(rings, function(r) length(r$hole), 0L)),
  ring = unlist(lapply(rings, function(r) seq_along(r$hole))),
  hole = unlist(lapply(rings, `[[`, "hole")),
  geometry = encode_compressed_geometry(geometries, scale = coordinate_scale,
                                        value_scale = measure_scale)
)

# Every value must come back to within half a unit of its scale.
decoded <- decode_compressed_geometry(sample$geometry)
half_units <- 0.5 / c(coordinate_scale, coordinate_scale, measure_scale)
for (i in seq_along(geometries)) {
  error <- abs(t(decoded[[i]] - geometries[[i]]))
  stopifnot(all(error <= half_units * (1 + 1e-9)))
}

write.csv(sample, "inst/extdata/countries.csv", row.names = FALSE)
message(sprintf("wrote %d rings, %d points, %d bytes", nrow(sample),
                sum(vapply(geometries, nrow, 0L)),
                file.size("inst/extdata/countries.csv")))
