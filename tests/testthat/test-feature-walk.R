# Every reader walks a feature's strings the one way: each case goes through
# wk's route (wk_handle() into wk's sfc writer, and WKT) and through the sfc
# builder, which must agree.

ring_string <- function(wkt) {
  as.character(as_compressed_geometry(wk::wkt(wkt), scale = 10))
}
shell <- ring_string("LINESTRING (0 0, 10 0, 10 10, 0 0)")
hole <- ring_string("LINESTRING (1 1, 2 1, 2 2, 1 1)")
other <- ring_string("LINESTRING (20 0, 21 0, 21 1, 20 0)")
line_xyz <- ring_string("LINESTRING Z (0 0 1, 1 1 2)")

# Strings with ids as the attributes of a feature's strings, set directly,
# as a reader of another source would set them.
with_ids <- function(strings, part = NULL, ring = NULL) {
  attr(strings, "part_id") <- part
  attr(strings, "ring_id") <- ring
  strings
}

features_of <- function(features, geometry_type, on_bad = "error") {
  x <- compressed_features(lapply(features, as.vector), geometry_type = geometry_type,
                           on_bad = on_bad)
  out <- unclass(x)
  for (i in seq_along(features)) if (!is.null(features[[i]])) out[[i]] <- features[[i]]
  attributes(out) <- attributes(x)
  out
}

# The sfc of both routes, which must be identical but for the list of
# types that wk's writer leaves out of an sfc of mixed types before wk 0.9.
expect_same_sfc <- function(x, label) {
  # Both warn alike; their warnings are tested by the cases.
  by_wk <- suppressWarnings(wk::wk_handle(x, wk::sfc_writer()))
  built <- suppressWarnings(sf::st_as_sfc(x))
  if (is.null(attr(by_wk, "classes")) && inherits(built, "sfc_GEOMETRY")) {
    attr(built, "classes") <- NULL
  }
  expect_identical(built, by_wk, label = label)
  invisible(built)
}

test_that("part and ring ids make the same parts and rings in every reader", {
  needs_suggested("sf")
  two_polygons <- "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1)), ((20 0, 21 0, 21 1, 20 0)))"
  cases <- list(
    list("ring ids alone: a shell and its hole", list(with_ids(c(shell, hole), ring = 1:2)),
         "multipolygon", "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1)))"),
    list("ring ids alone: a ring id of 1 starts a polygon",
         list(with_ids(c(shell, hole, other), ring = c(1L, 2L, 1L))), "multipolygon", two_polygons),
    list("ring ids in a polygon vector", list(with_ids(c(shell, hole, other), ring = c(1L, 2L, 1L))),
         "polygon", two_polygons),
    list("part and ring ids that agree",
         list(with_ids(c(shell, hole, other), part = c(4L, 4L, 9L), ring = c(1L, 2L, 1L))),
         "multipolygon", two_polygons),
    list("a lone string with its ids", list(with_ids(shell, part = 3L, ring = 1L)), "polygon",
         "POLYGON ((0 0, 10 0, 10 10, 0 0))"),
    list("NULL and NA features", list(NULL, NA_character_, shell), "linestring",
         c(NA, NA, "LINESTRING (0 0, 10 0, 10 10, 0 0)"))
  )
  for (case in cases) {
    x <- features_of(case[[2]], case[[3]])
    expect_identical(wk::as_wkt(x), wk::wkt(case[[4]]), label = case[[1]])
    expect_same_sfc(x, case[[1]])
  }
})

