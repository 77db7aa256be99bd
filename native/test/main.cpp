// The test runner: GoogleTest's main, plus `--kernels`, which lists the
// kernels that run on this machine, one a line, so that `make test` runs the
// whole suite once under each (forced with WENDLEPATH_KERNEL).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kernel.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--kernels") == 0) {
    for (int i = 0; i < wendlepath::kernel_count; ++i) {
      const auto k = static_cast<wendlepath::kernel>(i);
      if (wendlepath::kernel_runs_here(k)) std::printf("%s\n", wendlepath::kernel_name(k));
    }
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  std::printf("kernel: %s\n", wendlepath::kernel_name(wendlepath::active_kernel()));
  return RUN_ALL_TESTS();
}
