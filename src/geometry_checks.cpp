#include "geometry_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_vector.h"
#include "compressed_geometry.h"
#include "geometry_checks_detail.h"
#include "kernel.h"
#include "point_reader.h"

namespace wendlepath {

namespace {

// The strict alphabet: a byte of the table's sign class, or a byte the table
// gives a digit value ('0' is the one digit whose value is 0).
inline bool is_digit(char c) noexcept { return (byte_class(c) & digit_mask) != 0 || c == '0'; }

// Magnitude of the most negative 32-bit value; '+' tokens stay below it.
constexpr std::uint64_t magnitude_limit = 0x80000000u;

// Whether a token's magnitude fits, given its sign.
inline bool fits(char sign, std::uint64_t magnitude) noexcept {
  return magnitude < magnitude_limit || (magnitude == magnitude_limit && sign == '-');
}

// Reads the magnitude of the token whose sign is at `sign`, up to the next
// sign or `last`, and stores where it ends. Stops adding once the magnitude
// is past the limit, so any length of digits is safe.
std::uint64_t token_magnitude(const char* sign, const char* last, const char*& end) noexcept {
  std::uint64_t magnitude = 0;
  const char* p = sign + 1;
  for (; p != last && !is_sign(*p); ++p) {
    if (magnitude <= magnitude_limit) magnitude = magnitude * 32 + (byte_class(*p) & digit_mask);
  }
  end = p;
  return magnitude;
}

// The sign of token `index` (0-based) of a section whose tokens are known
// to be well formed.
const char* nth_token(const char* first, const char* last, std::size_t index) noexcept {
  const char* p = first;
  for (std::size_t seen = 0; p != last; ++p) {
    if (is_sign(*p) && seen++ == index) return p;
  }
  return last;
}

// The sign of the last token of a well-formed, non-empty section.
const char* last_token(const char* first, const char* last) noexcept {
  const char* p = last;
  while (p != first && !is_sign(p[-1])) --p;
  return p - 1;
}

}  // namespace

namespace detail {

section_scan scan_section_scalar(const char* first, const char* last) noexcept {
  section_scan out{geometry_problem::none, first, 0};
  if (first == last) return out;
  if (!is_sign(*first)) return {geometry_problem::text_before_sign, first, 0};
  const char* p = first;
  while (p != last) {
    const char* sign = p++;  // p is past a sign here
    if (p == last || is_sign(*p)) return {geometry_problem::sign_without_digits, sign, out.tokens};
    std::uint64_t magnitude = 0;
    for (; p != last && !is_sign(*p); ++p) {
      if (!is_digit(*p)) return {geometry_problem::byte_outside_alphabet, p, out.tokens};
      if (magnitude <= magnitude_limit) magnitude = magnitude * 32 + (byte_class(*p) & digit_mask);
    }
    if (!fits(*sign, magnitude)) return {geometry_problem::token_too_large, sign, out.tokens};
    ++out.tokens;
  }
  return out;
}

}  // namespace detail

#if defined(__GNUC__)

namespace {

using vectors::byte_vector;
using vectors::splat;
using vectors::sum_lanes;
using vectors::vector_width;
constexpr std::size_t block_size = 4 * vector_width;

// The vector scan finds digits by ranges, where the scalar rules ask the
// table; they must agree on every byte (the signs' range is checked where
// it is defined).
constexpr bool digit_ranges_match_table() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char entry = byte_classes.entry[c];
    const bool digit = (entry & digit_mask) != 0 || c == '0';
    const bool digit_range =
        static_cast<unsigned>(c - '0') < 10u || static_cast<unsigned>((c | 0x20) - 'a') < 22u;
    if (digit != digit_range) return false;
  }
  return true;
}
static_assert(digit_ranges_match_table(), "the vector scan's byte ranges must match the table");

struct block_masks {
  std::uint64_t signs;
  std::uint64_t outside;  // bytes outside the alphabet
};

