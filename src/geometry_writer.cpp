#include "geometry_writer.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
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
                            value_position& bad) noexcept {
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
    }
  }
  length = total;
  return encode_status::ok;
}

encode_status write_encoding_reference(const geometry_columns& geometry, char* out, char*& end,
                                       value_position& bad) noexcept {
  if (geometry.extra_columns > 0) {
    const char header[extended_header_length] = {'+', '0', '+',
                                                 '1', '+', static_cast<char>('0' + geometry.flags)};
    std::memcpy(out, header, sizeof header);
    out += sizeof header;
  }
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

// The units of `count` values `stride` apart, into `units`; false if any
// does not fit (including NaN), in which case `units` holds garbage.
bool round_block(const double* value, std::size_t stride, std::size_t count, double scale,
                 std::uint32_t* units) noexcept {
  std::size_t i = 0;
  bool fits = true;
#if defined(__SSE2__)
  if (stride == 1) {
    const __m128d factor = _mm_set1_pd(scale);
    const __m128d low = _mm_set1_pd(-2147483648.5);
    const __m128d high = _mm_set1_pd(2147483647.5);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d minus_half = _mm_set1_pd(-0.5);
    __m128d in_range = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (; i + 4 <= count; i += 4) {
      const __m128d a = _mm_mul_pd(_mm_loadu_pd(value + i), factor);
      const __m128d b = _mm_mul_pd(_mm_loadu_pd(value + i + 2), factor);
      in_range = _mm_and_pd(in_range, _mm_and_pd(_mm_cmpgt_pd(a, low), _mm_cmplt_pd(a, high)));
      in_range = _mm_and_pd(in_range, _mm_and_pd(_mm_cmpgt_pd(b, low), _mm_cmplt_pd(b, high)));
      // Truncated toward zero (0x80000000 where out of range, reported
      // above), then one up or down by the exact fraction, as round_units.
      const __m128i whole_a = _mm_cvttpd_epi32(a);
      const __m128i whole_b = _mm_cvttpd_epi32(b);
      const __m128d fraction_a = _mm_sub_pd(a, _mm_cvtepi32_pd(whole_a));
      const __m128d fraction_b = _mm_sub_pd(b, _mm_cvtepi32_pd(whole_b));
      // The low halves of the 64-bit masks: -1 where true.
      const __m128i up = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castpd_ps(_mm_cmpge_pd(fraction_a, half)),
                         _mm_castpd_ps(_mm_cmpge_pd(fraction_b, half)), _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i down = _mm_castps_si128(_mm_shuffle_ps(
          _mm_castpd_ps(_mm_cmple_pd(fraction_a, minus_half)),
          _mm_castpd_ps(_mm_cmple_pd(fraction_b, minus_half)), _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i whole = _mm_unpacklo_epi64(whole_a, whole_b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i),
                       _mm_add_epi32(_mm_sub_epi32(whole, up), down));
    }
    fits = _mm_movemask_pd(in_range) == 3;
  }
#endif
  for (; i < count; ++i) {
    const double scaled = value[i * stride] * scale;
    if (!fits_units(scaled)) return false;
    units[i] = round_units(scaled);
  }
  return fits;
}

}  // namespace

// Row by row like the reference, a block of rounded values at a time.
encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
                             value_position& bad) noexcept {
  if (geometry.extra_columns > 0) {
    const char header[extended_header_length] = {'+', '0', '+',
                                                 '1', '+', static_cast<char>('0' + geometry.flags)};
    std::memcpy(out, header, sizeof header);
    out += sizeof header;
  }
  const double scale = geometry.scale[0];
  out = write_token_spread(static_cast<std::uint32_t>(scale), out);

  std::uint32_t units[2 * block_rows];
  const std::size_t stride = geometry.stride;
  const double* x = geometry.column[0];
  const double* y = geometry.column[1];
  // Points stored as x, y pairs are one run of values, already in the
  // order of their tokens.
  const bool pairs = stride == 2 && y == x + 1;
  std::uint32_t previous_x = 0;
  std::uint32_t previous_y = 0;
  for (std::size_t first = 0; first < geometry.rows; first += block_rows) {
    const std::size_t rows =
        geometry.rows - first < block_rows ? geometry.rows - first : block_rows;
    std::size_t step = 2;
    const std::uint32_t* units_x = units;
    const std::uint32_t* units_y = units + 1;
    if (pairs) {
      if (!round_block(x + 2 * first, 1, 2 * rows, scale, units)) {
        return first_invalid(geometry, bad);
      }
    } else {
      if (!round_block(x + first * stride, stride, rows, scale, units) ||
          !round_block(y + first * stride, stride, rows, scale, units + block_rows)) {
        return first_invalid(geometry, bad);
      }
      step = 1;
      units_y = units + block_rows;
    }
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
      const std::size_t rows =
          geometry.rows - first < block_rows ? geometry.rows - first : block_rows;
      if (!round_block(value + first * stride, stride, rows, value_scale, units)) {
        return first_invalid(geometry, bad);
      }
      for (std::size_t row = 0; row < rows; ++row) {
        out = write_token_spread(units[row] - previous, out);
        previous = units[row];
      }
    }
  }
  end = out;
  return encode_status::ok;
}

#else

encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
                             value_position& bad) noexcept {
  return write_encoding_reference(geometry, out, end, bad);
}

#endif

}  // namespace wendlepath
