#include "compressed_geometry.h"

#include <cstring>

#include "byte_vector.h"
#include "kernel.h"
#include "point_reader.h"

namespace wendlepath {

const char* status_message(decode_status status) noexcept {
  switch (status) {
    case decode_status::ok:
      return nullptr;
    case decode_status::invalid_format:
      return "Invalid compressed geometry format";
    case decode_status::unexpected_version:
      return "Compressed geometry: Unexpected version";
    case decode_status::invalid_flags:
      return "Compressed geometry: Invalid flags";
  }
  return nullptr;
}

namespace {

#if defined(__GNUC__)
// The vector scans find signs by a range of bytes; it must be the table's.
constexpr bool sign_range_matches_table() {
  for (int c = 0; c < 256; ++c) {
    const bool sign = (byte_classes.entry[c] & sign_class) != 0;
    if (sign != vectors::in_sign_range(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
static_assert(sign_range_matches_table(), "the vector scans must find the table's signs");
#endif

// The token reader tells digits from signs with one comparison.
constexpr bool classes_are_digits_or_sign() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char entry = byte_classes.entry[c];
    if (entry > digit_mask && entry != sign_class) return false;
  }
  return true;
}
static_assert(classes_are_digits_or_sign(), "a byte class is a digit value or the sign class");

}  // namespace

#if defined(__GNUC__)
namespace {

using vectors::byte_vector;
using vectors::sum_lanes;
using vectors::vector_width;
constexpr std::size_t count_step = 2 * vector_width;

// Adds 1 to a lane for each sign among the count_step bytes at p that is
// followed by a byte that is not a sign (the comparisons give 0xff, that is
// -1, so it subtracts). Reads p[count_step] too.
inline void add_token_starts(const char* p, byte_vector& lanes) noexcept {
  for (std::size_t half = 0; half < count_step; half += vector_width) {
    const byte_vector sign_here = vectors::sign_lanes(vectors::load(p + half));
    const byte_vector sign_next = vectors::sign_lanes(vectors::load(p + half + 1));
    lanes -= sign_here & ~sign_next;
  }
}

#if defined(WENDLEPATH_WIDE)
// 0xff in the lanes of the 32 bytes at p that are '+' or '-', by the test
// of vectors::sign_lanes.
WENDLEPATH_WIDE_TARGET inline __m256i sign_lanes_wide(const char* p) noexcept {
  __m256i bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_sub_epi8(bytes, _mm256_set1_epi8('+')),
                                            _mm256_set1_epi8(static_cast<char>(0xfd))),
                           _mm256_setzero_si256());
}

// The token starts of `steps` steps of 32 bytes from p, with AVX2; moves p
// past them. The same test as add_token_starts, on one 32-byte vector.
WENDLEPATH_WIDE_TARGET std::size_t count_token_starts_wide(const char*& p,
                                                           std::size_t steps) noexcept {
  constexpr std::size_t steps_per_sum = 255;  // each lane gains at most 1 a step
  const __m256i zero = _mm256_setzero_si256();
  std::size_t count = 0;
  while (steps != 0) {
    const std::size_t run = steps < steps_per_sum ? steps : steps_per_sum;
    __m256i lanes = zero;
    for (std::size_t i = 0; i < run; ++i, p += 32) {
      const __m256i sign_here = sign_lanes_wide(p);
      const __m256i sign_next = sign_lanes_wide(p + 1);
      lanes = _mm256_sub_epi8(lanes, _mm256_andnot_si256(sign_next, sign_here));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    count +=
        static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    steps -= run;
  }
  return count;
}
#endif

// The count of the scalar kernel: thirty-two bytes a step, two vectors of
// sixteen in the compiler's generic vector types (SSE2 on x86-64, NEON on
// arm64, plain words elsewhere), the one way to count that never loses to a
// byte loop. Lane counts are byte-wide, so they are summed before they can
// overflow. The last (at most 32) bytes are copied into a buffer padded
// with '+', which starts no token and ends none. The avx2 kernel's count
// takes one AVX2 vector a step, then finishes here.
std::size_t count_token_starts_from(const char* p, text_range text, std::size_t steps,
                                    std::size_t count) noexcept {
  constexpr std::size_t steps_per_sum = 127;  // each lane gains at most 2 a step
  while (steps != 0) {
    const std::size_t run = steps < steps_per_sum ? steps : steps_per_sum;
    byte_vector lanes = {};
    for (std::size_t i = 0; i < run; ++i, p += count_step) add_token_starts(p, lanes);
    count += sum_lanes(lanes);
    steps -= run;
  }

  const std::size_t rest = static_cast<std::size_t>(text.last - p);  // at most count_step
  if (rest == 0) return count;
  char padded[count_step + 1];
  std::memset(padded, '+', sizeof padded);
  std::memcpy(padded, p, rest);
  byte_vector lanes = {};
  add_token_starts(padded, lanes);
  return count + sum_lanes(lanes);
}

// Each step reads its bytes and the one after them.
std::size_t count_steps(text_range text) noexcept {
  const std::size_t length = static_cast<std::size_t>(text.last - text.first);
  return length > count_step ? (length - 1) / count_step : 0;
}

}  // namespace

std::size_t kernels::count_tokens_baseline(text_range text) noexcept {
  return count_token_starts_from(text.first, text, count_steps(text), 0);
}

#if defined(WENDLEPATH_WIDE)
std::size_t kernels::count_tokens_wide(text_range text) noexcept {
  const char* p = text.first;
  const std::size_t count = count_token_starts_wide(p, count_steps(text));
  return count_token_starts_from(p, text, 0, count);
}
#endif
#else
// One byte at a time, branch-free: every sign followed by a byte that is not
// a sign starts a token.
std::size_t kernels::count_tokens_baseline(text_range text) noexcept {
  std::size_t count = 0;
  unsigned previous_is_sign = 0;
  for (const char* p = text.first; p != text.last; ++p) {
    unsigned current_is_sign = (byte_class(*p) & sign_class) >> 5;
    count += previous_is_sign & (current_is_sign ^ 1u);
    previous_is_sign = current_is_sign;
  }
  return count;
}
#endif

std::size_t count_tokens(text_range text) noexcept { return active_kernel().count_tokens(text); }

namespace {

const char* find_bar(const char* first, const char* last) noexcept {
  const void* bar = std::memchr(first, '|', static_cast<std::size_t>(last - first));
  return bar ? static_cast<const char*>(bar) : last;
}

// Forward, one memchr per bar: a string has few bars and long sections, and
// memchr is far quicker than a byte loop over the last section.
const char* find_last_bar(const char* first, const char* last) noexcept {
  const char* found = last;
  for (const char* bar = find_bar(first, last); bar != last; bar = find_bar(bar + 1, last)) {
    found = bar;
  }
  return found;
}

}  // namespace

decode_status plan_layout(const char* first, const char* last, geometry_plan& plan) noexcept {
  const char* first_bar = find_bar(first, last);
  const text_range header{first, first_bar};
  const std::size_t header_length = static_cast<std::size_t>(first_bar - first);
  const text_range no_section{last, last};

  plan.extra_sections[0] = no_section;
  plan.extra_sections[1] = no_section;
  plan.extra_columns = 0;
  plan.flags = 0;

  const bool extended = header_length >= 2 && first[0] == '+' && first[1] == '0';
  if (!extended) {
    plan.coordinates = header;
  } else {
    if (header_length < 6) return decode_status::invalid_format;
    if (first[3] != '1') return decode_status::unexpected_version;
    // Bytes below '0' and above 0x7F are refused along with '4' and up.
    const int flags = static_cast<unsigned char>(first[5]) - '0';
    if (flags < 0 || flags > 3) return decode_status::invalid_flags;

    plan.coordinates = text_range{first + 6, first_bar};
    if (first_bar != last) {
      const char* second_section = first_bar + 1;
      const text_range section_one{second_section, find_bar(second_section, last)};
      const text_range last_section{find_last_bar(first_bar, last) + 1, last};
      // With a single bar, section one is also the last section.
      plan.extra_sections[0] = (flags & 1) ? section_one : last_section;
      plan.extra_sections[1] = last_section;
    }
    plan.extra_columns = (flags & 1) + ((flags & 2) >> 1);
    plan.flags = flags;
  }
  return decode_status::ok;
}

decode_status plan_geometry(const char* first, const char* last, geometry_plan& plan) noexcept {
  const decode_status status = plan_layout(first, last, plan);
  if (status != decode_status::ok) return status;
  const std::size_t tokens = active_kernel().count_tokens(plan.coordinates);
  plan.is_null = tokens == 0 && plan.extra_columns == 0;
  plan.points = tokens == 0 ? 0 : (tokens - 1) / 2;
  return decode_status::ok;
}

// The readers of the kernels. The wide ones give short texts to the byte
// reader, without setting up the block reader's state.
void kernels::decode_xy_by_bytes(text_range coordinates, std::size_t points, double* x,
                                 double* y) noexcept {
  basic_xy_reader<scalar_token_reader>(coordinates).read(points, x, y);
}

void kernels::decode_value_column_by_bytes(text_range section, std::size_t rows, double* column,
                                           double missing) noexcept {
  basic_value_reader<scalar_token_reader>(section, missing).read(rows, column);
}

#if defined(WENDLEPATH_WIDE)
namespace {

[[gnu::noinline]] void decode_xy_by_blocks(text_range coordinates, std::size_t points, double* x,
                                           double* y) noexcept {
  xy_reader(coordinates).read(points, x, y);
}

[[gnu::noinline]] void decode_column_by_blocks(text_range section, std::size_t rows, double* column,
                                               double missing) noexcept {
  value_reader(section, missing).read(rows, column);
}

}  // namespace

void kernels::decode_xy_wide(text_range coordinates, std::size_t points, double* x,
                             double* y) noexcept {
  if (coordinates.last - coordinates.first < short_text) {
    decode_xy_by_bytes(coordinates, points, x, y);
  } else {
    decode_xy_by_blocks(coordinates, points, x, y);
  }
}

void kernels::decode_value_column_wide(text_range section, std::size_t rows, double* column,
                                       double missing) noexcept {
  if (section.last - section.first < short_text) {
    decode_value_column_by_bytes(section, rows, column, missing);
  } else {
    decode_column_by_blocks(section, rows, column, missing);
  }
}
#endif

void decode_xy(text_range coordinates, std::size_t points, double* x, double* y) noexcept {
  active_kernel().decode_xy(coordinates, points, x, y);
}

void decode_value_column(text_range section, std::size_t rows, double* column,
                         double missing) noexcept {
  active_kernel().decode_value_column(section, rows, column, missing);
}

namespace {

void decode_extended(const geometry_plan& plan, double* matrix, double missing) noexcept {
  const kernel& reading = active_kernel();
  const std::size_t rows = plan.points;
  reading.decode_xy(plan.coordinates, rows, matrix, matrix + rows);
  for (int extra = 0; extra < plan.extra_columns; ++extra) {
    reading.decode_value_column(plan.extra_sections[extra], rows, matrix + (2 + extra) * rows,
                                missing);
  }
}

}  // namespace

void decode_geometry(const geometry_plan& plan, double* matrix, double missing) noexcept {
  if (plan.extra_columns == 0) {
    active_kernel().decode_xy(plan.coordinates, plan.points, matrix, matrix + plan.points);
  } else {
    decode_extended(plan, matrix, missing);
  }
}

namespace {

std::int32_t section_scale(text_range section) noexcept {
  scalar_token_reader tokens(section);
  std::uint32_t negated = 0;
  return tokens.next(negated) ? to_signed(0u - negated) : 0;
}

}  // namespace

geometry_scales read_scales(const geometry_plan& plan) noexcept {
  geometry_scales scales{section_scale(plan.coordinates), 0, 0};
  if (plan.flags & 1) scales.z = section_scale(plan.extra_sections[0]);
  if (plan.flags & 2) scales.m = section_scale(plan.extra_sections[plan.extra_columns - 1]);
  return scales;
}

}  // namespace wendlepath
