# Run by tools/platforms under qemu-x86_64 with a processor model that lacks
# AVX2: the package must find that out by itself and use the byte reader,
# refuse the AVX2 kernel without crashing, and pass its decoding tests under
# every kernel that runs there.
#   R -d "qemu-x86_64 -cpu MODEL" --vanilla -s -f emulated-cpu.R --args TESTS
args <- commandArgs(trailingOnly = TRUE)
library(wendlepath)
stopifnot(identical(wendlepath_kernel(), "scalar"))
refused <- tryCatch({
  wendlepath_kernel("avx2")
  FALSE
}, error = function(e) grepl("does not run on this processor", conditionMessage(e)))
stopifnot(refused, identical(wendlepath_kernel(), "scalar"))

files <- file.path(args[[1]], c("test-kernel.R", "test-plain.R", "test-extended.R"))
failed <- 0
for (kernel in c("scalar", "sse2", "generic")) {
  wendlepath_kernel(kernel)
  for (file in files) {
    results <- as.data.frame(testthat::test_file(file, package = "wendlepath",
      load_package = "installed", reporter = "silent"))
    failed <- failed + sum(results$failed) + sum(results$error)
  }
  cat(sprintf("kernel %s: %d failed\n", kernel, failed))
}
quit(status = failed > 0)
