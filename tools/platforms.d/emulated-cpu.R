# Run by tools/platforms under qemu-x86_64 with a processor model that lacks
# AVX2: the package must find that out by itself and use the byte reader,
# refuse the AVX2 kernel without crashing, and pass its decoding tests under
# every kernel that runs there; simdjson must choose the implementation
# that WENDLEPATH_SIMDJSON_EXPECTED names by itself (westmere, fallback:
# those that never run on this machine otherwise), and the JSON tests pass
# under it. Writes "passed" or "failed" to RESULT:
# rlang's library crashes at exit under qemu, so the exit status is not
# the verdict.
#   qemu-x86_64 -cpu MODEL .../exec/R --vanilla -s -f emulated-cpu.R --args TESTS RESULT
args <- commandArgs(trailingOnly = TRUE)
writeLines("failed", args[[2]])
library(wendlepath)
stopifnot(identical(wendlepath_kernel(), "scalar"))
refused <- tryCatch({
  wendlepath_kernel("avx2")
  FALSE
}, error = function(e) grepl("does not run on this processor", conditionMessage(e)))
stopifnot(refused, identical(wendlepath_kernel(), "scalar"))

run_tests <- function(names) {
  failed <- 0
  for (file in file.path(args[[1]], names)) {
    results <- as.data.frame(testthat::test_file(file, package = "wendlepath",
      load_package = "installed", reporter = "silent"))
    failed <- failed + sum(results$failed) + sum(results$error)
  }
  failed
}
# The kernel tests under the kernel chosen at load, which they check; then
# the decoding tests under each kernel that runs there.
failed <- run_tests("test-kernel.R")
cat(sprintf("kernel tests: %d failed\n", failed))
# The kernels the package offers that run here (the request for one it
# does not offer, or that needs what this processor lacks, is refused);
# the kernel-dependent files come from tools/lib.sh by tools/platforms.
kernels <- Filter(function(kernel) {
  !inherits(try(wendlepath_kernel(kernel), silent = TRUE), "try-error")
}, c("scalar", "sse2", "generic", "avx2"))
stopifnot("scalar" %in% kernels, nzchar(Sys.getenv("WENDLEPATH_KERNEL_TESTS")))
for (kernel in kernels) {
  wendlepath_kernel(kernel)
  failed_here <- run_tests(strsplit(Sys.getenv("WENDLEPATH_KERNEL_TESTS"), " ")[[1]])
  cat(sprintf("decoding tests, kernel %s: %d failed\n", kernel, failed_here))
  failed <- failed + failed_here
}

# The JSON files under simdjson's own choice for this processor.
simdjson <- wendlepath:::json_implementations()
expected <- Sys.getenv("WENDLEPATH_SIMDJSON_EXPECTED")
cat(sprintf("simdjson implementations: %s; in use: %s\n",
            paste(simdjson$available, collapse = ", "), simdjson$active))
stopifnot(identical(simdjson$active, expected), !"haswell" %in% simdjson$available,
          nzchar(Sys.getenv("WENDLEPATH_JSON_TESTS")))
failed_here <- run_tests(strsplit(Sys.getenv("WENDLEPATH_JSON_TESTS"), " ")[[1]])
cat(sprintf("JSON tests, simdjson %s: %d failed\n", simdjson$active, failed_here))
failed <- failed + failed_here
writeLines(if (failed == 0) "passed" else "failed", args[[2]])
