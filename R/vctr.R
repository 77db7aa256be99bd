# The vector methods of both geometry vectors, compressed_geometry (a
# character vector of one string per feature) and compressed_features (a
# list of each feature's strings), written once as wk writes those of its
# own vectors: every verb keeps the geometry type, the crs, the reading
# (strict, on_bad, warn) and the geodesic flag. A feature that a missing
# index or an assignment past the end makes is a null feature: NA in a
# vector of strings, NA_character_ in a vector of features.

geometry_vector_classes <- c("compressed_geometry", "compressed_features")

# `x` with the class and attributes of `template`.
restore_vector <- function(x, template, strict = is_strict(template),
                           geodesic = isTRUE(attr(template, "geodesic", exact = TRUE)),
                           crs = vector_crs(template)) {
  reading <- reading_of(template)
  if (inherits(template, "compressed_features")) {
    new_compressed_features(null_features(unclass(x)), reading$geometry_type, crs, strict,
                            reading$on_bad, reading$warn, geodesic)
  } else {
    new_compressed_geometry(x, reading$geometry_type, crs, strict, reading$on_bad, reading$warn,
                            geodesic)
  }
}

# A list of features with each NULL (from a missing index, or a gap left by
# an assignment past the end) made a null feature.
null_features <- function(features) {
  features <- as.list(features)
  missing <- vapply(features, is.null, NA)
  if (any(missing)) features[missing] <- list(NA_character_)
  features
}

# The elements of `value` to put into (or after) `x`, as `x` holds them:
# strings for compressed_geometry, lists of strings for compressed_features.
vector_elements <- function(x, value, verb = "assign") {
  if (inherits(x, "compressed_geometry")) {
    return(assignable_strings(x, value, verb))
  }
  if (inherits(value, "compressed_features")) {
    same_type(x, value)
    combined_crs(list(x, value))
    return(unclass(`attributes<-`(value, list(names = names(value)))))
  }
  if (is.null(value) || (is.logical(value) && !is.object(value) && all(is.na(value)))) {
    return(rep(list(NA_character_), length(value)))
  }
  stop_argument(
    "Can't ", verb, " ", describe_class(value), " and a compressed_features vector: ",
    "only compressed_features vectors of the same type can be. ",
    "Write geometries first, for example with as_compressed_features(value, scale = 1e6)"
  )
}

# The geodesic flag of vectors put together: the same for all, or an error.
combined_geodesic <- function(vectors) {
  flags <- vapply(vectors, function(v) isTRUE(attr(v, "geodesic", exact = TRUE)), NA)
  if (length(unique(flags)) > 1) {
    stop_argument("Can't combine geodesic and planar geometries: set both alike with ",
                  "wk::wk_set_geodesic()")
  }
  any(flags)
}

#' @export
`[.compressed_geometry` <- function(x, i) {
  restore_vector(NextMethod(), x)
}

#' @export
`[.compressed_features` <- `[.compressed_geometry`

#' @export
`[[.compressed_geometry` <- function(x, i) {
  x[i]
}

#' @export
`[[.compressed_features` <- `[[.compressed_geometry`

#' @export
`[<-.compressed_geometry` <- function(x, i, value) {
  elements <- vector_elements(x, value)
  if (inherits(value, geometry_vector_classes)) combined_geodesic(list(x, value))
  bare <- unclass(x)
  bare[i] <- elements
  restore_vector(bare, x)
}

#' @export
`[<-.compressed_features` <- `[<-.compressed_geometry`

#' @export
`[[<-.compressed_geometry` <- function(x, i, value) {
  x[i] <- value
  x
}

#' @export
`[[<-.compressed_features` <- `[[<-.compressed_geometry`

#' @export
c.compressed_geometry <- function(...) {
  dots <- Filter(Negate(is.null), list(...))
  template <- dots[[1]]
  elements <- lapply(dots, function(value) vector_elements(template, value, "combine"))
  vectors <- Filter(function(v) inherits(v, geometry_vector_classes), dots)
  combined <- if (inherits(template, "compressed_features")) {
    unlist(elements, recursive = FALSE)
  } else {
    unlist(elements)
  }
  restore_vector(combined, template,
                 strict = any(vapply(vectors, is_strict, NA)),
                 geodesic = combined_geodesic(vectors),
                 crs = combined_crs(vectors))
}

#' @export
c.compressed_features <- c.compressed_geometry

#' @export
rep.compressed_geometry <- function(x, ...) {
  restore_vector(NextMethod(), x)
}

#' @export
rep.compressed_features <- rep.compressed_geometry

#' @export
unique.compressed_geometry <- function(x, incomparables = FALSE, ...) {
  x[!duplicated(unclass(`attributes<-`(x, NULL)))]
}

#' @export
unique.compressed_features <- unique.compressed_geometry

# vctrs (and so tibble) sees each vector as what it holds, a character
# vector or a list, and restores it with its attributes; these methods are
# registered when vctrs is loaded.

#' @exportS3Method vctrs::vec_proxy
vec_proxy.compressed_geometry <- function(x, ...) {
  `attributes<-`(x, NULL)
}

#' @exportS3Method vctrs::vec_proxy
vec_proxy.compressed_features <- vec_proxy.compressed_geometry

#' @exportS3Method vctrs::vec_restore
vec_restore.compressed_geometry <- function(x, to, ...) {
  restore_vector(x, to)
}

#' @exportS3Method vctrs::vec_restore
vec_restore.compressed_features <- vec_restore.compressed_geometry

#' @exportS3Method vctrs::vec_ptype_abbr
vec_ptype_abbr.compressed_geometry <- function(x, ...) {
  "cmp_geom"
}

#' @exportS3Method vctrs::vec_ptype_abbr
vec_ptype_abbr.compressed_features <- function(x, ...) {
  "cmp_feat"
}

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.compressed_geometry.compressed_geometry <- function(x, y, ...) {
  c(x[0], y[0])
}

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.compressed_features.compressed_features <- vec_ptype2.compressed_geometry.compressed_geometry

#' @exportS3Method vctrs::vec_cast
vec_cast.compressed_geometry.compressed_geometry <- function(x, to, ...) {
  restore_vector(vector_elements(to, x, "combine"), to,
                 strict = is_strict(to), geodesic = combined_geodesic(list(x, to)))
}

#' @exportS3Method vctrs::vec_cast
vec_cast.compressed_features.compressed_features <- vec_cast.compressed_geometry.compressed_geometry
