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
# replays under gctorture the smallest call of each kind (a routine or
# function with one outcome: a value, a value holding NULL, an error), so
# that every routine's error and null paths run, and then the other calls
# of at most WENDLEPATH_GCTORTURE_MAX_BYTES of arguments (default 65536) in
# an order drawn with seed WENDLEPATH_GCTORTURE_SEED (default 1), until
# WENDLEPATH_GCTORTURE_SECONDS of processor time (default 30; "Inf" for
# all) are spent. Under gctorture every allocation collects, so a call's
# cost grows with its size; the large inputs run under the sanitizers.

# The result of a call, or its error message marked as one.
outcome <- function(expr) {
  tryCatch(expr, error = function(e) structure(conditionMessage(e), class = "replay_error"))
}
outcome_kind <- function(result) {
  if (inherits(result, "replay_error")) return("error")
  if (is.null(result) || (is.list(result) && any(vapply(result, is.null, NA)))) return("null")
  "value"
}

processor_time <- function() sum(proc.time()[c("user.self", "sys.self")])

# Replays by `same(i)` (TRUE when call i gives the same outcome under
# gctorture) the calls whose kinds are `keys` and argument sizes `sizes`;
# returns a one-line summary and sets `differ` in the caller to the count
# of differences.
replay_sample <- function(keys, sizes, same) {
  seed <- as.integer(Sys.getenv("WENDLEPATH_GCTORTURE_SEED", "1"))
  seconds <- as.numeric(Sys.getenv("WENDLEPATH_GCTORTURE_SECONDS", "30"))
  max_bytes <- as.numeric(Sys.getenv("WENDLEPATH_GCTORTURE_MAX_BYTES", "65536"))
  by_size <- order(sizes)
  first <- by_size[!duplicated(keys[by_size])]
  rest <- setdiff(which(sizes <= max_bytes), first)
  set.seed(seed)
  rest <- rest[sample.int(length(rest))]
  started <- processor_time()
  differences <- 0L
  for (i in first) differences <- differences + !same(i)
  sampled <- 0L
  for (i in rest) {
    if (processor_time() - started > seconds) break
    differences <- differences + !same(i)
    sampled <- sampled + 1L
  }
  assign("differ", differences, envir = parent.frame())
  sprintf(paste("%d of %d replayed (the smallest of each of %d kinds, %d of the %d of at most %.0f bytes",
                "sampled with seed %d) in %.0f s; %d differ"),
          length(first) + sampled, length(keys), length(first), sampled, length(rest), max_bytes,
          seed, processor_time() - started, differences)
}
