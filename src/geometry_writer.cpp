#include "geometry_writer.h"

#include <cmath>
#include <cstdio>

#include "geometry_checks.h"
#include "kernel.h"

#if defined(WENDLEPATH_SSE2)
#include <emmintrin.h>
#endif
#if defined(WENDLEPATH_WIDE)
#include <immintrin.h>
#endif

namespace wendlepath {

namespace {

int column_count(const geometry_columns& geometry) noexcept { return 2 + geometry.extra_columns; }

encode_status refuse(double value, std::size_t row, int column, value_position& bad) noexcept {
  bad = value_position{row, column};
  return std::isfinite(value) ? encode_status::out_of_range : encode_status::not_finite;
}

}  // namespace

// The writer meets x and y row by row; planning goes column by column, and
// its first invalid value is the one reported.
encode_status first_invalid(const geometry_columns& geometry, value_position& bad) noexcept {
  std::size_t length = 0;
  return plan_encoding(geometry, length, bad);
}

std::size_t max_encoded_length(const geometry_columns& geometry) noexcept {
  // A token has at most 8 bytes; a section opens with a bar and a scale.
  const auto columns = static_cast<std::size_t>(column_count(geometry));
  return extended_header_length + columns * (8 * geometry.rows + 9);
}

encode_status plan_encoding(const geometry_columns& geometry, std::size_t& length,
                            value_position& bad, const write_poll* poll) noexcept {
  std::size_t total = (geometry.extra_columns > 0 ? extended_header_length : 0) +
                      token_length(static_cast<std::uint32_t>(geometry.scale[0]));
  for (int column = 0; column < column_count(geometry); ++column) {
    const double scale = geometry.scale[column];
    if (column >= 2) total += 1 + token_length(static_cast<std::uint32_t>(scale));
    const double* value = geometry.column[column];
    std::uint32_t previous = 0;
    for (std::size_t row = 0; row < geometry.rows; ++row, value += geometry.stride) {
      const double scaled = *value * scale;
      if (!fits_units(scaled)) return refuse(*value, row, column, bad);
      const std::uint32_t units = round_units(scaled);
      total += token_length(units - previous);
      previous = units;
      if (poll_stops(poll, row)) return encode_status::stopped;
    }
  }
  length = total;
  return encode_status::ok;
}

namespace {

// The extended header, for a geometry with extra columns; nothing for the
// plain format. Returns the end of what it wrote.
char* write_header(const geometry_columns& geometry, char* out) noexcept {
  if (geometry.extra_columns == 0) return out;
  const char header[extended_header_length] = {'+', '0', '+',
                                               '1', '+', static_cast<char>('0' + geometry.flags)};
  std::memcpy(out, header, sizeof header);
  return out + sizeof header;
}

}  // namespace

encode_status write_encoding_reference(const geometry_columns& geometry, char* out, char*& end,
                                       value_position& bad, const write_poll* poll) noexcept {
  out = write_header(geometry, out);
  const double scale = geometry.scale[0];
  out = write_token(static_cast<std::uint32_t>(scale), out);

  // x and y steps alternate in the first section.
  const double* x = geometry.column[0];
  const double* y = geometry.column[1];
  std::uint32_t previous_x = 0;
  std::uint32_t previous_y = 0;
  for (std::size_t row = 0; row < geometry.rows; ++row) {
    const double scaled_x = *x * scale;
    const double scaled_y = *y * scale;
    if (!fits_units(scaled_x) || !fits_units(scaled_y)) return first_invalid(geometry, bad);
    const std::uint32_t units_x = round_units(scaled_x);
    const std::uint32_t units_y = round_units(scaled_y);
    out = write_token(units_x - previous_x, out);
    out = write_token(units_y - previous_y, out);
    previous_x = units_x;
    previous_y = units_y;
    x += geometry.stride;
    y += geometry.stride;
    if (poll_stops(poll, row)) return encode_status::stopped;
  }

  for (int column = 2; column < column_count(geometry); ++column) {
    const double value_scale = geometry.scale[column];
    *out++ = '|';
    out = write_token(static_cast<std::uint32_t>(value_scale), out);
    const double* value = geometry.column[column];
    std::uint32_t previous = 0;
    for (std::size_t row = 0; row < geometry.rows; ++row, value += geometry.stride) {
      const double scaled = *value * value_scale;
      if (!fits_units(scaled)) return first_invalid(geometry, bad);
      const std::uint32_t units = round_units(scaled);
      out = write_token(units - previous, out);
      previous = units;
      if (poll_stops(poll, row)) return encode_status::stopped;
    }
  }
  end = out;
  return encode_status::ok;
}

#if defined(WENDLEPATH_SPREAD_TOKENS)

namespace {

// Values are rounded a block at a time, ahead of their tokens, so that the
// rounding and the range check run several values per step.
constexpr std::size_t block_rows = 256;

#if defined(WENDLEPATH_SSE2)
// Rounding two values at a time, remembering whether all fit.
struct pair_rounder {
  __m128d factor;
  __m128d in_range;