template <bool with_sse2>
inline block_masks classify(const char* p, byte_vector& sign_lanes) noexcept {
  block_masks masks{0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const byte_vector bytes = vectors::load(p + i * vector_width);
    const byte_vector sign = vectors::sign_lanes(bytes);
    const byte_vector digit = (byte_vector)((bytes - splat('0')) < splat(10));
    const byte_vector letter = (byte_vector)(((bytes | splat(0x20)) - splat('a')) < splat(22));
    sign_lanes -= sign;
    masks.signs |= std::uint64_t{vectors::lane_bits<with_sse2>(sign)} << (16 * i);
    masks.outside |= std::uint64_t{vectors::lane_bits<with_sse2>(~(sign | digit | letter))}
                     << (16 * i);
  }
  return masks;
}

// Bit i set when bits i to i + 6 of `digits` are all set: a run of seven
// digits starts there. Runs reaching past bit 63 are not seen.
inline std::uint64_t long_run_starts(std::uint64_t digits) noexcept {
  std::uint64_t runs = digits & (digits >> 1);  // two
  runs &= runs >> 2;                            // four
  return runs & (runs >> 3);                    // seven
}

// State of the scan between blocks.
struct scan_state {
  const char* first;
  const char* last;
  const char* checked_until;    // tokens starting before this are known to fit
  std::uint64_t previous_sign;  // 1 when the byte before the block is a sign
  std::size_t digits_before;    // digits between the block and the sign before them
};

// Tokens of seven digits or more may not fit 32 bits: read them one by one.
// `starts` marks runs of seven digits that start inside the block at p;
// `long_lead` says that the digits before the block and at its start make
// seven or more.
__attribute__((noinline)) bool long_tokens_fit(scan_state& state, const char* p,
                                               std::uint64_t starts, bool long_lead) noexcept {
  const char* end = nullptr;
  if (long_lead) {
    const char* sign = p - state.digits_before - 1;
    if (sign >= state.checked_until) {
      if (!fits(*sign, token_magnitude(sign, state.last, end))) return false;
      state.checked_until = end;
    }
  }
  while (starts != 0) {
    const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(starts));
    starts &= starts - 1;
    if (i == 0) continue;  // the run at the block's start, handled above
    const char* sign = p + i - 1;
    if (sign < state.checked_until || !is_sign(*sign)) continue;
    if (!fits(*sign, token_magnitude(sign, state.last, end))) return false;
    state.checked_until = end;
  }
  return true;
}

// One block of 64 bytes at `p`, classified into `masks` (from the text, or
// from a padded copy of it): false when it holds a byte outside the
// alphabet, a sign after a sign or a token that does not fit. `real` masks
// the bytes of text.
__attribute__((always_inline)) inline bool scan_block(scan_state& state, block_masks masks,
                                                      const char* p, std::uint64_t real) noexcept {
  const std::uint64_t signs = masks.signs & real;
  if ((masks.outside & real) | (signs & ((signs << 1) | state.previous_sign))) return false;
  const std::uint64_t digits = ~signs & real;
  const std::uint64_t starts = long_run_starts(digits);
  const std::uint64_t stops = signs | ~real;
  const std::size_t lead = stops == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(stops));
  const bool long_lead = p != state.first && state.digits_before + lead >= 7;
  if ((starts != 0 || long_lead) && !long_tokens_fit(state, p, starts, long_lead)) return false;
  state.previous_sign = signs >> 63;
  state.digits_before =
      ~digits == 0 ? state.digits_before + 64 : static_cast<std::size_t>(__builtin_clzll(~digits));
  return true;
}

