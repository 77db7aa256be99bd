// The kernel at the R boundary: the name of the kernel in use, a change of
// kernel by name, and the refusal at load of a WENDLEPATH_KERNEL that the
// library could not honour. The choice itself lives in kernel.cpp.

#define R_NO_REMAP
#include <R.h>

#include <cstdio>
#include <cstdlib>

#include "kernel.h"
#include "r_element_problems.h"
#include "r_routines.h"

namespace {

// "scalar, avx2" (every kernel), or those that run here.
void list_kernels(bool only_here, char* buffer, std::size_t size) {
  std::size_t used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < wendlepath::kernel_count && used < size; ++i) {
    const wendlepath::kernel& k = wendlepath::kernel_at(i);
    if (only_here && !k.runs_here()) continue;
    const int written =
        std::snprintf(buffer + used, size - used, "%s%s", used == 0 ? "" : ", ", k.name);
    if (written > 0) used += static_cast<std::size_t>(written);
  }
}

// Writes the refusal of a kernel name, as given by `source`, to `message`.
void describe_refusal(const char* source, const char* name, bool known, char* message,
                      std::size_t size) {
  char kernels[64];
  list_kernels(known, kernels, sizeof kernels);
  if (known) {
    std::snprintf(message, size, "%s '%s' does not run on this processor or build; these do: %s",
                  source, name, kernels);
  } else {
    std::snprintf(message, size, "%s '%s' is not a kernel; the kernels are: %s", source, name,
                  kernels);
  }
}

}  // namespace

// The name of the kernel in use; with a name, uses that kernel from now on
// and returns the name of the one before.
extern "C" SEXP wendlepath_kernel_(SEXP name) {
  const char* before = wendlepath::active_kernel().name;
  if (name != R_NilValue) {
    if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING) {
      wendlepath_r::raise_argument_error("kernel must be a single kernel name");
    }
    const char* text = R_CHAR(STRING_ELT(name, 0));
    const wendlepath::kernel* k = wendlepath::kernel_named(text);
    if (k == nullptr || !wendlepath::use_kernel(*k)) {
      char message[wendlepath_r::message_size];
      describe_refusal("kernel", text, k != nullptr, message, sizeof message);
      wendlepath_r::raise_argument_error(message);
    }
  }
  return Rf_mkString(before);
}

// Called when the package loads: a WENDLEPATH_KERNEL that was not honoured
// is an error, so that a forced run never tests another kernel unnoticed.
extern "C" SEXP check_kernel_request_() {
  const wendlepath::kernel_request request = wendlepath::load_time_request();
  if (request == wendlepath::kernel_request::unknown_name ||
      request == wendlepath::kernel_request::not_here) {
    const char* name = std::getenv("WENDLEPATH_KERNEL");
    char message[wendlepath_r::message_size];
    describe_refusal("WENDLEPATH_KERNEL", name == nullptr ? "" : name,
                     request == wendlepath::kernel_request::not_here, message, sizeof message);
    Rf_error("%s", message);
  }
  return R_NilValue;
}
