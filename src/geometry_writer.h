// Encoding of geometries as compressed geometry text, the mirror of the
// decoding core.
//
// Like the decoder, this includes no R header, allocates nothing, throws
// nothing and reports a status: a caller first plans a geometry (checks
// every value and learns the exact length of its text), then provides that
// many bytes and writes it.

#ifndef WENDLEPATH_GEOMETRY_WRITER_H
#define WENDLEPATH_GEOMETRY_WRITER_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compressed_geometry.h"

namespace wendlepath {

enum class encode_status {
  ok,
  not_finite,    // NA, NaN or infinite
  out_of_range,  // its integer at its scale does not fit 32 bits
  stopped,       // the caller's poll asked to stop
};

// How a caller stops a long write: `stop(context)` is called after every
// `poll_rows` rows of each column, and a true result ends the plan or the
// write with encode_status::stopped (what was written is then no text).
// The core knows nothing of what the caller checks: an interrupt, say.
struct write_poll {
  bool (*stop)(void* context);
  void* context;
};

constexpr std::size_t poll_rows = std::size_t{1} << 16;

// Whether a write must stop after row `row` (0-based).
inline bool poll_stops(const write_poll* poll, std::size_t row) noexcept {
  return poll != nullptr && (row & (poll_rows - 1)) == poll_rows - 1 && poll->stop(poll->context);
}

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

// The magnitude of a 32-bit two's-complement value, and the index of its
// highest set bit (0 for 0 and 1).
inline std::uint32_t magnitude_of(std::uint32_t value) noexcept {
  const std::uint32_t negative = value >> 31;
  return (value ^ (0u - negative)) + negative;
}

inline int top_bit(std::uint32_t magnitude) noexcept {
#if defined(__GNUC__)
  return 31 - __builtin_clz(magnitude | 1u);
#else
  int top = 0;
  while (top < 31 && (magnitude >> (top + 1)) != 0) ++top;
  return top;
#endif
}

// Digits of a magnitude by its top bit: one per five bits.
struct digit_count_table {
  unsigned char entry[32];
};

constexpr digit_count_table make_digit_count_table() {
  digit_count_table table{};
  for (int top = 0; top < 32; ++top) table.entry[top] = static_cast<unsigned char>(top / 5 + 1);
  return table;
}

inline constexpr digit_count_table digit_counts = make_digit_count_table();

// A sign and the fewest base-32 digits of the magnitude of `value`.
inline std::size_t token_length(std::uint32_t value) noexcept {
  return 1u + digit_counts.entry[top_bit(magnitude_of(value))];
}

// The characters of two digits, the more significant first in memory (as a
// little-endian 16-bit value), for each 10-bit value.
struct digit_pair_table {
  std::uint16_t entry[1024];
};

constexpr digit_pair_table make_digit_pair_table() {
  digit_pair_table table{};
  for (int value = 0; value < 1024; ++value) {
    const auto high = static_cast<unsigned char>(digit_alphabet[value >> 5]);
    const auto low = static_cast<unsigned char>(digit_alphabet[value & 31]);
    table.entry[value] = static_cast<std::uint16_t>(high | low << 8);
  }
  return table;
}

inline constexpr digit_pair_table digit_pairs = make_digit_pair_table();

// Bytes a writer may store past the end of its text: tokens are written as
// whole 8-byte words.
constexpr std::size_t write_slack = 8;

// Writes the token of `value` at `out`, storing 8 bytes (of which the
// token's are the first), and returns the end of the token. All seven
// possible digits are made at once, so that the cost does not depend on the
// number of digits, which varies from one token to the next.
inline char* write_token(std::uint32_t value, char* out) noexcept {
  const std::uint32_t negative = value >> 31;
  const std::uint32_t magnitude = magnitude_of(value);
  const unsigned digits = digit_counts.entry[top_bit(magnitude)];
  const char sign = static_cast<char>('+' + 2 * negative);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Digit k (bits 5k to 5k + 4) into byte 7 - k, most significant first,
  // two digits per lookup.
  // Steps are mostly short: four digits or fewer need two lookups (the
  // bytes below byte 4 are then shifted out or take the sign).
  const std::uint16_t* pairs = digit_pairs.entry;
  std::uint64_t word = std::uint64_t{pairs[magnitude & 1023u]} << 48 |
                       std::uint64_t{pairs[(magnitude >> 10) & 1023u]} << 32;
  if (magnitude >= (1u << 20)) {
    word |= std::uint64_t{pairs[(magnitude >> 20) & 1023u]} << 16 | pairs[magnitude >> 30];
  }
  // The token's digits to bytes 1 to `digits`, the sign to byte 0.
  word >>= 8 * (7 - digits);
  word = (word & ~std::uint64_t{0xff}) | static_cast<unsigned char>(sign);
  std::memcpy(out, &word, sizeof word);
#else
  std::uint32_t rest = magnitude;
  out[0] = sign;
  for (char* p = out + digits; p != out; --p) {
    *p = digit_alphabet[rest & 31u];
    rest >>= 5;
  }
#endif
  return out + 1 + digits;
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define WENDLEPATH_SPREAD_TOKENS 1
// The same token as write_token, made without a table: the magnitude's
// five-bit digits are spread one per byte by shifts and masks, turned into
// characters eight at a time, and the token's length comes from the count
// of leading zero bytes.
inline char* write_token_spread(std::uint32_t value, char* out) noexcept {
  const std::uint32_t negative = value >> 31;
  const std::uint32_t magnitude = (value ^ (0u - negative)) + negative;
  // Digit k to byte k: 20-bit halves to 32-bit lanes, 10-bit quarters to
  // 16-bit lanes, digits to bytes.
  std::uint64_t digits = (magnitude & 0xfffffu) | std::uint64_t{magnitude >> 20} << 32;
  digits = (digits & 0x000003ff000003ffu) | (digits & 0x000ffc00000ffc00u) << 6;
  digits = (digits & 0x001f001f001f001fu) | (digits & 0x03e003e003e003e0u) << 3;
  // Byte 7 is always a zero digit, so at least one byte leads; a magnitude
  // of 0 still has its one digit. The top digit goes to byte 6, under the
  // sign's byte, and the word is reversed into memory order at the end.
  const int lead = __builtin_clzll(digits | 1u) >> 3;  // 1 to 7 zero bytes
  digits <<= 8 * (lead - 1);
  // '0' to '9', then 'a' to 'v': 39 more from 10 on (a digit of 10 or more
  // plus 0x76 sets its byte's top bit; no byte carries into the next). Byte
  // 7, zero, takes '+', or '-' (2 more).
  const std::uint64_t letters = ((digits + 0x7676767676767676u) >> 7) & 0x0101010101010101u;
  const std::uint64_t word = __builtin_bswap64(digits + 0x2b30303030303030u +
                                               (std::uint64_t{negative} << 57) + letters * 39);
  std::memcpy(out, &word, sizeof word);
  return out + 9 - lead;
}
#endif

// Whether `value` times `scale` rounds to a 32-bit integer: the product lies
// strictly between -2^31 - 0.5 and 2^31 - 0.5 (false for NaN too).
inline bool fits_units(double scaled) noexcept {
  return scaled > -2147483648.5 && scaled < 2147483647.5;
}

// The nearest integer to a product that fits, halves away from zero, as a
// 32-bit two's-complement value. The product truncated toward zero fits an
// int32, and the product minus its truncation is exact.
inline std::uint32_t round_units(double scaled) noexcept {
  const auto whole = static_cast<std::int32_t>(scaled);
  const double fraction = scaled - whole;
  return static_cast<std::uint32_t>(whole) + (fraction >= 0.5) - (fraction <= -0.5);
}

// The least and greatest finite values of one dimension of a vector, for
// the choice of its scale. Values that are not finite are left to the
// writer, which refuses them.
struct value_range {
  double low = HUGE_VAL;
  double high = -HUGE_VAL;

  void add(double value) noexcept {
    if (!std::isfinite(value)) return;
    if (value < low) low = value;
    if (value > high) high = value;
  }
};

// The scales a writer chooses, largest first: six decimal places where the
// values allow, fewer where they would not fit 32 bits.
constexpr double default_scales[] = {1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1};

// The largest default scale at which every value of `range` fits a signed
// 32-bit integer (1e6 when it holds none), or 0 when none does.
inline double largest_fitting_scale(const value_range& range) noexcept {
  if (range.low > range.high) return default_scales[0];
  for (const double scale : default_scales) {
    if (fits_units(range.low * scale) && fits_units(range.high * scale)) return scale;
  }
  return 0;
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

// At least the length of the text, from the shape alone.
std::size_t max_encoded_length(const geometry_columns& geometry) noexcept;

// Checks every value and stores the exact length of the text in `length`.
encode_status plan_encoding(const geometry_columns& geometry, std::size_t& length,
                            value_position& bad, const write_poll* poll = nullptr) noexcept;

// Checks every value as it writes the text at `out`, which must have room
// for the text (or its maximum length) and `write_slack` more bytes, and
// stores the end of the text in `end`. On an invalid value it stops and
// reports the one `plan_encoding` would; what it wrote is not a text.
encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
                             value_position& bad, const write_poll* poll = nullptr) noexcept;

// A value that cannot be written, as a message names it.
struct value_problem {
  encode_status status;
  std::size_t row;        // 0-based
  int column;             // 0-based
  const char* dimension;  // "x", "y", "z" or "m" for a point's value; nullptr for a matrix cell
  double value;
  double scale;
  bool is_missing;  // the caller's missing value, which only it can tell from other NaNs
};

// "the x of point 3 is NaN", "the value at row 2, column 3 (1e+12) times its
// scale (1000000) does not fit a signed 32-bit integer": written into
// `buffer`, NUL-terminated and cut to `size` bytes (nothing when 0).
void describe_value_problem(const value_problem& problem, char* buffer, std::size_t size) noexcept;

// What the points of a geometry must stay once rounded to their scale, so
// that the reader reads the feature they were: a line of distinct points
// keeps two, a polygon's ring three (the checking core's rule).
enum class shape_rule { none, line, ring };

enum class shape_status {
  ok,
  collapsed,   // rounding at the x and y scale merges what the rule needs apart
  degenerate,  // a ring of fewer than three distinct points before rounding
};

// The shape of a geometry whose x and y all fit their scale (as planning
// or writing it found) under `rule`.
shape_status check_rounded_shape(const geometry_columns& geometry, shape_rule rule) noexcept;

// The smallest power of ten above the x and y scale at which every x and y
// fits and rounding keeps the shape, or 0 when there is none.
double scale_keeping_shape(const geometry_columns& geometry, shape_rule rule) noexcept;

// "is a polygon whose ring rounds to fewer than three distinct points at
// scale 1000 (scale 10000 keeps it)", for the shape that check_rounded_shape
// refused: written as describe_value_problem writes.
void describe_shape_problem(shape_status status, shape_rule rule, const geometry_columns& geometry,
                            char* buffer, std::size_t size) noexcept;

// Whether every value of a column is what decoding its text gives back,
// bit for bit (so -0 is not, nor NaN): the column can be written at `scale`
// losing nothing.
bool is_exact_at_scale(const double* column, std::size_t stride, std::size_t rows,
                       double scale) noexcept;

// write_encoding one value at a time with the table-driven write_token: the
// reference that the tests and the fuzz harness compare write_encoding with.
encode_status write_encoding_reference(const geometry_columns& geometry, char* out, char*& end,
                                       value_position& bad,
                                       const write_poll* poll = nullptr) noexcept;

}  // namespace wendlepath

#endif  // WENDLEPATH_GEOMETRY_WRITER_H