// 64 bytes a step. The last (at most 64) bytes are copied into a buffer
// padded with '+'; the padding is masked out.
template <bool with_sse2>
bool scan_section_blocks(const char* first, const char* last, std::size_t& tokens) noexcept {
  tokens = 0;
  if (first == last) return true;
  if (!is_sign(*first) || is_sign(last[-1])) return false;

  scan_state state{first, last, first, 0, 0};
  constexpr std::size_t blocks_per_sum = 63;  // each lane gains at most 4 a block
  const std::size_t length = static_cast<std::size_t>(last - first);
  std::size_t blocks = (length - 1) / block_size;  // leaves 1 to 64 bytes for the tail
  const char* p = first;
  while (blocks != 0) {
    const std::size_t run = blocks < blocks_per_sum ? blocks : blocks_per_sum;
    byte_vector sign_lanes = {};
    for (std::size_t i = 0; i < run; ++i, p += block_size) {
      if (!scan_block(state, classify<with_sse2>(p, sign_lanes), p, ~std::uint64_t{0})) {
        return false;
      }
    }
    tokens += sum_lanes(sign_lanes);
    blocks -= run;
  }

  const std::size_t rest = static_cast<std::size_t>(last - p);  // 1 to 64
  char padded[block_size];
  std::memset(padded, '+', sizeof padded);
  std::memcpy(padded, p, rest);
  const std::uint64_t real = rest == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
  byte_vector sign_lanes = {};
  // Long tokens are read from the text, never from the copy.
  if (!scan_block(state, classify<with_sse2>(padded, sign_lanes), p, real)) return false;
  tokens += sum_lanes(sign_lanes) - (block_size - rest);  // less the padding's signs
  return true;
}

#if defined(WENDLEPATH_WIDE)
// The sign masks with AVX2, by the token reader's nibble tables: a byte's
// class bits are those of its low nibble and of its high nibble, with the
// sign marker in the top bit, so that the signs are the byte mask of the
// classes. Bytes of class 0, outside the alphabet, are gathered in
// `outside`, tested once a section.
WENDLEPATH_WIDE_TARGET inline __m128i classes_of(__m128i bytes) noexcept {
  __m128i low_classes;
  __m128i high_classes;
  std::memcpy(&low_classes, block_detail::nibbles.low_classes, sizeof low_classes);
  std::memcpy(&high_classes, block_detail::nibbles.high_classes, sizeof high_classes);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  return _mm_and_si128(
      _mm_shuffle_epi8(low_classes, _mm_and_si128(bytes, nibble)),
      _mm_shuffle_epi8(high_classes, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
}

WENDLEPATH_WIDE_TARGET inline std::uint32_t signs_of_16(__m128i bytes, __m128i& outside) noexcept {
  const __m128i classes = classes_of(bytes);
  outside = _mm_or_si128(outside, _mm_cmpeq_epi8(classes, _mm_setzero_si128()));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(classes));
}

WENDLEPATH_WIDE_TARGET inline std::uint32_t signs_of_32(const char* p, __m256i& outside) noexcept {
  const __m256i low_classes = block_detail::broadcast_table(block_detail::nibbles.low_classes);
  const __m256i high_classes = block_detail::broadcast_table(block_detail::nibbles.high_classes);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i c;
  std::memcpy(&c, p, sizeof c);
  const __m256i classes = _mm256_and_si256(
      _mm256_shuffle_epi8(low_classes, _mm256_and_si256(c, nibble)),
      _mm256_shuffle_epi8(high_classes, _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble)));
  outside = _mm256_or_si256(outside, _mm256_cmpeq_epi8(classes, _mm256_setzero_si256()));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(classes));
}

WENDLEPATH_WIDE_TARGET inline std::uint64_t signs_of_64(const char* p, __m256i& outside) noexcept {
  return signs_of_32(p, outside) | std::uint64_t{signs_of_32(p + 32, outside)} << 32;
}

