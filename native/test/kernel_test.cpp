// The choice of kernel: made from the processor unless WENDLEPATH_KERNEL
// names one that runs here, and never a kernel that does not.
#include "kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wendlepath {
namespace {

TEST(Kernel, TheVariableForcesTheKernelOrTheFastestIsUsed) {
  const char* forced = std::getenv("WENDLEPATH_KERNEL");
  kernel named = kernel::scalar;
  if (forced == nullptr || *forced == '\0') {
    EXPECT_EQ(load_time_request(), kernel_request::none);
    EXPECT_EQ(active_kernel(), fastest_kernel());
  } else if (!kernel_named(forced, named)) {
    EXPECT_EQ(load_time_request(), kernel_request::unknown_name);
    EXPECT_EQ(active_kernel(), fastest_kernel());
  } else if (!kernel_runs_here(named)) {
    EXPECT_EQ(load_time_request(), kernel_request::not_here);
    EXPECT_EQ(active_kernel(), fastest_kernel());
  } else {
    EXPECT_EQ(load_time_request(), kernel_request::used);
    EXPECT_STREQ(kernel_name(active_kernel()), forced);
  }
}

TEST(Kernel, NamesAndRefusals) {
  const kernel before = active_kernel();
  for (int i = 0; i < kernel_count; ++i) {
    const auto k = static_cast<kernel>(i);
    kernel named = kernel::scalar;
    ASSERT_TRUE(kernel_named(kernel_name(k), named));
    EXPECT_EQ(named, k);
    // A kernel that cannot run here is refused and changes nothing.
    EXPECT_EQ(use_kernel(k), kernel_runs_here(k));
    EXPECT_EQ(active_kernel(), kernel_runs_here(k) ? k : before);
    use_kernel(before);
  }
  kernel named = kernel::avx2;
  for (const char* name : {"", "AVX2", "avx", "scalar ", "neon"}) {
    EXPECT_FALSE(kernel_named(name, named)) << name;
  }
  EXPECT_EQ(named, kernel::avx2);
  EXPECT_TRUE(kernel_runs_here(kernel::scalar));
  EXPECT_TRUE(kernel_runs_here(fastest_kernel()));
  // The automatic choice is AVX2 or the byte reader, never a portable
  // block path, which loses to the byte reader wherever it was measured.
  EXPECT_TRUE(fastest_kernel() == kernel::avx2 || fastest_kernel() == kernel::scalar);
#if defined(__x86_64__) && !defined(_WIN32)
  EXPECT_TRUE(kernel_runs_here(kernel::sse2));
#endif
#if !defined(__x86_64__)
  EXPECT_FALSE(kernel_runs_here(kernel::avx2));
  EXPECT_FALSE(kernel_runs_here(kernel::sse2));
#endif
}

}  // namespace
}  // namespace wendlepath
