// The decoding kernel: which token reader decodes long texts, and which
// vector instructions the token count, the checks and the writer use. It is
// chosen once, when the library is loaded, from the processor's features,
// or forced by the environment variable WENDLEPATH_KERNEL; everything else
// reads the choice and never asks the processor again. R-free, like the
// rest of the core.

#ifndef WENDLEPATH_KERNEL_H
#define WENDLEPATH_KERNEL_H

// The AVX2 code is built on x86-64 and chosen at run time, never by compiler
// flags, so the package runs on any x86-64. It is left out on Windows,
// where GCC does not align the stack for 32-byte spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define WENDLEPATH_WIDE 1
#define WENDLEPATH_WIDE_TARGET __attribute__((target("avx2,bmi,popcnt")))
#endif

// SSE2 is the x86-64 baseline: its code needs no run-time check.
#if defined(__GNUC__) && defined(__SSE2__)
#define WENDLEPATH_SSE2 1
#endif

namespace wendlepath {

enum class kernel : unsigned char {
  scalar,   // the byte token reader; the scans on the build's baseline vectors
  generic,  // the block token reader on the compiler's generic 16-byte vectors,
            // as on ARM; the scans likewise, the writer without SSE2
  sse2,     // the block token reader on SSE2
  avx2,     // the block token reader on AVX2 (32 bytes a step)
};
constexpr int kernel_count = 4;

// "scalar", "generic", "sse2" or "avx2".
const char* kernel_name(kernel k) noexcept;

// The kernel of that name; false for a name that is none.
bool kernel_named(const char* name, kernel& k) noexcept;

// Whether this build has the kernel and the processor can run it.
bool kernel_runs_here(kernel k) noexcept;

// The fastest kernel for this build and processor: AVX2 where the
// processor has it, otherwise the byte reader, which beats the block reader
// on every instruction set without AVX2 that has been measured.
kernel fastest_kernel() noexcept;

namespace detail {
extern kernel chosen_kernel;
}

inline kernel active_kernel() noexcept { return detail::chosen_kernel; }

// Uses `k` from now on; false, and no change, when it does not run here.
bool use_kernel(kernel k) noexcept;

// What became of WENDLEPATH_KERNEL when the library was loaded.
enum class kernel_request {
  none,          // unset or empty: the fastest kernel is used
  used,          // the kernel it names is used
  unknown_name,  // it names no kernel: the fastest kernel is used
  not_here,      // its kernel does not run here: the fastest kernel is used
};
kernel_request load_time_request() noexcept;

// Whether the checks and the writer use SSE2 under the active kernel: on
// every x86-64 kernel but `generic`, which stands for the platforms without.
inline bool scans_use_sse2() noexcept {
#if defined(WENDLEPATH_SSE2)
  return active_kernel() != kernel::generic;
#else
  return false;
#endif
}

// Whether the token count uses AVX2 under the active kernel.
inline bool count_uses_avx2() noexcept {
#if defined(WENDLEPATH_WIDE)
  return active_kernel() == kernel::avx2;
#else
  return false;
#endif
}

}  // namespace wendlepath

#endif  // WENDLEPATH_KERNEL_H