// The sign mask of a section of 4 to 64 bytes (bit i for byte i), and
// whether a byte is outside the alphabet, from two loads of the widest
// width that fits, one at each end, which overlap: nothing outside the
// section is read, nothing is copied, and the overlap's bits agree.
WENDLEPATH_WIDE_TARGET inline std::uint64_t short_section_signs(const char* first,
                                                                std::size_t length,
                                                                bool& has_outside) noexcept {
  const char* last = first + length;
  if (length >= 32) {
    __m256i outside = _mm256_setzero_si256();
    const std::uint64_t head = signs_of_32(first, outside);
    const std::uint64_t tail = signs_of_32(last - 32, outside);
    has_outside = !_mm256_testz_si256(outside, outside);
    return head | tail << (length - 32);
  }
  __m128i outside = _mm_setzero_si128();
  std::uint64_t signs;
  if (length >= 16) {
    __m128i head;
    __m128i tail;
    std::memcpy(&head, first, sizeof head);
    std::memcpy(&tail, last - 16, sizeof tail);
    signs = signs_of_16(head, outside) | std::uint64_t{signs_of_16(tail, outside)} << (length - 16);
  } else if (length >= 8) {
    std::int64_t head;
    std::int64_t tail;
    std::memcpy(&head, first, sizeof head);
    std::memcpy(&tail, last - 8, sizeof tail);
    const std::uint32_t both = signs_of_16(_mm_set_epi64x(tail, head), outside);
    signs = (both & 0xffu) | std::uint64_t{both >> 8} << (length - 8);
  } else {
    // Lanes 8 to 15 hold '+', in the alphabet, and their signs are dropped.
    std::int32_t head;
    std::int32_t tail;
    std::memcpy(&head, first, sizeof head);
    std::memcpy(&tail, last - 4, sizeof tail);
    const std::int32_t signs_fill = 0x2b2b2b2b;
    const std::uint32_t both =
        signs_of_16(_mm_set_epi32(signs_fill, signs_fill, tail, head), outside);
    signs = (both & 0x0fu) | std::uint64_t{(both >> 4) & 0x0fu} << (length - 4);
  }
  has_outside = !_mm_testz_si128(outside, outside);
  return signs;
}

// scan_section_blocks with AVX2, leaner: a strict section has one token per
// sign, so the count is that of the signs; and a run of seven digits, which
// only a token that may not fit 32 bits has (a scale factor from 2^30 on,
// in practice never), sends the section to the exact byte-by-byte scan
// rather than being followed in every block.
WENDLEPATH_WIDE_TARGET inline bool scan_section_by_avx2(const char* first, const char* last,
                                                        std::size_t& tokens) noexcept {
  tokens = 0;
  if (first == last) return true;
  if (!is_sign(*first) || is_sign(last[-1])) return false;

  const std::size_t length = static_cast<std::size_t>(last - first);
  std::size_t signs = 0;
  std::uint64_t sign_before = 0;    // 1 when the byte before the block is a sign
  std::uint64_t digits_before = 0;  // digits between the block and the byte before them
  std::uint64_t suspect = 0;
  auto step = [&](std::uint64_t block_signs, std::uint64_t real) {
    block_signs &= real;
    const std::uint64_t digits = ~block_signs & real;
    // A run of seven digits inside the block, or across its start.
    const std::uint64_t stops = ~digits;
    const std::uint64_t lead = stops == 0 ? 64 : static_cast<std::uint64_t>(__builtin_ctzll(stops));
    suspect |= (block_signs & ((block_signs << 1) | sign_before)) | long_run_starts(digits) |
               static_cast<std::uint64_t>(digits_before + lead >= 7);
    sign_before = block_signs >> 63;
    digits_before =
        stops == 0 ? digits_before + 64 : static_cast<std::uint64_t>(__builtin_clzll(stops));
    signs += static_cast<std::size_t>(__builtin_popcountll(block_signs));
  };

  bool has_outside = false;
  if (length >= 4 && length <= block_size) {
    // Most sections, those of a few points: one step, no padded copy.
    step(short_section_signs(first, length, has_outside),
         length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1);
  } else if (length > block_size) {
    std::size_t blocks = (length - 1) / block_size;  // leaves 1 to 64 bytes for the tail
    const char* p = first;
    __m256i outside = _mm256_setzero_si256();
    for (; blocks != 0; --blocks, p += block_size) {
      step(signs_of_64(p, outside), ~std::uint64_t{0});
      if (suspect != 0) break;
    }
    if (suspect == 0) {
      // The last 64 bytes of the section, which overlap the blocks read:
      // only the bits past the last block count.
      const std::size_t rest = static_cast<std::size_t>(last - p);  // 1 to 64
      const std::uint64_t tail = signs_of_64(last - block_size, outside) >> (block_size - rest);
      step(tail, rest == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1);
    }
    has_outside = !_mm256_testz_si256(outside, outside);
  } else {
    suspect = 1;  // 1 to 3 bytes: read one at a time
  }
  if (suspect == 0 && !has_outside) {
    tokens = signs;
    return true;
  }
  const detail::section_scan exact = detail::scan_section_scalar(first, last);
  tokens = exact.tokens;
  return exact.problem == geometry_problem::none;
}
#endif

}  // namespace

