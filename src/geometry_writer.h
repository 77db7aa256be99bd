// Encoding of geometries as compressed geometry text, the mirror of the
// decoding core.
//
// Like the decoder, this includes no R header, allocates nothing, throws
// nothing and reports a status: a caller first plans a geometry (checks
// every value and learns the exact length of its text), then provides that
// many bytes and writes it.

#ifndef WENDLEPATH_GEOMETRY_WRITER_H
#define WENDLEPATH_GEOMETRY_WRITER_H

#include <cstddef>
#include <cstdint>

#include "compressed_geometry.h"

namespace wendlepath {

enum class encode_status {
  ok,
  not_finite,    // NA, NaN or infinite
  out_of_range,  // its integer at its scale does not fit 32 bits
};

// Digits in the order of their values, lower case: the digits the decoder's
// byte table reads.
inline constexpr char digit_alphabet[] = "0123456789abcdefghijklmnopqrstuv";

constexpr bool alphabet_matches_byte_table() {
  for (int value = 0; value < 32; ++value) {
    const auto byte = static_cast<unsigned char>(digit_alphabet[value]);
    if (byte_classes.entry[byte] != value) return false;
  }
  return sizeof digit_alphabet == 33;
}
static_assert(alphabet_matches_byte_table(), "the writer's digits must read back as themselves");

// Bytes of "+0+1+F", the extended header.
constexpr std::size_t extended_header_length = 6;

// A sign and the fewest base-32 digits of the magnitude of `value`, a
// 32-bit two's-complement integer.
inline std::size_t token_length(std::uint32_t value) noexcept {
  const std::uint32_t magnitude = (value >> 31) ? 0u - value : value;
#if defined(__GNUC__)
  const int bits = 32 - __builtin_clz(magnitude | 1u);
#else
  int bits = 1;
  while (bits < 32 && (magnitude >> bits) != 0) ++bits;
#endif
  return 1 + static_cast<std::size_t>(bits + 4) / 5;
}

inline char* write_token(std::uint32_t value, char* out) noexcept {
  const bool negative = (value >> 31) != 0;
  std::uint32_t magnitude = negative ? 0u - value : value;
  const std::size_t digits = token_length(value) - 1;
  out[0] = negative ? '-' : '+';
  for (char* p = out + digits; p != out; --p) {
    *p = digit_alphabet[magnitude & 31u];
    magnitude >>= 5;
  }
  return out + 1 + digits;
}

// Whether `value` times `scale` rounds to a 32-bit integer: the product lies
// strictly between -2^31 - 0.5 and 2^31 - 0.5 (false for NaN too).
inline bool fits_units(double scaled) noexcept {
  return scaled > -2147483648.5 && scaled < 2147483647.5;
}

// The nearest integer to a product that fits, halves away from zero, as a
// 32-bit two's-complement value. Truncation is the floor of the magnitude,
// and magnitude minus floor is exact.
inline std::uint32_t round_units(double scaled) noexcept {
  const double magnitude = scaled < 0 ? -scaled : scaled;
  const auto whole = static_cast<std::uint32_t>(magnitude);
  const std::uint32_t rounded = whole + (magnitude - static_cast<double>(whole) >= 0.5);
  return scaled < 0 ? 0u - rounded : rounded;
}

// One geometry to encode: x and y, then up to two extra value columns, each
// column read `stride` doubles apart (1 for the columns of a matrix, the
// number of columns for points stored one after another).
struct geometry_columns {
  const double* column[4];
  double scale[4];  // whole numbers from 1 to 2^31 - 1; x and y share one
  std::size_t stride;
  std::size_t rows;
  int extra_columns;  // 0: plain text; 1 or 2: extended, one section each
  int flags;          // the header's flags, 1 to 3, when extended
};

// Where planning stopped: the 0-based row and column of the first value
// (column by column) that cannot be written.
struct value_position {
  std::size_t row;
  int column;
};

// Checks every value and stores the exact length of the text in `length`.
encode_status plan_encoding(const geometry_columns& geometry, std::size_t& length,
                            value_position& bad) noexcept;

// Writes the text of a planned geometry, returning the end of what it wrote.
char* write_encoding(const geometry_columns& geometry, char* out) noexcept;

}  // namespace wendlepath

#endif  // WENDLEPATH_GEOMETRY_WRITER_H
