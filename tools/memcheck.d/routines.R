# Watching the package's .Call routines, for the gctorture recording and
# replays: every function of the package that calls .Call directly is
# replaced, wherever R finds it (the namespace, the attached package and the
# S3 method tables), by a copy that calls `watch` with the routine's name
# and its arguments before the routine itself. Source it after
# library(wendlepath).

# The routines that the package registers, by name.
registered_routines <- function() {
  names(getDLLRegisteredRoutines("wendlepath")$.Call)
}

# A list argument holding an external pointer (a wk handler, a writer)
# cannot be replayed by value: such calls are replayed through the R
# function that made them (run-tests.R's recorded calls).
replayable <- function(args) {
  !any(rapply(args, function(x) typeof(x) == "externalptr", how = "unlist"))
}

watch_routines <- function(watch) {
  ns <- asNamespace("wendlepath")
  # S3 methods registered for other packages' generics are registered when
  # those load: load them first, so the copies below replace them too.
  for (package in c("sf", "s2")) suppressWarnings(requireNamespace(package, quietly = TRUE))
  shim <- new.env(parent = ns)
  shim$.Call <- function(.NAME, ...) {
    watch(.NAME$name, list(...))
    base::.Call(.NAME, ...)
  }
  calls_routine <- function(f) is.function(f) && ".Call" %in% all.names(body(f))
  methods <- ns$.__NAMESPACE__.$S3methods
  for (name in ls(ns, all.names = TRUE)) {
    original <- get(name, envir = ns)
    if (!calls_routine(original)) next
    copy <- original
    environment(copy) <- shim
    for (env in list(ns, if ("package:wendlepath" %in% search()) as.environment("package:wendlepath"))) {
      if (!is.null(env) && exists(name, envir = env, inherits = FALSE)) {
        unlockBinding(name, env)
        assign(name, copy, envir = env)
        lockBinding(name, env)
      }
    }
    # A method for a generic of a package loaded later is registered in
    # that package's namespace (the fourth column names it).
    for (row in which(methods[, 3] == name)) {
      home <- if (ncol(methods) >= 4 && !is.na(methods[row, 4])) asNamespace(methods[row, 4]) else ns
      registerS3method(methods[row, 1], methods[row, 2], copy, envir = home)
    }
  }
  invisible()
}

# Notes the routines that ran, in the file named by WENDLEPATH_REACHED, for
# tools/memcheck to check that the replays reached every routine.
note_reached <- function(names) {
  file <- Sys.getenv("WENDLEPATH_REACHED")
  if (nzchar(file)) cat(unique(names), file = file, sep = "\n", append = TRUE)
}

# ---- Choosing the calls to replay under gctorture ----------------------
# Each replay script first runs every recorded call ordinarily (cheap), then
# replays under gctorture the first call of each kind (a routine or
# function with one outcome: a value, a value holding NULL, an error), so
# that every routine's error and null paths run, and then the other calls in
# an order drawn with seed WENDLEPATH_GCTORTURE_SEED (default 1) until
# WENDLEPATH_GCTORTURE_SECONDS (default 60; "Inf" for all) have passed.

# The result of a call, or its error message marked as one.
outcome <- function(expr) {
  tryCatch(expr, error = function(e) structure(conditionMessage(e), class = "replay_error"))
}
outcome_kind <- function(result) {
  if (inherits(result, "replay_error")) return("error")
  if (is.null(result) || (is.list(result) && any(vapply(result, is.null, NA)))) return("null")
  "value"
}

# Replays by `same(i)` (TRUE when call i gives the same outcome under
# gctorture) the calls whose kinds are `keys`; returns a one-line summary
# and sets `differ` in the caller to the count of differences.
replay_sample <- function(keys, same) {
  seed <- as.integer(Sys.getenv("WENDLEPATH_GCTORTURE_SEED", "1"))
  seconds <- as.numeric(Sys.getenv("WENDLEPATH_GCTORTURE_SECONDS", "60"))
  first <- which(!duplicated(keys))
  rest <- setdiff(seq_along(keys), first)
  set.seed(seed)
  rest <- rest[sample.int(length(rest))]
  differences <- 0L
  for (i in first) differences <- differences + !same(i)
  started <- proc.time()[["elapsed"]]
  sampled <- 0L
  for (i in rest) {
    if (proc.time()[["elapsed"]] - started > seconds) break
    differences <- differences + !same(i)
    sampled <- sampled + 1L
  }
  assign("differ", differences, envir = parent.frame())
  sprintf("%d of %d replayed: each of %d kinds once, %d sampled with seed %d in %.0f s; %d differ",
          length(first) + sampled, length(keys), length(first), sampled, seed,
          proc.time()[["elapsed"]] - started, differences)
}