bool kernels::scan_section_baseline(const char* first, const char* last,
                                    std::size_t& tokens) noexcept {
  return scan_section_blocks<scans_use_sse2()>(first, last, tokens);
}

#if defined(WENDLEPATH_WIDE)
WENDLEPATH_WIDE_TARGET bool kernels::scan_section_wide(const char* first, const char* last,
                                                       std::size_t& tokens) noexcept {
  return scan_section_by_avx2(first, last, tokens);
}
#endif

#else

bool kernels::scan_section_baseline(const char* first, const char* last,
                                    std::size_t& tokens) noexcept {
  const detail::section_scan scan = detail::scan_section_scalar(first, last);
  tokens = scan.tokens;
  return scan.problem == geometry_problem::none;
}

#endif

bool detail::scan_section_fast(const char* first, const char* last, std::size_t& tokens) noexcept {
  return active_kernel().scan_section(first, last, tokens);
}

namespace {

problem_report report_at(geometry_problem problem, const char* text, const char* where) noexcept {
  return {problem, static_cast<std::size_t>(where - text)};
}

// A section that holds a scale factor and then tokens: stores the number of
// tokens, or the section's first problem and false. Inlined, as its callers
// are: for the texts of a few points that most vectors hold, the calls cost
// as much as the scan.
[[gnu::always_inline]] inline bool check_section(const char* text, const char* first,
                                                 const char* last, std::size_t& tokens,
                                                 problem_report& report) noexcept {
  if (first == last) {
    report = report_at(geometry_problem::missing_scale, text, first);
    return false;
  }
  if (!active_kernel().scan_section(first, last, tokens)) {
    const detail::section_scan scan = detail::scan_section_scalar(first, last);
    report = report_at(scan.problem, text, scan.where);
    return false;
  }
  // The scan found well-formed tokens only, so the scale is zero exactly
  // when every digit of it is '0': mostly one byte to look at.
  const char* digit = first + 1;
  while (digit != last && *digit == '0') ++digit;
  if (digit == last || is_sign(*digit)) {
    report = report_at(geometry_problem::zero_scale, text, first);
    return false;
  }
  if (*first == '-') {
    report = report_at(geometry_problem::negative_scale, text, first);
    return false;
  }
  return true;
}

// The coordinate section: a scale factor and whole pairs.
[[gnu::always_inline]] inline bool check_coordinates(const char* text, text_range section,
                                                     std::size_t& points,
                                                     problem_report& report) noexcept {
  std::size_t tokens = 0;
  if (!check_section(text, section.first, section.last, tokens, report)) return false;
  if (tokens % 2 == 0) {
    report =
        report_at(geometry_problem::unpaired_token, text, last_token(section.first, section.last));
    return false;
  }
  points = (tokens - 1) / 2;
  return true;
}

// An extra section: a scale factor and one value per point.
bool check_values(const char* text, const char* first, const char* last, std::size_t points,
                  problem_report& report) noexcept {
  std::size_t tokens = 0;
  if (!check_section(text, first, last, tokens, report)) return false;
  if (tokens - 1 < points) {
    report = report_at(geometry_problem::too_few_values, text, last);
    return false;
  }
  if (tokens - 1 > points) {
    report = report_at(geometry_problem::too_many_values, text, nth_token(first, last, points + 1));
    return false;
  }
  return true;
}

const char* next_bar(const char* first, const char* last) noexcept {
  const void* bar = std::memchr(first, '|', static_cast<std::size_t>(last - first));
  return bar ? static_cast<const char*>(bar) : last;
}

}  // namespace

