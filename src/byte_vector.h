// The compiler's generic 16-byte vectors (SSE2 on x86-64, NEON on arm64,
// plain words elsewhere) and the few rules on them that the vector scans of
// the core share. GNU compilers only; every scan has a scalar path for the
// others.

#ifndef WENDLEPATH_BYTE_VECTOR_H
#define WENDLEPATH_BYTE_VECTOR_H

#include "kernel.h"

#if defined(__GNUC__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(WENDLEPATH_SSE2)
#include <emmintrin.h>
#endif

namespace wendlepath {
namespace vectors {

typedef unsigned char byte_vector __attribute__((vector_size(16)));
constexpr std::size_t vector_width = sizeof(byte_vector);

inline byte_vector splat(unsigned char c) noexcept { return byte_vector{} + c; }

inline byte_vector load(const char* p) noexcept {
  byte_vector bytes;
  std::memcpy(&bytes, p, vector_width);
  return bytes;
}

// '+' and '-' are the bytes x with (x - '+') & ~2 == 0: one subtraction, one
// mask and one comparison, where two comparisons would need an OR too.
constexpr bool in_sign_range(unsigned char c) {
  return (static_cast<unsigned char>(c - '+') & 0xfd) == 0;
}

// 0xff in the lanes of '+' and '-', 0 elsewhere.
inline byte_vector sign_lanes(byte_vector bytes) noexcept {
  return (byte_vector)(((bytes - splat('+')) & splat(0xfd)) == byte_vector{});
}

// Bit i of the result is set when lane i is 0xff (lanes are 0 or 0xff):
// SSE2's movemask, or a multiplication that gathers the bits.
template <bool with_sse2>
inline std::uint32_t lane_bits(byte_vector lanes) noexcept {
#if defined(WENDLEPATH_SSE2)
  if constexpr (with_sse2) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8((__m128i)lanes));
  }
#endif
  const byte_vector bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  std::uint64_t words[2];
  const byte_vector picked = lanes & bit;
  std::memcpy(words, &picked, sizeof words);
  // Lane k of a word holds bit k % 8 alone, so the sum of the word's bytes
  // is their OR, and the multiplication gathers it in the top byte, in
  // either byte order.
  const std::uint64_t low = (words[0] * 0x0101010101010101u) >> 56;
  const std::uint64_t high = (words[1] * 0x0101010101010101u) >> 56;
  return static_cast<std::uint32_t>(low | (high << 8));
}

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
