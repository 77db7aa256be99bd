# R-level benchmark of decode_compressed_geometry(), run by bench/run.sh (the
# writers are timed by bench/write.R):
#   Rscript bench/run.R path/to/bench_helper.so [--write-reference]
# For every dataset it checks the decoded values against the digests in
# bench/reference.csv, then times the package's call, the core decoding into
# one preallocated buffer (no R object per element), allocation-only loops
# that make the same list of matrices without reading any text, the
# registered routine alone (which checks nothing), the strict call and the
# strict problems listing, a plain C decoder of plain text written the obvious
# way (bench_plain_reference, on the plain datasets), and the package's call
# under every kernel that runs here (each kernel's results checked against the digests too). They are
# interleaved, one call each per round, so that machine noise hits them
# alike, each after a gc(); medians are reported.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript bench/run.R bench_helper.so [--write-reference]")
write_reference <- "--write-reference" %in% args

suppressPackageStartupMessages({
  library(wendlepath)
  library(bench)
})
helper_dll <- dyn.load(args[[1]])
helper <- getDLLRegisteredRoutines(helper_dll)$.Call

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(bench_dir, "datasets.R"))
source(file.path(bench_dir, "timing.R"))
reference_file <- file.path(bench_dir, "reference.csv")
plain_datasets <- c("long_plain", "medium", "world", "tiny", "huge")

started <- bench::hires_time()
# BENCH_DATASETS="tiny huge" runs a subset, for a quicker look.
only <- strsplit(Sys.getenv("BENCH_DATASETS"), "[ ,]+")[[1]]
datasets <- make_datasets(if (length(only) > 0) only else dataset_names)
cat(sprintf("inputs made in %.1f s\n", bench::hires_time() - started))

# The kernels that run here, and calls of the package under each.
chosen_kernel <- wendlepath_kernel()
kernels <- Filter(function(kernel) {
  !inherits(try(wendlepath_kernel(kernel), silent = TRUE), "try-error")
}, c("scalar", "avx2"))
wendlepath_kernel(chosen_kernel)
under_kernel <- function(kernel, f) {
  force(kernel)
  function() {
    wendlepath_kernel(kernel)
    on.exit(wendlepath_kernel(chosen_kernel))
    f()
  }
}
cat(sprintf("kernel chosen: %s; kernels that run here: %s\n", chosen_kernel,
            paste(kernels, collapse = ", ")))

reference <- if (file.exists(reference_file)) {
  read.csv(reference_file, stringsAsFactors = FALSE)
} else {
  data.frame(dataset = character(0), digest = character(0))
}

