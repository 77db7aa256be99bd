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
  const kernel* named = forced == nullptr ? nullptr : kernel_named(forced);
  if (forced == nullptr || *forced == '\0') {
    EXPECT_EQ(load_time_request(), kernel_request::none);
    EXPECT_EQ(&active_kernel(), &fastest_kernel());
  } else if (named == nullptr) {
    EXPECT_EQ(load_time_request(), kernel_request::unknown_name);
    EXPECT_EQ(&active_kernel(), &fastest_kernel());
  } else if (!named->runs_here()) {
    EXPECT_EQ(load_time_request(), kernel_request::not_here);
    EXPECT_EQ(&active_kernel(), &fastest_kernel());
  } else {
    EXPECT_EQ(load_time_request(), kernel_request::used);
    EXPECT_EQ(&active_kernel(), named);
  }
}

TEST(Kernel, NamesAndRefusals) {
  const kernel& before = active_kernel();
  for (int i = 0; i < kernel_count; ++i) {
    const kernel& k = kernel_at(i);
    EXPECT_EQ(kernel_named(k.name), &k);
    // A kernel that cannot run here is refused and changes nothing.
    EXPECT_EQ(use_kernel(k), k.runs_here());
    EXPECT_EQ(&active_kernel(), k.runs_here() ? &k : &before);
    use_kernel(before);
  }
  for (const char* name : {"", "AVX2", "avx", "scalar ", "neon", "sse2", "generic"}) {
    EXPECT_EQ(kernel_named(name), nullptr) << name;
  }
  const kernel* scalar = kernel_named("scalar");
  const kernel* avx2 = kernel_named("avx2");
  ASSERT_NE(scalar, nullptr);
  ASSERT_NE(avx2, nullptr);
  EXPECT_TRUE(scalar->runs_here());
  EXPECT_TRUE(fastest_kernel().runs_here());
  EXPECT_EQ(&fastest_kernel(), avx2->runs_here() ? avx2 : scalar);
#if !defined(WENDLEPATH_WIDE)
  EXPECT_FALSE(avx2->runs_here());
#endif
}

// The scalar kernel reads every text a byte at a time; the avx2 kernel
// hands texts to the block reader from the length the benchmark set.
TEST(Kernel, BlockReaderLengths) {
  EXPECT_EQ(kernel_named("scalar")->block_reader_from, PTRDIFF_MAX);
#if defined(WENDLEPATH_WIDE)
  EXPECT_EQ(kernel_named("avx2")->block_reader_from, short_text);
#endif
}

}  // namespace
}  // namespace wendlepath