  explicit pair_rounder(double scale) noexcept
      : factor(_mm_set1_pd(scale)), in_range(_mm_castsi128_pd(_mm_set1_epi32(-1))) {}

  bool all_fit() const noexcept { return _mm_movemask_pd(in_range) == 3; }

  // The units of two values, in the low half, as round_units makes them:
  // truncated toward zero (0x80000000 where out of range, which in_range
  // remembers), then one up or down by the exact fraction.
  __m128i round(__m128d values) noexcept {
    const __m128d scaled = _mm_mul_pd(values, factor);
    in_range = _mm_and_pd(in_range, _mm_and_pd(_mm_cmpgt_pd(scaled, _mm_set1_pd(-2147483648.5)),
                                               _mm_cmplt_pd(scaled, _mm_set1_pd(2147483647.5))));
    const __m128i whole = _mm_cvttpd_epi32(scaled);
    const __m128d fraction = _mm_sub_pd(scaled, _mm_cvtepi32_pd(whole));
    // -1 in the low half of each 64-bit lane where true, moved to lanes 0, 1.
    const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5))),
                                         _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i down = _mm_shuffle_epi32(
        _mm_castpd_si128(_mm_cmple_pd(fraction, _mm_set1_pd(-0.5))), _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
  }
};
#endif

#if defined(WENDLEPATH_SSE2) && defined(__x86_64__)
#define WENDLEPATH_TOKEN_PAIRS 1
// One token of a pair: `word` holds its digits as characters, digit k in
// byte k; `zero` has bit k set where digit k is 0 (bit 0 clear, as a
// magnitude of 0 still has its one digit).
inline char* place_token(std::uint64_t word, unsigned zero, unsigned negative, char* out) noexcept {
  const int lead = __builtin_clz(~zero << 24);  // 1 to 7 zero digits on top
  word = __builtin_bswap64(word) >> (8 * (lead - 1));
  word = (word & ~std::uint64_t{0xff}) | static_cast<unsigned char>('+' + 2 * negative);
  std::memcpy(out, &word, sizeof word);
  return out + 9 - lead;
}

// The tokens of the two steps in the low half of `steps` (x, then y), as
// write_token_spread makes them, both spread and turned into characters at
// once.
inline char* write_token_pair(__m128i steps, char* out) noexcept {
  const __m128i negative = _mm_srai_epi32(steps, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(steps, negative), negative);
  __m128i digits = _mm_unpacklo_epi32(magnitude, _mm_setzero_si128());
  digits = _mm_or_si128(_mm_and_si128(digits, _mm_set1_epi64x(0xfffff)),
                        _mm_slli_epi64(_mm_and_si128(digits, _mm_set1_epi64x(0xfff00000)), 12));
  digits =
      _mm_or_si128(_mm_and_si128(digits, _mm_set1_epi64x(0x000003ff000003ff)),
                   _mm_slli_epi64(_mm_and_si128(digits, _mm_set1_epi64x(0x000ffc00000ffc00)), 6));
  digits =
      _mm_or_si128(_mm_and_si128(digits, _mm_set1_epi64x(0x001f001f001f001f)),
                   _mm_slli_epi64(_mm_and_si128(digits, _mm_set1_epi64x(0x03e003e003e003e0)), 3));
  const auto zero = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128())) & 0xfefe);
  const auto signs = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(steps)));
  const __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(digits, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  const __m128i characters = _mm_add_epi8(_mm_add_epi8(digits, _mm_set1_epi8('0')), letters);
  const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(characters));
  const auto second =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(characters, characters)));
  out = place_token(first, zero & 0xff, signs & 1, out);
  return place_token(second, zero >> 8, (signs >> 1) & 1, out);
}
#endif

