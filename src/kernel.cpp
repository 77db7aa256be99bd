#include "kernel.h"

#include <cstdlib>
#include <cstring>

namespace wendlepath {

namespace {

constexpr const char* kernel_names[kernel_count] = {"scalar", "generic", "sse2", "avx2"};

bool processor_has_avx2() noexcept {
#if defined(WENDLEPATH_WIDE)
  // Called before the constructors that would otherwise set up the tests.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

kernel_request request_at_load = kernel_request::none;

kernel kernel_at_load() noexcept {
  const kernel fastest = fastest_kernel();
  const char* name = std::getenv("WENDLEPATH_KERNEL");
  if (name == nullptr || *name == '\0') return fastest;
  kernel requested = fastest;
  if (!kernel_named(name, requested)) {
    request_at_load = kernel_request::unknown_name;
    return fastest;
  }
  if (!kernel_runs_here(requested)) {
    request_at_load = kernel_request::not_here;
    return fastest;
  }
  request_at_load = kernel_request::used;
  return requested;
}

}  // namespace

const char* kernel_name(kernel k) noexcept { return kernel_names[static_cast<int>(k)]; }

bool kernel_named(const char* name, kernel& k) noexcept {
  for (int i = 0; i < kernel_count; ++i) {
    if (std::strcmp(name, kernel_names[i]) == 0) {
      k = static_cast<kernel>(i);
      return true;
    }
  }
  return false;
}

bool kernel_runs_here(kernel k) noexcept {
  switch (k) {
    case kernel::scalar:
      return true;
    case kernel::generic:
#if defined(__GNUC__)
      return true;
#else
      return false;
#endif
    case kernel::sse2:
#if defined(WENDLEPATH_SSE2)
      return true;
#else
      return false;
#endif
    case kernel::avx2:
      return processor_has_avx2();
  }
  return false;
}

kernel fastest_kernel() noexcept { return processor_has_avx2() ? kernel::avx2 : kernel::scalar; }

namespace detail {
// Set while the library loads, before R or a test can call anything.
kernel chosen_kernel = kernel_at_load();
}  // namespace detail

bool use_kernel(kernel k) noexcept {
  if (!kernel_runs_here(k)) return false;
  detail::chosen_kernel = k;
  return true;
}

kernel_request load_time_request() noexcept { return request_at_load; }

}  // namespace wendlepath
