kernel_names <- c("scalar", "avx2")

# The kernels this processor runs: the others refuse to be used.
kernels_here <- function() {
  Filter(function(kernel) {
    before <- wendlepath_kernel()
    on.exit(wendlepath_kernel(before))
    !inherits(try(wendlepath_kernel(kernel), silent = TRUE), "try-error")
  }, kernel_names)
}

test_that("the kernel in use is the one WENDLEPATH_KERNEL forces, or the fastest", {
  forced <- Sys.getenv("WENDLEPATH_KERNEL")
  if (nzchar(forced)) {
    expect_identical(wendlepath_kernel(), forced)
  } else {
    expect_true(wendlepath_kernel() %in% c("avx2", "scalar"))
  }
  expect_true(all(c("scalar", wendlepath_kernel()) %in% kernels_here()))
})

test_that("every kernel decodes, checks and writes bit for bit as the byte reader does", {
  set.seed(16)
  # Strings long enough for the block reader, with tokens of one to seven
  # digits, and the lenient oddities it must read as the byte reader does.
  line <- function(points, extra = 0) {
    matrix(cumsum(stats::rnorm(points * (2 + extra), sd = 10^stats::runif(1, -4, 2))),
           ncol = 2 + extra)
  }
  lines <- c(lapply(c(1, 5, 40, 300, 2000), line), lapply(c(3, 70), line, extra = 2),
             lapply(c(8, 90), line, extra = 1))
  text <- c(
    encode_compressed_geometry(lines, scale = 1e6, value_scale = c(1000, 100)),
    strrep("+1-2", 40),
    paste0("xx+a+1", strrep("+vvvvvvvvvv-1+-+2 |\n", 20)),
    paste0("+0+1+3+1", strrep("-1+2", 30), "|+2", strrep("+3", 30), "|", strrep("+4", 9)),
    NA, ""
  )
  wk_text <- compressed_geometry(text[1:9])

  run <- function() {
    list(
      decoded = decode_compressed_geometry(text, warn = FALSE),
      strict = compressed_geometry_problems(text, strict = TRUE),
      encoded = encode_compressed_geometry(lines, scale = 1e6, value_scale = c(1000, 100)),
      wk = wk::wk_handle(wk_text, wk::wkb_writer())
    )
  }
  before <- wendlepath_kernel()
  on.exit(wendlepath_kernel(before))
  wendlepath_kernel("scalar")
  expected <- run()
  for (kernel in kernels_here()) {
    wendlepath_kernel(kernel)
    expect_identical(run(), expected, label = sprintf("the results of kernel %s", kernel))
  }
})

test_that("a name that is no kernel, or a kernel that does not run here, is refused", {
  before <- wendlepath_kernel()
  expect_error(wendlepath_kernel("neon"), "'neon' is not a kernel; the kernels are: scalar, avx2$",
               class = "wendlepath_argument_error")
  # The block readers on SSE2 and on generic vectors are gone.
  for (gone in c("sse2", "generic")) {
    expect_error(wendlepath_kernel(gone), sprintf("'%s' is not a kernel", gone),
                 class = "wendlepath_argument_error")
  }
  expect_error(wendlepath_kernel(c("scalar", "avx2")), "single kernel name",
               class = "wendlepath_argument_error")
  expect_error(wendlepath_kernel(NA_character_), "single kernel name")
  for (kernel in setdiff(kernel_names, kernels_here())) {
    expect_error(wendlepath_kernel(kernel), "does not run on this processor or build; these do: scalar$",
                 class = "wendlepath_argument_error")
  }
  expect_identical(wendlepath_kernel(), before)
  expect_identical(withVisible(wendlepath_kernel(before))$visible, FALSE)
})

test_that("loading refuses a WENDLEPATH_KERNEL it cannot honour", {
  rscript <- file.path(R.home("bin"), "Rscript")
  load_with <- function(value) {
    suppressWarnings(system2(rscript, c("-e", shQuote("cat(wendlepath::wendlepath_kernel())")),
      env = c(sprintf("WENDLEPATH_KERNEL=%s", value),
              sprintf("R_LIBS=%s", paste(.libPaths(), collapse = .Platform$path.sep))),
      stdout = TRUE, stderr = TRUE))
  }
  expect_identical(load_with("scalar"), "scalar")
  refused <- paste(load_with("avx-512"), collapse = "\n")
  expect_match(refused, "WENDLEPATH_KERNEL 'avx-512' is not a kernel")
})

test_that("JSON is read by the simdjson implementation forced, or by simdjson's choice", {
  found <- wendlepath:::json_implementations()
  expect_true(length(found$available) >= 1)
  forced <- Sys.getenv("SIMDJSON_FORCE_IMPLEMENTATION")
  # simdjson chooses the fastest that runs here, the first listed.
  expect_identical(found$active, if (nzchar(forced)) forced else found$available[[1]])
})

test_that("a SIMDJSON_FORCE_IMPLEMENTATION that runs nowhere here is refused by every JSON read", {
  rscript <- file.path(R.home("bin"), "Rscript")
  # What a fresh process with the variable set reads (simdjson chooses once
  # per process): the implementations that run there (the child runs on the
  # real processor when this one is emulated), the one in use, and the
  # read's rows or error.
  read_with <- function(value) {
    code <- paste(
      "found <- wendlepath:::json_implementations()",
      "read <- tryCatch(nrow(wendlepath::read_compressed_json(",
      "  '{\"geometryType\": \"point\", \"features\": [{\"geometry\": \"+a+1+2\"}]}',",
      "  as = 'data.frame')), error = function(e) paste(class(e)[[1]], conditionMessage(e)))",
      "cat(paste(found$available, collapse = ', '), found$active, read, sep = '\\n')",
      sep = "\n"
    )
    suppressWarnings(system2(rscript, c("-e", shQuote(code)),
      env = c(sprintf("SIMDJSON_FORCE_IMPLEMENTATION='%s'", value),
              sprintf("R_LIBS=%s", paste(.libPaths(), collapse = .Platform$path.sep))),
      stdout = TRUE, stderr = TRUE))
  }
  refused <- lapply(c(nonesuch = "nonesuch", empty = ""), read_with)
  available <- refused$nonesuch[[1]]
  for (implementation in strsplit(available, ", ")[[1]]) {
    expect_identical(read_with(implementation), c(available, implementation, "1"),
                     label = sprintf("a read under %s", implementation))
  }
  for (bogus in c("nonesuch", "")) {
    expect_identical(
      refused[[if (nzchar(bogus)) bogus else "empty"]][[3]],
      sprintf(paste("wendlepath_argument_error SIMDJSON_FORCE_IMPLEMENTATION is \"%s\", which is",
                    "not one of simdjson's implementations on this processor (%s)"),
              bogus, available),
      label = sprintf("a read under \"%s\"", bogus)
    )
  }
})
