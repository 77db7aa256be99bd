# The vector methods both geometry vectors share: every verb keeps the
# type, the crs, the reading and the geodesic flag, and a feature no value
# fills is a null feature.

geodesic_vectors <- function() {
  list(
    compressed_geometry = wk::wk_set_geodesic(
      compressed_geometry(c(a = "+a+1+2+3+4", b = "+a+5+5+5-5"), crs = "OGC:CRS84", strict = TRUE),
      TRUE
    ),
    compressed_features = wk::wk_set_geodesic(
      compressed_features(list(a = "+a+1+2+3+4", b = c("+a+1+2+3+4", "+a+5+5+5-5")),
                          crs = "OGC:CRS84", strict = TRUE),
      TRUE
    )
  )
}

test_that("every verb keeps the class, type, crs, reading and geodesic flag", {
  for (x in geodesic_vectors()) {
    assigned <- x
    assigned[2] <- x[1]
    assigned_element <- x
    assigned_element[[1]] <- x[2]
    verbs <- list(
      subset = x[2:1], element = x[[2]], combined = c(x, x), repeated = rep(x, 3),
      unique = unique(c(x, x)), assigned = assigned, assigned_element = assigned_element
    )
    for (verb in names(verbs)) {
      result <- verbs[[verb]]
      label <- paste(class(x)[1], verb)
      expect_s3_class(result, class(x)[1])
      expect_identical(attr(result, "geometry_type"), "linestring", label = label)
      expect_identical(wk::wk_crs(result), "OGC:CRS84", label = label)
      expect_true(wk::wk_is_geodesic(result), label = label)
      expect_true(attr(result, "strict"), label = label)
    }
    expect_identical(wk::as_wkt(verbs$unique), wk::as_wkt(x))
    expect_identical(names(verbs$combined), c("a", "b", "a", "b"))
    expect_identical(wk::as_wkt(verbs$assigned)[2], wk::as_wkt(x)[1])
    nulled <- x
    nulled[2] <- NA
    expect_identical(is.na(wk::as_wkb(nulled)), c(FALSE, TRUE))
    expect_error(c(x, wk::wk_set_geodesic(x, FALSE)), "geodesic and planar",
                 class = "wendlepath_argument_error")
    expect_error(c(x, wk::wk_set_crs(x, "EPSG:3857")), "different crs")
  }
})

test_that("a missing index or an assignment past the end is a null feature in every reader", {
  for (x in geodesic_vectors()) {
    x <- wk::wk_set_geodesic(x, FALSE)
    grown <- x
    grown[4] <- x[1]
    for (case in list(list(x[c(1, NA)], 2L), list(grown, 3L))) {
      result <- case[[1]]
      expect_identical(which(is.na(wk::as_wkb(result))), case[[2]], label = class(x)[1])
      expect_identical(unname(format(result)[case[[2]]]), "<null feature>")
      if (requireNamespace("sf", quietly = TRUE)) {
        expect_identical(sf::st_as_text(sf::st_as_sfc(result)),
                         sf::st_as_text(sf::st_as_sfc(wk::as_wkb(result))))
      }
    }
  }
  # NULL in the list of a vector of features, however it came, is a null feature too.
  features <- geodesic_vectors()$compressed_features
  bare <- unclass(features)
  bare[3] <- list(NULL)
  attributes(bare) <- attributes(features)
  names(bare) <- NULL
  expect_identical(is.na(wk::as_wkb(bare)), c(FALSE, FALSE, TRUE))
})

test_that("a vector of features is a tibble column and a vctrs vector, as wk's are", {
  skip_if_not_installed("vctrs")
  for (x in geodesic_vectors()) {
    expect_identical(vctrs::vec_slice(x, 2:1), x[2:1])
    expect_identical(unname(vctrs::vec_slice(x, c(2, NA))), unname(x[c(2, NA)]))
    expect_identical(vctrs::vec_c(x, x), c(x, x))
    data <- data.frame(id = 1:2)
    data$geometry <- x
    both <- vctrs::vec_rbind(data, data)
    expect_identical(both$geometry, unname(c(x, x)))
    expect_error(vctrs::vec_c(x, wk::wk_set_crs(x, "EPSG:3857")), "different crs")
    skip_if_not_installed("tibble")
    table <- tibble::tibble(id = 1:2, geometry = x)
    expect_identical(table$geometry, x)
    expect_identical(table[2:1, ]$geometry, x[2:1])
    expect_true(any(grepl("<cmp_", format(table))))
  }
})
