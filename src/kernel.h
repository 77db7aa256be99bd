// The decoding kernels: each a table of the functions that differ between
// kernels (the token count, the section scan of the checks, the readers of
// coordinates and value columns) under a name. One table is chosen when the
// library is loaded, from the processor's features, or forced by the
// environment variable WENDLEPATH_KERNEL; the core calls through the table
// the one pointer names, and a change of kernel replaces that pointer.
// R-free, like the rest of the core.

#ifndef WENDLEPATH_KERNEL_H
#define WENDLEPATH_KERNEL_H

#include <cstddef>

#include "compressed_geometry.h"

// The AVX2 code is built on x86-64 and chosen at run time, never by compiler
// flags, so the package runs on any x86-64. It is left out on Windows,
// where GCC does not align the stack for 32-byte spills, and by
// -DWENDLEPATH_NO_WIDE.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32) && !defined(WENDLEPATH_NO_WIDE)
#define WENDLEPATH_WIDE 1
#define WENDLEPATH_WIDE_TARGET __attribute__((target("avx2,bmi,popcnt")))
#endif

// SSE2 is the x86-64 baseline: its code needs no run-time check.
#if defined(__GNUC__) && defined(__SSE2__)
#define WENDLEPATH_SSE2 1
#endif

namespace wendlepath {

// Texts shorter than this are read a byte at a time by the avx2 kernel too:
// below it, the fixed cost of the block reader's set-up and padded last block
// outweighs its speed (measured by `make -C native bench-lengths`, which
// builds with the length set to 0).
#if !defined(WENDLEPATH_SHORT_TEXT)
#define WENDLEPATH_SHORT_TEXT 96
#endif
constexpr std::ptrdiff_t short_text = WENDLEPATH_SHORT_TEXT;

struct kernel {
  const char* name;  // "scalar" or "avx2"
  // Whether this processor and build can run the kernel.
  bool (*runs_here)() noexcept;
  // Texts of at least this many bytes are read with the block token reader
  // (token_reader.h), shorter ones a byte at a time.
  std::ptrdiff_t block_reader_from;
  std::size_t (*count_tokens)(text_range text) noexcept;
  // A section's strict scan (geometry_checks_detail.h).
  bool (*scan_section)(const char* first, const char* last, std::size_t& tokens) noexcept;
  void (*decode_xy)(text_range coordinates, std::size_t points, double* x, double* y) noexcept;
  void (*decode_value_column)(text_range section, std::size_t rows, double* column,
                              double missing) noexcept;
  // Whether the writer rounds values and writes tokens four at a time on
  // AVX2 (geometry_writer.cpp), else two at a time on the baseline vectors.
  bool writer_is_wide;
};

// Every kernel, available or not: kernel_at(0) to kernel_at(kernel_count - 1).
//  - scalar: the byte token reader, and the scans on the build's baseline
//    vectors (SSE2 on x86-64, the compiler's generic vectors elsewhere);
//  - avx2: the block token reader on AVX2 for texts from 96 bytes on, and
//    the scans on AVX2.
constexpr int kernel_count = 2;
const kernel& kernel_at(int index) noexcept;

// The kernel of that name, or nullptr for a name that is none.
const kernel* kernel_named(const char* name) noexcept;

// The fastest kernel for this build and processor: AVX2 where the
// processor has it, otherwise the byte reader, which beats a block reader
// on every instruction set without AVX2 that has been measured.
const kernel& fastest_kernel() noexcept;

namespace detail {
extern const kernel* kernel_in_use;
}

// The kernel in use: read at every call site, never cached.
inline const kernel& active_kernel() noexcept { return *detail::kernel_in_use; }

// Uses `k` from now on; false, and no change, when it does not run here.
bool use_kernel(const kernel& k) noexcept;

// What became of WENDLEPATH_KERNEL when the library was loaded.
enum class kernel_request {
  none,          // unset or empty: the fastest kernel is used
  used,          // the kernel it names is used
  unknown_name,  // it names no kernel: the fastest kernel is used
  not_here,      // its kernel does not run here: the fastest kernel is used
};
kernel_request load_time_request() noexcept;

// Whether the writer's scans use SSE2: on every x86-64 build, whatever the
// kernel, as SSE2 is its baseline.
constexpr bool scans_use_sse2() noexcept {
#if defined(WENDLEPATH_SSE2)
  return true;
#else
  return false;
#endif
}

// The kernels' functions, defined with the rules they follow: the token
// counts and readers in compressed_geometry.cpp, the scans in
// geometry_checks.cpp. The wide ones exist only where WENDLEPATH_WIDE is
// defined and run only where the processor has AVX2.
namespace kernels {
std::size_t count_tokens_baseline(text_range text) noexcept;
bool scan_section_baseline(const char* first, const char* last, std::size_t& tokens) noexcept;
void decode_xy_by_bytes(text_range coordinates, std::size_t points, double* x, double* y) noexcept;
void decode_value_column_by_bytes(text_range section, std::size_t rows, double* column,
                                  double missing) noexcept;
#if defined(WENDLEPATH_WIDE)
std::size_t count_tokens_wide(text_range text) noexcept;
bool scan_section_wide(const char* first, const char* last, std::size_t& tokens) noexcept;
void decode_xy_wide(text_range coordinates, std::size_t points, double* x, double* y) noexcept;
void decode_value_column_wide(text_range section, std::size_t rows, double* column,
                              double missing) noexcept;
#endif
}  // namespace kernels

}  // namespace wendlepath

#endif  // WENDLEPATH_KERNEL_H