problem_report check_planned(const char* first, const char* last, geometry_plan& plan) noexcept {
  const problem_report fine{geometry_problem::none, 0};
  problem_report report = fine;
  const char* bar = plan.coordinates.last;  // the first bar, or the end
  std::size_t points = 0;
  // Strict text has a token at each sign, so the scan's count is the
  // decoder's: the plan is completed here, with no count of its own.
  plan.points = 0;
  plan.is_null = false;

  if (plan.coordinates.first == first) {  // plain: no header
    if (first == bar) {
      plan.is_null = true;
    } else if (!check_coordinates(first, plan.coordinates, points, report)) {
      return report;
    }
    if (bar != last) return report_at(geometry_problem::bar_in_plain, first, bar);
    plan.points = points;
    return fine;
  }

  if (first[2] != '+') return {geometry_problem::header_separator, 2};
  if (first[4] != '+') return {geometry_problem::header_separator, 4};
  if (!check_coordinates(first, plan.coordinates, points, report)) return report;

  // Flags 1 read section 1, flags 2 the last section, flags 3 both.
  const int flags = first[5] - '0';
  const int wanted = (flags & 1) + ((flags >> 1) & 1);
  int read = 0;
  for (std::size_t section = 1; bar != last; ++section) {
    const char* section_first = bar + 1;
    bar = next_bar(section_first, last);
    const bool is_read = ((flags & 1) && section == 1) || ((flags & 2) && bar == last);
    if (!is_read) return report_at(geometry_problem::unused_section, first, section_first - 1);
    if (!check_values(first, section_first, bar, points, report)) return report;
    ++read;
  }
  if (read < wanted) return report_at(geometry_problem::missing_section, first, last);
  plan.points = points;
  return fine;
}

problem_report check_geometry(const char* first, const char* last, bool strict) noexcept {
  geometry_plan plan;
  switch (plan_layout(first, last, plan)) {
    case decode_status::ok:
      break;
    case decode_status::invalid_format:
      return {geometry_problem::invalid_format, 0};
    case decode_status::unexpected_version:
      return {geometry_problem::unexpected_version, 3};
    case decode_status::invalid_flags:
      return {geometry_problem::invalid_flags, 5};
  }
  if (!strict) return {geometry_problem::none, 0};
  return check_planned(first, last, plan);
}

problem_report check_feature(const geometry_plan& plan, feature_kind kind, bool strict) noexcept {
  if (kind == feature_kind::point && plan.points > 1) {
    return {geometry_problem::several_points, 0, plan.points};
  }
  if (kind != feature_kind::polygon || !strict || plan.points == 0) {
    return {geometry_problem::none, 0};
  }
  basic_xy_reader<scalar_token_reader> points(plan.coordinates);
  std::size_t left = plan.points;
  const bool usable = has_three_distinct_points([&](double& x, double& y) {
    if (left == 0) return false;
    --left;
    return points.next(x, y);
  });
  return {usable ? geometry_problem::none : geometry_problem::degenerate_ring, 0};
}

problem_report check_decoded_ring(const double* x, const double* y, std::size_t points) noexcept {
  std::size_t row = 0;
  const bool usable = has_three_distinct_points([&](double& x_value, double& y_value) {
    if (row == points) return false;
    x_value = x[row];
    y_value = y[row];
    ++row;
    return true;
  });
  return {usable ? geometry_problem::none : geometry_problem::degenerate_ring, 0};
}

