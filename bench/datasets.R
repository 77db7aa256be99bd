# Inputs of the benchmark, made from fixed seeds so that every run (and every
# machine) decodes the same text. Needs the helper library loaded (for
# bench_encode) as `helper`.

# Integer deltas of random walks at scale 1e6: rounded absolute coordinates
# in degrees, differenced, as an encoder writes them. Each line has its own
# step length, log-uniform from about 1 m to 1 km.
walk_deltas <- function(points, scale = 1e6) {
  line <- rep.int(seq_along(points), points)
  first <- c(1L, cumsum(points)[-length(points)] + 1L)
  step <- exp(runif(length(points), log(1e-5), log(1e-2)))[line]
  to_deltas <- function(start) {
    d <- rnorm(length(line)) * step
    d[first] <- 0
    walked <- cumsum(d)
    walked <- walked - rep.int(walked[first], points)
    fixed <- round((start[line] + walked) * scale)
    previous <- c(0, fixed[-length(fixed)])
    previous[first] <- 0  # each line starts from the origin
    as.integer(fixed - previous)
  }
  x <- to_deltas(runif(length(points), -180, 180))
  list(x = x, y = to_deltas(runif(length(points), -80, 80)))
}

# Elevation (scale 1000, millimetres) and measure (cumulative distance,
# scale 100) deltas for the extended format.
value_deltas <- function(points) {
  total <- sum(points)
  z <- as.integer(round(rnorm(total, 0, 2000)))
  m <- as.integer(round(rexp(total, 1 / 500)))
  list(z = z, m = m)
}

encode <- function(points, deltas, extended = FALSE) {
  scales <- if (extended) c(1e6L, 1000L, 100L) else 1e6L
  .Call(helper$bench_encode, as.integer(points), scales, unname(deltas), extended)
}

make_long_lines <- function(lines = 2000L) {
  set.seed(20240601)
  points <- as.integer(round(exp(runif(lines, log(200), log(20000)))))
  xy <- walk_deltas(points)
  values <- value_deltas(points)
  list(
    long_plain = encode(points, xy),
    long_flags3 = encode(points, c(xy, values), extended = TRUE)
  )
}

# Lines of 20 to 100 points, as country or road outlines at a coarse scale.
make_medium <- function(lines = 3000L) {
  set.seed(20240604)
  points <- sample(20:100, lines, replace = TRUE)
  encode(points, walk_deltas(points))
}

# Country outlines at a coarse scale: 1,973 lines of about 40 points (20 to
# 60), as a world map of countries' rings is.
make_world <- function(lines = 1973L) {
  set.seed(20240605)
  points <- sample(20:60, lines, replace = TRUE)
  encode(points, walk_deltas(points))
}

make_tiny <- function(n = 1e6) {
  set.seed(20240602)
  points <- sample.int(3L, n, replace = TRUE)
  encode(points, walk_deltas(points))
}

make_huge <- function(points = 1e7) {
  set.seed(20240603)
  encode(as.integer(points), walk_deltas(as.integer(points)))
}

dataset_names <- c("long_plain", "long_flags3", "medium", "world", "tiny", "huge")

make_datasets <- function(names = dataset_names) {
  out <- list()
  if (any(c("long_plain", "long_flags3") %in% names)) out <- make_long_lines()
  if ("medium" %in% names) out$medium <- make_medium()
  if ("world" %in% names) out$world <- make_world()
  if ("tiny" %in% names) out$tiny <- make_tiny()
  if ("huge" %in% names) out$huge <- make_huge()
  out[intersect(dataset_names, names)]
}

# A digest of a decoded list that depends only on its values: shapes (-1 for
# NULL) and every double's bits, written little-endian.
result_digest <- function(decoded) {
  shapes <- vapply(decoded, function(m) if (is.null(m)) c(-1L, -1L) else dim(m), integer(2))
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  writeBin(length(decoded), con, endian = "little")
  writeBin(as.vector(shapes), con, endian = "little")
  writeBin(unlist(decoded, use.names = FALSE), con, endian = "little")
  close(con)
  unname(tools::md5sum(file))
}