test_that("a feature whose strings or ids make no geometry is refused by every reader, or made null", {
  needs_suggested("sf")
  # Ids that make no parts are an error whatever on_bad says: not a string
  # that can be made null (test-feature-ids.R has every rule on every route).
  id_cases <- list(
    list(with_ids(c(shell, other), part = c(1L, 1L)), "linestring",
         "has a line part of several strings"),
    list(with_ids(c(shell, other), ring = c(1L, 1L)), "linestring",
         "has ring ids, which only the rings of polygons have"),
    list(with_ids(c(shell, hole, other), part = c(1L, 2L, 1L)), "polygon",
         "has a part whose strings are not consecutive"),
    list(with_ids(c(shell, hole), part = 1:2, ring = 1:2), "multipolygon", "ids that disagree"),
    list(with_ids(c(shell, hole), part = c(1L, 1L), ring = c(1L, 1L)), "multipolygon",
         "ids that disagree"),
    list(with_ids(c(shell, hole), ring = 2:3), "polygon", "do not number each polygon's rings"),
    list(with_ids(c(shell, hole), ring = c(1L, 3L)), "polygon", "do not number"),
    list(with_ids(c(shell, hole), ring = c(1L, NA)), "polygon", "do not number"),
    list(with_ids(shell, ring = 2L), "polygon", "do not number"),
    list(with_ids(c(shell, hole), part = c(1L, NA)), "polygon", "has a part id that is NA")
  )
  for (case in id_cases) {
    pattern <- paste0(case[[3]], ".* in element 2$")
    for (on_bad in c("error", "null")) {
      x <- features_of(list(shell, case[[1]]), case[[2]], on_bad = on_bad)
      expect_error(wk::as_wkt(x), pattern, class = "wendlepath_error")
      expect_error(sf::st_as_sfc(x), pattern, class = "wendlepath_error")
    }
  }
  cases <- list(
    list(c(shell, NA), "linestring", "has a part or ring that is NA"),
    list(c(shell, ""), "linestring", "has a part or ring with no coordinates"),
    list(c(shell, line_xyz), "linestring", "has parts or rings of different dimensions"),
    list(c(line_xyz, shell, NA), "polygon", "has parts or rings of different dimensions"),
    list(c(shell, shell), "multipoint", "a point or multipoint is one string"),
    list(with_ids(c(shell, hole), part = c(1, 2)), "polygon",
         "has a part_id attribute that is not one integer per string"),
    list(with_ids(c(shell, hole), ring = 1L), "polygon",
         "has a ring_id attribute that is not one integer per string")
  )
  for (case in cases) {
    pattern <- paste0(case[[3]], ".* in element 2$")
    x <- features_of(list(shell, case[[1]]), case[[2]])
    wk_error <- expect_error(wk::as_wkt(x), pattern, class = "wendlepath_error")
    expect_identical(wk_error$index, 2)
    expect_s3_class(wk_error$parent, "error")  # the handler's error, kept
    expect_error(sf::st_as_sfc(x), pattern, class = "wendlepath_error")

    nulled <- features_of(list(shell, case[[1]]), case[[2]], on_bad = "null")
    warned <- paste0("refused and read as NULL: element 2: [^.]*", case[[3]])
    expect_warning(out <- wk::as_wkt(nulled), warned, class = "wendlepath_warning")
    expect_identical(is.na(out), c(FALSE, TRUE))
    expect_warning(built <- sf::st_as_sfc(nulled), warned, class = "wendlepath_warning")
    expect_identical(sf::st_is_empty(built), c(FALSE, TRUE))
    expect_same_sfc(nulled, case[[3]])
  }
})

test_that("a value that holds no strings is refused naming its feature", {
  needs_suggested("sf")
  x <- features_of(list(shell, shell), "linestring")
  broken <- unclass(x)
  broken[[2]] <- c(1, 2)
  attributes(broken) <- attributes(x)
  for (read in list(wk::as_wkb, sf::st_as_sfc)) {
    expect_error(read(broken), "feature 2 holds double, not strings in element 2",
                 class = "wendlepath_error")
  }
})