namespace {

// What each problem is, and whether its offset is the byte in question
// ("at byte N", 1-based) or the end of what comes before ("after byte N").
struct problem_text {
  const char* what;
  bool after;
};

problem_text text_of(geometry_problem problem) noexcept {
  switch (problem) {
    case geometry_problem::none:
      break;
    case geometry_problem::invalid_format:
      return {"an extended header shorter than six bytes", false};
    case geometry_problem::unexpected_version:
      return {"a version other than 1", false};
    case geometry_problem::invalid_flags:
      return {"a flags byte outside 0 to 3", false};
    case geometry_problem::header_separator:
      return {"a header separator other than '+'", false};
    case geometry_problem::text_before_sign:
      return {"text before the first sign", false};
    case geometry_problem::byte_outside_alphabet:
      return {"a byte outside the digit alphabet", false};
    case geometry_problem::sign_without_digits:
      return {"a sign with no digits", false};
    case geometry_problem::token_too_large:
      return {"a token too large for 32 bits", false};
    case geometry_problem::missing_scale:
      return {"an empty section, with no scale factor,", true};
    case geometry_problem::zero_scale:
      return {"a zero scale factor", false};
    case geometry_problem::negative_scale:
      return {"a negative scale factor", false};
    case geometry_problem::unpaired_token:
      return {"an unpaired coordinate token", false};
    case geometry_problem::bar_in_plain:
      return {"a bar in a plain string", false};
    case geometry_problem::unused_section:
      return {"a section that the flags leave unread", false};
    case geometry_problem::missing_section:
      return {"a missing extra section", true};
    case geometry_problem::too_few_values:
      return {"fewer values than points in the section ending", true};
    case geometry_problem::too_many_values:
      return {"a value beyond the last point", false};
    case geometry_problem::several_points:
      return {"A point geometry has at most one point", false};
    case geometry_problem::degenerate_ring:
      return {"a polygon ring with fewer than three distinct points", false};
  }
  return {nullptr, false};
}

}  // namespace

void describe_problem(problem_report report, char* buffer, std::size_t size) noexcept {
  if (size == 0) return;
  const problem_text text = text_of(report.problem);
  if (text.what == nullptr) {
    std::snprintf(buffer, size, "no problem");
  } else if (report.problem == geometry_problem::several_points) {
    std::snprintf(buffer, size, "%s, this string has %zu", text.what, report.count);
  } else if (report.problem == geometry_problem::degenerate_ring) {
    std::snprintf(buffer, size, "%s", text.what);
  } else if (text.after) {
    std::snprintf(buffer, size, "%s after byte %zu", text.what, report.offset);
  } else {
    std::snprintf(buffer, size, "%s at byte %zu", text.what, report.offset + 1);
  }
}

void describe_error(problem_report report, char* buffer, std::size_t size) noexcept {
  if (size == 0) return;
  switch (report.problem) {
    case geometry_problem::invalid_format:
      std::snprintf(buffer, size, "%s", status_message(decode_status::invalid_format));
      return;
    case geometry_problem::unexpected_version:
      std::snprintf(buffer, size, "%s", status_message(decode_status::unexpected_version));
      return;
    case geometry_problem::invalid_flags:
      std::snprintf(buffer, size, "%s", status_message(decode_status::invalid_flags));
      return;
    case geometry_problem::several_points:
    case geometry_problem::degenerate_ring:
      describe_problem(report, buffer, size);
      return;
    default:
      break;
  }
  const int prefix = std::snprintf(buffer, size, "Compressed geometry: ");
  if (prefix > 0 && static_cast<std::size_t>(prefix) < size) {
    describe_problem(report, buffer + prefix, size - static_cast<std::size_t>(prefix));
  }
}

}  // namespace wendlepath