#if defined(WENDLEPATH_TOKEN_PAIRS) && defined(WENDLEPATH_WIDE)
#define WENDLEPATH_WIDE_TOKENS 1
// The tokens of four steps, as write_token_pair makes two, on AVX2.
WENDLEPATH_WIDE_TARGET inline char* write_tokens_wide(__m128i steps, char* out) noexcept {
  const __m128i negative = _mm_srai_epi32(steps, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(steps, negative), negative);
  __m256i digits = _mm256_cvtepu32_epi64(magnitude);
  digits = _mm256_or_si256(
      _mm256_and_si256(digits, _mm256_set1_epi64x(0xfffff)),
      _mm256_slli_epi64(_mm256_and_si256(digits, _mm256_set1_epi64x(0xfff00000)), 12));
  digits = _mm256_or_si256(
      _mm256_and_si256(digits, _mm256_set1_epi64x(0x000003ff000003ff)),
      _mm256_slli_epi64(_mm256_and_si256(digits, _mm256_set1_epi64x(0x000ffc00000ffc00)), 6));
  digits = _mm256_or_si256(
      _mm256_and_si256(digits, _mm256_set1_epi64x(0x001f001f001f001f)),
      _mm256_slli_epi64(_mm256_and_si256(digits, _mm256_set1_epi64x(0x03e003e003e003e0)), 3));
  const auto zero = static_cast<unsigned>(
                        _mm256_movemask_epi8(_mm256_cmpeq_epi8(digits, _mm256_setzero_si256()))) &
                    0xfefefefeu;
  const auto signs = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(steps)));
  const __m256i letters = _mm256_and_si256(_mm256_cmpgt_epi8(digits, _mm256_set1_epi8(9)),
                                           _mm256_set1_epi8('a' - '0' - 10));
  const __m256i characters =
      _mm256_add_epi8(_mm256_add_epi8(digits, _mm256_set1_epi8('0')), letters);
  alignas(32) std::uint64_t words[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), characters);
  for (int k = 0; k < 4; ++k) {
    out = place_token(words[k], (zero >> (8 * k)) & 0xffu, (signs >> k) & 1u, out);
  }
  return out;
}

// The x and y tokens of `rows` points, two points at a time; the units of
// point k are units_x[k * step] and units_y[k * step], and step 2 means
// they alternate (units_y == units_x + 1).
WENDLEPATH_WIDE_TARGET char* write_xy_wide(const std::uint32_t* units_x,
                                           const std::uint32_t* units_y, std::size_t step,
                                           std::size_t rows, std::uint32_t& previous_x,
                                           std::uint32_t& previous_y, char* out) noexcept {
  __m128i previous = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(previous_x)),
                                        _mm_cvtsi32_si128(static_cast<int>(previous_y)));
  std::size_t row = 0;
  for (; row + 2 <= rows; row += 2) {
    const __m128i current =
        step == 2
            ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(units_x + 2 * row))
            : _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(units_x + row)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units_y + row)));
    out = write_tokens_wide(_mm_sub_epi32(current, _mm_unpacklo_epi64(previous, current)), out);
    previous = _mm_unpackhi_epi64(current, current);
  }
  previous_x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(previous));
  previous_y = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(previous, 4)));
  for (; row < rows; ++row) {
    out = write_token_spread(units_x[row * step] - previous_x, out);
    out = write_token_spread(units_y[row * step] - previous_y, out);
    previous_x = units_x[row * step];
    previous_y = units_y[row * step];
  }
  return out;
}

// The tokens of `rows` values of one column, four at a time.
WENDLEPATH_WIDE_TARGET char* write_column_wide(const std::uint32_t* units, std::size_t rows,
                                               std::uint32_t& previous, char* out) noexcept {
  std::size_t row = 0;
  for (; row + 4 <= rows; row += 4) {
    const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + row));
    // The value before each: `previous`, then the first three.
    const __m128i before = _mm_alignr_epi8(current, _mm_set1_epi32(static_cast<int>(previous)), 12);
    out = write_tokens_wide(_mm_sub_epi32(current, before), out);
    previous = units[row + 3];
  }
  for (; row < rows; ++row) {
    out = write_token_spread(units[row] - previous, out);
    previous = units[row];
  }
  return out;
}
#endif