rows <- list()
kernel_rows <- list()
digests <- character(0)
mismatches <- character(0)
for (name in names(datasets)) {
  x <- datasets[[name]]
  decoded <- decode_compressed_geometry(x)
  digests[[name]] <- result_digest(decoded)
  expected <- reference$digest[reference$dataset == name]
  if (!write_reference && !identical(expected, digests[[name]])) {
    mismatches <- c(mismatches, name)
  }
  for (kernel in kernels) {
    under <- under_kernel(kernel, function() result_digest(decode_compressed_geometry(x)))()
    if (!identical(under, digests[[name]])) {
      mismatches <- c(mismatches, sprintf("%s (kernel %s)", name, kernel))
    }
  }
  result_size <- as.numeric(object.size(decoded))
  rm(decoded)

  shapes <- .Call(helper$bench_shapes, x)
  bytes <- sum(as.numeric(nchar(x, type = "bytes")))
  points <- sum(as.numeric(shapes[, 1]))
  buffer <- numeric(sum(as.numeric(shapes[, 1]) * shapes[, 2]))
  invisible(gc())

  decode <- function() decode_compressed_geometry(x)
  kernel_calls <- lapply(kernels, under_kernel, decode)
  names(kernel_calls) <- paste0("kernel_", kernels)
  plain <- name %in% plain_datasets
  plain_call <- if (plain) {
    reference_call <- function() .Call(helper$bench_plain_reference, x)
    if (!identical(result_digest(reference_call()), digests[[name]])) {
      mismatches <- c(mismatches, sprintf("%s (plain C reference)", name))
    }
    list(plain_c = reference_call)
  }
  times <- interleaved_times(c(list(
    package = decode,
    routine = function() .Call(wendlepath:::decode_compressed_geometry_, x),
    core = function() .Call(helper$bench_core_decode, x, buffer),
    alloc_only = function() .Call(helper$bench_alloc_only, shapes, FALSE),
    alloc_shared = function() .Call(helper$bench_alloc_only, shapes, TRUE),
    strict = function() decode_compressed_geometry(x, strict = TRUE),
    problems = function() compressed_geometry_problems(x, strict = TRUE)
  ), plain_call, kernel_calls), min_rounds = 9)
  kernel_rows[[name]] <- data.frame(
    dataset = name,
    as.list(vapply(kernels, function(kernel) {
      paired_ratio(times, "kernel_scalar", paste0("kernel_", kernel))
    }, numeric(1))),
    check.names = FALSE
  )
  medians <- apply(times, 2, median)
  memory <- bench::mark(decode_compressed_geometry(x), iterations = 2, check = FALSE,
                        filter_gc = FALSE)$mem_alloc
  rm(buffer)

  rows[[name]] <- data.frame(
    dataset = name,
    elements = length(x),
    input_MB = bytes / 1e6,
    points_M = points / 1e6,
    median = format(bench::as_bench_time(medians[["package"]])),
    MB_s = bytes / 1e6 / medians[["package"]],
    Mpoints_s = points / 1e6 / medians[["package"]],
    mem_alloc = format(bench::as_bench_bytes(as.numeric(memory))),
    object_size = format(bench::as_bench_bytes(result_size)),
    mem_ratio = as.numeric(memory) / result_size,
    core_median = format(bench::as_bench_time(medians[["core"]])),
    vs_core = medians[["package"]] / medians[["core"]],
    alloc_median = format(bench::as_bench_time(medians[["alloc_only"]])),
    vs_alloc = medians[["package"]] / medians[["alloc_only"]],
    vs_alloc_shared = medians[["package"]] / medians[["alloc_shared"]],
    default_vs_routine = paired_ratio(times, "package", "routine"),
    strict_vs_default = paired_ratio(times, "strict", "package"),
    problems_vs_default = paired_ratio(times, "problems", "package"),
    routine_vs_plain_c = if (plain) paired_ratio(times, "routine", "plain_c") else NA_real_,
    stringsAsFactors = FALSE
  )
  cat(sprintf("%s done\n", name))
}

table <- do.call(rbind, rows)
rownames(table) <- NULL
numeric_columns <- vapply(table, is.numeric, logical(1))
table[numeric_columns] <- lapply(table[numeric_columns], function(v) signif(v, 3))
cat("\n")
print(table, row.names = FALSE)
cat("\nmedian: package call; MB_s, Mpoints_s: input text and points per second of it;",
    "\nmem_alloc: R memory the call allocates (bench::mark); mem_ratio = mem_alloc / object_size;",
    "\nvs_core: package / core decoding into one preallocated buffer;",
    "\nvs_alloc: package / allocation-only loop making the same matrices with Rf_allocMatrix;",
    "\nvs_alloc_shared: the same, with matrices sharing dims as the package makes them;",
    "\ndefault_vs_routine: the default call (every element checked, to warn of text no writer",
    "\n  produces) / .Call(decode_compressed_geometry_, x), which checks nothing, likewise;",
    "\nstrict_vs_default: decode_compressed_geometry(x, strict = TRUE) / the default call,",
    "\n  the median of the ratios of calls made in the same round;",
    "\nproblems_vs_default: compressed_geometry_problems(x, strict = TRUE) / the default call,",
    "\n  likewise;",
    "\nroutine_vs_plain_c: the registered routine / a plain C decoder of plain text (a byte",
    "\n  table, running sums, one Rf_allocMatrix per string), likewise.\n")

kernel_table <- do.call(rbind, kernel_rows)
rownames(kernel_table) <- NULL
kernel_table[kernels] <- lapply(kernel_table[kernels], signif, 3)
cat("\n")
print(kernel_table, row.names = FALSE)
cat("\nspeed of decode_compressed_geometry() under each kernel relative to the byte reader",
    "\n(the scalar kernel): the median over rounds of the scalar call's time over the kernel's",
    sprintf("\nin the same round. The kernel chosen on this machine is %s.\n", chosen_kernel))

if (write_reference) {
  write.csv(data.frame(dataset = names(digests), digest = unname(digests)),
            reference_file, row.names = FALSE, quote = FALSE)
  cat(sprintf("\nreference digests written to %s\n", reference_file))
} else if (length(mismatches) > 0) {
  cat(sprintf("\nRESULTS DIFFER from bench/reference.csv for: %s\n",
              paste(mismatches, collapse = ", ")))
  quit(status = 1)
} else {
  cat("\nevery result matches bench/reference.csv\n")
}
