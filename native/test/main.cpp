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
      const wendlepath::kernel& k = wendlepath::kernel_at(i);
      if (k.runs_here()) std::printf("%s\n", k.name);
    }
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  std::printf("kernel: %s\n", wendlepath::active_kernel().name);
  return RUN_ALL_TESTS();
}