#if defined(WENDLEPATH_WIDE)
// As pair_rounder, four values at a time: the units of the first `done`
// (all but the last 0 to 3) of `count` values, and whether they all fit.
WENDLEPATH_WIDE_TARGET bool round_values_wide(const double* value, std::size_t count, double scale,
                                              std::uint32_t* units, std::size_t& done) noexcept {
  const __m256d factor = _mm256_set1_pd(scale);
  const __m256d low = _mm256_set1_pd(-2147483648.5);
  const __m256d high = _mm256_set1_pd(2147483647.5);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d minus_half = _mm256_set1_pd(-0.5);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  __m256d in_range = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d scaled = _mm256_mul_pd(_mm256_loadu_pd(value + i), factor);
    in_range = _mm256_and_pd(in_range, _mm256_and_pd(_mm256_cmp_pd(scaled, low, _CMP_GT_OQ),
                                                     _mm256_cmp_pd(scaled, high, _CMP_LT_OQ)));
    const __m128i whole = _mm256_cvttpd_epi32(scaled);
    const __m256d fraction = _mm256_sub_pd(scaled, _mm256_cvtepi32_pd(whole));
    const __m256i adjust =
        _mm256_sub_epi64(_mm256_castpd_si256(_mm256_cmp_pd(fraction, minus_half, _CMP_LE_OQ)),
                         _mm256_castpd_si256(_mm256_cmp_pd(fraction, half, _CMP_GE_OQ)));
    const __m128i adjust32 =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(adjust, low_halves));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_add_epi32(whole, adjust32));
  }
  done = i;
  return _mm256_movemask_pd(in_range) == 15;
}
#endif

// The units of `count` values `stride` apart, into `units`; false if any
// does not fit (including NaN), in which case `units` holds garbage.
// `wide`: on AVX2, as the kernel in use says (kernel.h).
template <bool with_sse2>
bool round_block(const double* value, std::size_t stride, std::size_t count, double scale,
                 std::uint32_t* units, bool wide) noexcept {
  std::size_t i = 0;
  bool fits = true;
#if defined(WENDLEPATH_WIDE)
  if (with_sse2 && stride == 1 && wide) fits = round_values_wide(value, count, scale, units, i);
#else
  (void)wide;
#endif
#if defined(WENDLEPATH_SSE2)
  if (with_sse2 && stride == 1 && i == 0) {
    pair_rounder rounder(scale);
    for (; i + 2 <= count; i += 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(units + i),
                       rounder.round(_mm_loadu_pd(value + i)));
    }
    fits = rounder.all_fit();
  }
#endif
  for (; i < count; ++i) {
    const double scaled = value[i * stride] * scale;
    if (!fits_units(scaled)) return false;
    units[i] = round_units(scaled);
  }
  return fits;
}

// The units of `rows` pairs of neighbouring values, the pairs `stride`
// apart (x and y of points stored one after another), into `units` in
// their order; false as round_block.
template <bool with_sse2>
bool round_pairs(const double* value, std::size_t stride, std::size_t rows, double scale,
                 std::uint32_t* units) noexcept {
#if defined(WENDLEPATH_SSE2)
  if constexpr (with_sse2) {
    pair_rounder rounder(scale);
    for (std::size_t row = 0; row < rows; ++row) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(units + 2 * row),
                       rounder.round(_mm_loadu_pd(value + row * stride)));
    }
    return rounder.all_fit();
  }
#endif
  for (std::size_t row = 0; row < rows; ++row) {
    if (!round_block<false>(value + row * stride, 1, 2, scale, units + 2 * row, false)) {
      return false;
    }
  }
  return true;
}

