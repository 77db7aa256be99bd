// Decoding of compressed geometry text.
//
// This header and its implementation include no R header: they work on
// [first, last) byte ranges, allocate nothing, throw nothing and report a
// status, so the decoding rules can be tested, fuzzed and benchmarked without
// an R session. The R entry point sizes, allocates and fills around them.

#ifndef WENDLEPATH_COMPRESSED_GEOMETRY_H
#define WENDLEPATH_COMPRESSED_GEOMETRY_H

#include <cstddef>
#include <cstdint>

namespace wendlepath {

enum class decode_status {
  ok,
  invalid_format,      // extended header shorter than six characters
  unexpected_version,  // version character is not '1'
  invalid_flags,       // flags character outside '0' to '3'
};

// The error text for a failed status, or nullptr for `ok`.
const char* status_message(decode_status status) noexcept;

struct text_range {
  const char* first;
  const char* last;
};

// Byte classes: the low five bits hold a base-32 digit value (0 for bytes
// that are not digits), and `sign_class` marks '+' and '-'.
constexpr unsigned char sign_class = 0x20;
constexpr unsigned char digit_mask = 0x1f;

struct byte_class_table {
  unsigned char entry[256];
};

constexpr byte_class_table make_byte_class_table() {
  byte_class_table table{};
  for (int c = '0'; c <= '9'; ++c) table.entry[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'a'; c <= 'v'; ++c) table.entry[c] = static_cast<unsigned char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'V'; ++c) table.entry[c] = static_cast<unsigned char>(c - 'A' + 10);
  table.entry[static_cast<unsigned char>('+')] = sign_class;
  table.entry[static_cast<unsigned char>('-')] = sign_class;
  return table;
}

inline constexpr byte_class_table byte_classes = make_byte_class_table();

inline unsigned char byte_class(char c) noexcept {
  return byte_classes.entry[static_cast<unsigned char>(c)];
}

inline bool is_sign(char c) noexcept { return (byte_class(c) & sign_class) != 0; }

// Number of tokens in a text, by the kernel in use: every sign followed by
// a byte that is not a sign starts one. Text before the first sign is skipped; in a run of signs
// only the last one counts; a trailing sign starts nothing.
std::size_t count_tokens(text_range text) noexcept;

// Two's-complement reading of a wrapped 32-bit value, without relying on an
// implementation-defined narrowing conversion.
inline std::int32_t to_signed(std::uint32_t value) noexcept {
  return value < 0x80000000u ? static_cast<std::int32_t>(value)
                             : static_cast<std::int32_t>(value - 0x80000000u) + INT32_MIN;
}

// Everything needed to allocate an element's result and then fill it.
struct geometry_plan {
  text_range coordinates;
  text_range extra_sections[2];  // sources of columns 2 and 3; may be empty
  int extra_columns;             // 0, 1 or 2
  int flags;                     // the header's flags, 0 for the plain format
  bool is_null;                  // no coordinate token and no extra column
  std::size_t points;            // rows of the result
};

// Validates one element's text and works out the shape of its result.
decode_status plan_geometry(const char* first, const char* last, geometry_plan& plan) noexcept;

// The first step of plan_geometry: validates the header and finds the
// sections, leaving `is_null` and `points` unset. The checks need no more.
decode_status plan_layout(const char* first, const char* last, geometry_plan& plan) noexcept;

// The scale factors of a planned string, by dimension: x and y, z (the
// first extra section of flags 1 and 3) and m (the last section of flags 2
// and 3); 0 where the string has no such section or the section no token.
struct geometry_scales {
  std::int32_t xy;
  std::int32_t z;
  std::int32_t m;
};
geometry_scales read_scales(const geometry_plan& plan) noexcept;

// Fills `matrix`, column-major with `plan.points` rows and
// 2 + `plan.extra_columns` columns, with the decoded values. Cells that no
// token reaches receive `missing`.
void decode_geometry(const geometry_plan& plan, double* matrix, double missing) noexcept;

// The steps of decode_geometry, for the tests: the coordinate section into
// `points` rows of x and y, and an extra section into `rows` cells.
void decode_xy(text_range coordinates, std::size_t points, double* x, double* y) noexcept;
void decode_value_column(text_range section, std::size_t rows, double* column,
                         double missing) noexcept;

}  // namespace wendlepath

#endif  // WENDLEPATH_COMPRESSED_GEOMETRY_H
