#' The decoding kernel
#'
#' Reports, or changes, the kernel that decodes, counts and checks
#' compressed geometry text. Every kernel gives the same results, bit for
#' bit; they differ only in speed.
#'
#' * `"avx2"`: a block reader that decodes 64 bytes of text at a time with
#'   AVX2 vector instructions (x86-64 processors from about 2013 on), and
#'   checks and counts with them. Strings of fewer than 96 bytes are read a
#'   byte at a time all the same.
#' * `"scalar"`: a reader that decodes one byte at a time; the checks and
#'   counts use the processor's baseline vectors (SSE2 on x86-64).
#'
#' The kernel is chosen once, when the package is loaded: `"avx2"` where
#' the processor has AVX2 (x86-64, except in Windows builds), otherwise
#' `"scalar"`. Changing the kernel replaces the one table of functions that
#' every later call reads.
#'
#' The environment variable `WENDLEPATH_KERNEL`, set before the package is
#' loaded, forces a kernel by name; loading fails with an error when it
#' names no kernel or one that this processor cannot run. The variable and
#' the `kernel` argument are meant for tests and for measuring the kernels
#' against each other on a new machine.
#'
#' @param kernel `NULL` to ask, or the name of a kernel to use from now on.
#' @return The name of the kernel in use. With `kernel`, the name of the
#'   kernel used until then, invisibly.
#' @examples
#' wendlepath_kernel()
#' before <- wendlepath_kernel("scalar")
#' decode_compressed_geometry("+1+2+4")
#' wendlepath_kernel(before)
#' @export
wendlepath_kernel <- function(kernel = NULL) {
  if (is.null(kernel)) {
    return(.Call(wendlepath_kernel_, NULL))
  }
  invisible(.Call(wendlepath_kernel_, kernel))
}

.onLoad <- function(libname, pkgname) {
  set_geometry_types(topenv())
  .Call(check_kernel_request_)
}

# simdjson's implementations that run on this processor, fastest first, and
# the one that reads JSON in this process: simdjson's choice at its first
# use, or the one SIMDJSON_FORCE_IMPLEMENTATION names (tools/test runs the
# JSON tests under each). list(available = <character>, active = <string>).
json_implementations <- function() {
  .Call(json_implementations_)
}
