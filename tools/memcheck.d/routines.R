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
