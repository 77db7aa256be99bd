// The compiler's generic 16-byte vectors (SSE2 on x86-64, NEON on arm64,
// plain words elsewhere), shared by the vector scans of the core. GNU
// compilers only; every scan has a scalar path for the others.

#ifndef WENDLEPATH_BYTE_VECTOR_H
#define WENDLEPATH_BYTE_VECTOR_H

#if defined(__GNUC__)

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wendlepath {
namespace vectors {

typedef unsigned char byte_vector __attribute__((vector_size(16)));
constexpr std::size_t vector_width = sizeof(byte_vector);

// Sum of the 16 byte lanes, each at most 255.
inline std::size_t sum_lanes(byte_vector lanes) noexcept {
  std::uint64_t words[2];
  std::memcpy(words, &lanes, sizeof words);
  std::size_t sum = 0;
  for (std::uint64_t word : words) {
    // Pairs of bytes into 16-bit fields (each at most 510), then all four
    // fields into the top one by a multiplication that cannot carry.
    word = (word & 0x00ff00ff00ff00ffu) + ((word >> 8) & 0x00ff00ff00ff00ffu);
    sum += static_cast<std::size_t>((word * 0x0001000100010001u) >> 48);
  }
  return sum;
}

}  // namespace vectors
}  // namespace wendlepath

#endif  // __GNUC__

#endif  // WENDLEPATH_BYTE_VECTOR_H
