/*
 * Keeps the table of kernels and the one pointer that decoding calls go through. While the library
 * loads, the initialiser of that pointer takes the fastest kernel that runs here, unless the
 * environment names another that does, and records what became of the request. Later changes go
 * through use_kernel(), which leaves that record as it was.
 */
#include "kernel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wendlepath {

namespace {

bool runs_everywhere() noexcept { return true; }

bool processor_has_avx2() noexcept {
#if defined(WENDLEPATH_WIDE)
  // Called before the constructors that would otherwise set up the tests.
  __builtin_cpu_init();
  // All three are needed, as the wide functions are compiled for avx2, bmi and popcnt together.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// As a block_reader_from, no text length is below it, so uses_byte_reader() picks the byte reader
// for every text.
constexpr std::ptrdiff_t never = PTRDIFF_MAX;

constexpr kernel scalar_kernel{
    "scalar",
    runs_everywhere,
    never,
    kernels::count_tokens_baseline,
    kernels::scan_section_baseline,
    kernels::decode_xy_by_bytes,
    kernels::decode_value_column_by_bytes,
    false,
};

#if defined(WENDLEPATH_WIDE)
// With short_text at its default of 96, a text of 95 bytes goes to the byte reader and one of 96
// to the block reader.
constexpr kernel avx2_kernel{
    "avx2",
    processor_has_avx2,
    short_text,
    kernels::count_tokens_wide,
    kernels::scan_section_wide,
    kernels::decode_xy_wide,
    kernels::decode_value_column_wide,
    true,
};
#else
// Named, so that asking for it says it does not run here; never used.
constexpr kernel avx2_kernel{
    "avx2",
    processor_has_avx2,
    never,
    kernels::count_tokens_baseline,
    kernels::scan_section_baseline,
    kernels::decode_xy_by_bytes,
    kernels::decode_value_column_by_bytes,
    false,
};
#endif

constexpr const kernel* every_kernel[kernel_count] = {&scalar_kernel, &avx2_kernel};

// Initialised by a constant, so it is set before kernel_at_load() runs and what that writes here
// is kept.
kernel_request request_at_load = kernel_request::none;

const kernel* kernel_at_load() noexcept {
  const kernel* fastest = &fastest_kernel();
  const char* name = std::getenv("WENDLEPATH_KERNEL");
  if (name == nullptr || *name == '\0') return fastest;
  const kernel* requested = kernel_named(name);
  if (requested == nullptr) {
    request_at_load = kernel_request::unknown_name;
    return fastest;
  }
  if (!requested->runs_here()) {
    request_at_load = kernel_request::not_here;
    return fastest;
  }
  request_at_load = kernel_request::used;
  return requested;
}

}  // namespace

// The index is not checked: it must be from 0 to kernel_count - 1.
const kernel& kernel_at(int index) noexcept { return *every_kernel[index]; }

// The match is exact, case included, and `name` must not be null.
const kernel* kernel_named(const char* name) noexcept {
  for (const kernel* k : every_kernel) {
    if (std::strcmp(name, k->name) == 0) return k;
  }
  return nullptr;
}

const kernel& fastest_kernel() noexcept {
  return avx2_kernel.runs_here() ? avx2_kernel : scalar_kernel;
}

namespace detail {
// Set while the library loads, before R or a test can call anything.
const kernel* kernel_in_use = kernel_at_load();
}  // namespace detail

bool use_kernel(const kernel& k) noexcept {
  if (!k.runs_here()) return false;
  // Keeps the address, not a copy, so `k` must outlive its use, as the tables here do.
  detail::kernel_in_use = &k;
  return true;
}

kernel_request load_time_request() noexcept { return request_at_load; }

}  // namespace wendlepath