// Row by row like the reference, a block of rounded values at a time; with
// SSE2, two values at a time where it can.
template <bool with_sse2>
encode_status write_encoding_blocks(const geometry_columns& geometry, char* out, char*& end,
                                    value_position& bad, const write_poll* poll,
                                    bool wide) noexcept {
  out = write_header(geometry, out);
  const double scale = geometry.scale[0];
  out = write_token_spread(static_cast<std::uint32_t>(scale), out);

  std::uint32_t units[2 * block_rows];
  const std::size_t stride = geometry.stride;
  const double* x = geometry.column[0];
  const double* y = geometry.column[1];
  // x and y side by side in each point are rounded together, already in
  // the order of their tokens.
  const bool pairs = stride >= 2 && y == x + 1;
  std::uint32_t previous_x = 0;
  std::uint32_t previous_y = 0;
  for (std::size_t first = 0; first < geometry.rows; first += block_rows) {
    // Blocks divide poll_rows: the block before a poll's row ends there.
    if (first > 0 && poll_stops(poll, first - 1)) return encode_status::stopped;
    const std::size_t rows =
        geometry.rows - first < block_rows ? geometry.rows - first : block_rows;
    std::size_t step = 2;
    const std::uint32_t* units_x = units;
    const std::uint32_t* units_y = units + 1;
    if (pairs) {
      if (!round_pairs<with_sse2>(x + first * stride, stride, rows, scale, units)) {
        return first_invalid(geometry, bad);
      }
    } else {
      if (!round_block<with_sse2>(x + first * stride, stride, rows, scale, units, wide) ||
          !round_block<with_sse2>(y + first * stride, stride, rows, scale, units + block_rows,
                                  wide)) {
        return first_invalid(geometry, bad);
      }
      step = 1;
      units_y = units + block_rows;
    }
#if defined(WENDLEPATH_WIDE_TOKENS)
    if (with_sse2 && wide) {
      out = write_xy_wide(units_x, units_y, step, rows, previous_x, previous_y, out);
      continue;
    }
#endif
#if defined(WENDLEPATH_TOKEN_PAIRS)
    if constexpr (with_sse2) {
      __m128i previous = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(previous_x)),
                                            _mm_cvtsi32_si128(static_cast<int>(previous_y)));
      for (std::size_t row = 0; row < rows; ++row) {
        const __m128i current =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(units_x[row * step])),
                               _mm_cvtsi32_si128(static_cast<int>(units_y[row * step])));
        out = write_token_pair(_mm_sub_epi32(current, previous), out);
        previous = current;
      }
      previous_x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(previous));
      previous_y = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(previous, 4)));
      continue;
    }
#endif
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint32_t units_of_x = units_x[row * step];
      const std::uint32_t units_of_y = units_y[row * step];
      out = write_token_spread(units_of_x - previous_x, out);
      out = write_token_spread(units_of_y - previous_y, out);
      previous_x = units_of_x;
      previous_y = units_of_y;
    }
  }

  for (int column = 2; column < column_count(geometry); ++column) {
    const double value_scale = geometry.scale[column];
    *out++ = '|';
    out = write_token_spread(static_cast<std::uint32_t>(value_scale), out);
    const double* value = geometry.column[column];
    std::uint32_t previous = 0;
    for (std::size_t first = 0; first < geometry.rows; first += block_rows) {
      if (first > 0 && poll_stops(poll, first - 1)) return encode_status::stopped;
      const std::size_t rows =
          geometry.rows - first < block_rows ? geometry.rows - first : block_rows;
      if (!round_block<with_sse2>(value + first * stride, stride, rows, value_scale, units, wide)) {
        return first_invalid(geometry, bad);
      }
      std::size_t row = 0;
#if defined(WENDLEPATH_WIDE_TOKENS)
      if (with_sse2 && wide) {
        out = write_column_wide(units, rows, previous, out);
        row = rows;
      }
#endif
#if defined(WENDLEPATH_TOKEN_PAIRS)
      if constexpr (with_sse2) {
        // Two neighbouring values' steps as one pair.
        for (; row + 2 <= rows; row += 2) {
          const __m128i current = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + row));
          const __m128i before =
              _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(previous)), current);
          out = write_token_pair(_mm_sub_epi32(current, before), out);
          previous = units[row + 1];
        }
      }
#endif
      for (; row < rows; ++row) {
        out = write_token_spread(units[row] - previous, out);
        previous = units[row];
      }
    }
  }
  end = out;
  return encode_status::ok;
}

}  // namespace

encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
                             value_position& bad, const write_poll* poll) noexcept {
  const bool wide = active_kernel().writer_is_wide;
#if defined(WENDLEPATH_SSE2)
  if (scans_use_sse2()) return write_encoding_blocks<true>(geometry, out, end, bad, poll, wide);
#endif
  return write_encoding_blocks<false>(geometry, out, end, bad, poll, wide);
}

#else

encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
                             value_position& bad, const write_poll* poll) noexcept {
  return write_encoding_reference(geometry, out, end, bad, poll);
}

#endif

void describe_value_problem(const value_problem& problem, char* buffer, std::size_t size) noexcept {
  if (size == 0) return;
  char place[64];
  if (problem.dimension != nullptr) {
    std::snprintf(place, sizeof place, "the %s of point %zu", problem.dimension, problem.row + 1);
  } else {
    std::snprintf(place, sizeof place, "the value at row %zu, column %d", problem.row + 1,
                  problem.column + 1);
  }
  if (problem.status == encode_status::stopped) {
    std::snprintf(buffer, size, "%s was not written: the write was stopped", place);
  } else if (problem.status == encode_status::not_finite) {
    const char* what = problem.is_missing ? "NA" : std::isnan(problem.value) ? "NaN" : "infinite";
    std::snprintf(buffer, size, "%s is %s", place, what);
  } else {
    std::snprintf(buffer, size,
                  "%s (%.15g) times its scale (%.0f) does not fit a signed 32-bit integer", place,
                  problem.value, problem.scale);
  }
}