test_that("the sfc is identical to the one wk's sfc writer makes, whatever wk's version", {
  needs_suggested("sf")
  xy <- c("+a+1+2+3+4", NA, "+a", "+a+0+0+a+0+0+a-a+0")
  cases <- list(
    points = compressed_geometry(c("+a+1+2", NA, "+a"), "point"),
    empty_point_first = compressed_geometry(c("+a", "+a+1+1"), "point"),
    empty_point_only = compressed_geometry("+a", "point"),
    null_points_xyz = compressed_geometry(c(NA, "+0+1+1+a+1+2|+a+5", "+0+1+1+a|+a"), "point"),
    lines = compressed_geometry(xy),
    polygons = compressed_geometry(xy[c(1, 4, 2, 3)], "POLYGON"),
    multipoints = compressed_geometry(xy, "multipoint"),
    xyz = compressed_geometry(c("+0+1+1+a+1+2+3+4|+a+5+5", NA)),
    all_null = compressed_geometry(c(NA, "")),
    all_empty_polygons = compressed_geometry(c("+a", NA), "polygon"),
    none = compressed_geometry(),
    no_points = compressed_geometry(character(), "point"),
    null_features = compressed_features(list(NA, NULL)),
    mixed_features = compressed_features(list(c(xy[1], xy[4]), xy[1], NA)),
    polygon_features = compressed_features(list(c(shell, hole, other), shell, NULL),
                                          geometry_type = "polygon")
  )
  for (name in names(cases)) expect_same_sfc(cases[[name]], name)
})

test_that("a time limit stops both readers part way through a few long strings", {
  skip_if_not(identical(Sys.getenv("WENDLEPATH_LARGE_INPUTS"), "true"),
              "set WENDLEPATH_LARGE_INPUTS=true to run")
  needs_suggested("sf")
  # The wk reader checks inside a string, the sfc builder between strings.
  # R looks at its time limits only at every sixth check or so.
  reads <- list(
    list(wk::wk_bbox, compressed_geometry(rep(paste0("+a", strrep("+1+1", 16e6)), 3), warn = FALSE)),
    list(sf::st_as_sfc, compressed_geometry(rep(paste0("+a", strrep("+1+1", 1e6)), 12), warn = FALSE))
  )
  # Processor time, which a busy machine does not stretch as it does the clock.
  cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
  for (read in reads) {
    read[[1]](read[[2]][1])  # loads what the read needs first
    started <- cpu()
    read[[1]](read[[2]])
    whole <- cpu() - started
    setTimeLimit(cpu = whole / 10, transient = TRUE)
    started <- cpu()
    stopped <- tryCatch({
      read[[1]](read[[2]])
      "not stopped"
    }, error = conditionMessage)
    took <- cpu() - started
    setTimeLimit()
    expect_match(stopped, "time limit")
    expect_lt(took, whole * 0.9)  # stopped inside the read, not after it
  }
})

test_that("a point of NaN values is an empty point in the sfc, as wk's writer makes it", {
  needs_suggested("sf")
  # At scale 0 a value of 0 is NaN and any other infinite: "-0+0+0" is the
  # point (NaN, NaN), "-0+0+1" the point (NaN, Inf).
  cases <- list(
    list("a NaN point after a point", c("+a+1+1", "-0+0+0"), "point"),
    list("a NaN point first", c("-0+0+0", "+a+1+1"), "point"),
    list("a point NaN in x only", c("+a+1+1", "-0+0+1"), "point"),
    list("NaN points alone", c("-0+0+0", "-0+0+0"), "point"),
    list("NaN points among a multipoint's", c("+a+1+1", "-0+0+0+1+1-1-1"), "multipoint"),
    list("NaN in a line", c("+a+1+1+1+1", "-0+0+0+1+1"), "linestring")
  )
  for (case in cases) {
    x <- compressed_geometry(case[[2]], case[[3]], warn = FALSE)
    expect_same_sfc(x, case[[1]])
  }
  built <- sf::st_as_sfc(compressed_geometry(c("+a+1+1", "-0+0+0"), "point", warn = FALSE))
  expect_identical(attr(built, "n_empty"), 1L)
  expect_equal(as.vector(attr(built, "bbox")), rep(0.1, 4))
})