bool is_exact_at_scale(const double* column, std::size_t stride, std::size_t rows,
                       double scale) noexcept {
  for (std::size_t row = 0; row < rows; ++row) {
    const double value = column[row * stride];
    const double scaled = value * scale;
    if (!fits_units(scaled)) return false;
    // Compared as bits: -0 reads back as +0, which is not the same double.
    const double decoded = static_cast<double>(to_signed(round_units(scaled))) / scale;
    if (std::memcmp(&decoded, &value, sizeof value) != 0) return false;
  }
  return true;
}

namespace {

// x and y of each point, in order, as the units of `scale` they round to
// (`rounded`), or as given.
struct xy_points {
  const geometry_columns& geometry;
  double scale;
  bool rounded;
  std::size_t row = 0;

  bool operator()(double& x, double& y) noexcept {
    if (row == geometry.rows) return false;
    x = geometry.column[0][row * geometry.stride];
    y = geometry.column[1][row * geometry.stride];
    ++row;
    if (rounded) {
      x = to_signed(round_units(x * scale));
      y = to_signed(round_units(y * scale));
    }
    return true;
  }
};

bool has_two_distinct_points(xy_points next) noexcept {
  double first_x = 0;
  double first_y = 0;
  if (!next(first_x, first_y)) return false;
  double x = 0;
  double y = 0;
  while (next(x, y)) {
    if (x != first_x || y != first_y) return true;
  }
  return false;
}

bool keeps_shape(const geometry_columns& geometry, shape_rule rule, double scale,
                 bool rounded) noexcept {
  const xy_points points{geometry, scale, rounded};
  if (rule == shape_rule::line) return has_two_distinct_points(points);
  return has_three_distinct_points(points);
}

bool xy_fit(const geometry_columns& geometry, double scale) noexcept {
  for (std::size_t row = 0; row < geometry.rows; ++row) {
    if (!fits_units(geometry.column[0][row * geometry.stride] * scale) ||
        !fits_units(geometry.column[1][row * geometry.stride] * scale)) {
      return false;
    }
  }
  return true;
}

}  // namespace

shape_status check_rounded_shape(const geometry_columns& geometry, shape_rule rule) noexcept {
  if (rule == shape_rule::none || geometry.rows == 0) return shape_status::ok;
  const double scale = geometry.scale[0];
  if (keeps_shape(geometry, rule, scale, true)) return shape_status::ok;
  // Rounding can only merge points: a shape already lacking is the data's.
  if (keeps_shape(geometry, rule, scale, false)) return shape_status::collapsed;
  return rule == shape_rule::ring ? shape_status::degenerate : shape_status::ok;
}

double scale_keeping_shape(const geometry_columns& geometry, shape_rule rule) noexcept {
  for (double scale = 1; scale < 2147483648.0; scale *= 10) {
    if (scale <= geometry.scale[0]) continue;
    if (!xy_fit(geometry, scale)) return 0;
    if (keeps_shape(geometry, rule, scale, true)) return scale;
  }
  return 0;
}

void describe_shape_problem(shape_status status, shape_rule rule, const geometry_columns& geometry,
                            char* buffer, std::size_t size) noexcept {
  if (size == 0) return;
  if (status == shape_status::degenerate) {
    std::snprintf(buffer, size,
                  "is a polygon whose ring has fewer than three distinct points (no scale "
                  "keeps it)");
    return;
  }
  char keeping[64];
  const double scale = scale_keeping_shape(geometry, rule);
  if (scale > 0) {
    std::snprintf(keeping, sizeof keeping, "scale %.0f keeps it", scale);
  } else {
    std::snprintf(keeping, sizeof keeping, "no scale that its values fit keeps it");
  }
  const char* what = rule == shape_rule::ring
                         ? "a polygon whose ring rounds to fewer than three distinct points"
                         : "a linestring whose points all round to one point";
  std::snprintf(buffer, size, "is %s at scale %.0f (%s)", what, geometry.scale[0], keeping);
}

}  // namespace wendlepath
