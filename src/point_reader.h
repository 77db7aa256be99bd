// Readers of decoded values, built on the token reader: the coordinate
// section as (x, y) pairs, an extra section as one value per row, and a
// whole planned geometry point by point. The matrix filler and the wk reader
// both drive these, so the rules of scale factors, running sums and missing
// cells exist once. All state is trivially destructible: a reader may be
// abandoned at any point, as when R raises an error.

#ifndef WENDLEPATH_POINT_READER_H
#define WENDLEPATH_POINT_READER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "compressed_geometry.h"
#include "kernel.h"
#include "token_reader.h"

namespace wendlepath {

// x / scale and y / scale, as two divisions in one instruction where the
// compiler has vectors of two doubles (the results are the same bits).
inline void divide_pair(std::int32_t x, std::int32_t y, double scale, double& x_out,
                        double& y_out) noexcept {
#if defined(__GNUC__)
  typedef double double_pair __attribute__((vector_size(16)));
  const double_pair quotient =
      double_pair{static_cast<double>(x), static_cast<double>(y)} / (double_pair{} + scale);
  x_out = quotient[0];
  y_out = quotient[1];
#else
  x_out = x / scale;
  y_out = y / scale;
#endif
}

// Texts shorter than this are read a byte at a time on every kernel: below
// it, the fixed cost of the block reader's set-up and padded last block
// outweighs its speed (measured by `make -C native bench-lengths`, which
// builds with the length set to 0).
#if !defined(WENDLEPATH_SHORT_TEXT)
#define WENDLEPATH_SHORT_TEXT 96
#endif
constexpr std::ptrdiff_t short_text = WENDLEPATH_SHORT_TEXT;

// Whether a reader on `Tokens` reads `text` with the byte reader instead:
// always under the scalar kernel, and for short texts.
template <class Tokens>
inline bool uses_byte_reader(text_range text) noexcept {
  return Tokens::reads_blocks &&
         (text.last - text.first < short_text || active_kernel() == kernel::scalar);
}

#if defined(WENDLEPATH_WIDE)
namespace block_detail {

// Running sums of (x, y) deltas, four points at a time: the deltas as
// x0 y0 x1 y1 ..., the sums carried in `sums` as x in the low lane and y in
// the high lane (every 32-bit element the same), each point divided by the
// scale. Returns after the last whole group of four; the caller reads the
// rest.
WENDLEPATH_WIDE_TARGET inline std::size_t sum_points_wide(const std::uint32_t* deltas,
                                                          std::size_t points, double scale,
                                                          double* x, double* y,
                                                          std::uint32_t& sum_x,
                                                          std::uint32_t& sum_y) noexcept {
  const __m256d divisor = _mm256_set1_pd(scale);
  const __m256i by_column = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i sums =
      _mm256_setr_epi32(0, 0, 0, static_cast<int>(sum_x), 0, 0, 0, static_cast<int>(sum_y));
  std::size_t point = 0;
  for (; point + 4 <= points; point += 4) {
    __m256i step;
    std::memcpy(&step, deltas + 2 * point, sizeof step);
    step = _mm256_permutevar8x32_epi32(step, by_column);
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 8));
    sums = _mm256_add_epi32(step, _mm256_shuffle_epi32(sums, _MM_SHUFFLE(3, 3, 3, 3)));
    _mm256_storeu_pd(x + point,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), divisor));
    _mm256_storeu_pd(y + point,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), divisor));
  }
  sum_x = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 3));
  sum_y = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 7));
  return point;
}

// Running sums of one column's deltas, eight at a time, each divided by the
// scale; as sum_points_wide.
WENDLEPATH_WIDE_TARGET inline std::size_t sum_values_wide(const std::uint32_t* deltas,
                                                          std::size_t rows, double scale,
                                                          double* column,
                                                          std::uint32_t& sum) noexcept {
  const __m256d divisor = _mm256_set1_pd(scale);
  const __m256i last_of_low = _mm256_set1_epi32(3);
  const __m256i last = _mm256_set1_epi32(7);
  __m256i sums = _mm256_set1_epi32(static_cast<int>(sum));
  std::size_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    __m256i step;
    std::memcpy(&step, deltas + row, sizeof step);
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 8));
    step = _mm256_add_epi32(
        step, _mm256_blend_epi32(_mm256_setzero_si256(),
                                 _mm256_permutevar8x32_epi32(step, last_of_low), 0xf0));
    sums = _mm256_add_epi32(step, _mm256_permutevar8x32_epi32(sums, last));
    _mm256_storeu_pd(column + row,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), divisor));
    _mm256_storeu_pd(column + row + 4,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), divisor));
  }
  sum = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 7));
  return row;
}

}  // namespace block_detail
#endif

// The coordinate section: token 0 is the scale factor, then an x and a y
// delta per point. Sums wrap modulo 2^32 and are divided by the scale once.
// `Tokens` is token_reader, or scalar_token_reader to compare with it.
template <class Tokens>
class basic_xy_reader {
 public:
  explicit basic_xy_reader(text_range coordinates) noexcept
      : by_bytes_(uses_byte_reader<Tokens>(coordinates)),
        tokens_(by_bytes_ ? text_range{coordinates.last, coordinates.last} : coordinates),
        bytes_(by_bytes_ ? coordinates : text_range{coordinates.last, coordinates.last}) {
    std::uint32_t negated = 0;
    has_scale_ = by_bytes_ ? bytes_.next(negated) : tokens_.next(negated);
    scale_ = has_scale_ ? to_signed(0u - negated) : 0.0;
  }

  // Stores up to `rows` points, as next() would, and returns how many.
  std::size_t read(std::size_t rows, double* x, double* y) noexcept {
    if (!has_scale_) return 0;
    if constexpr (Tokens::reads_blocks) {
      if (!by_bytes_) return read_buffered(rows, x, y);
    }
    std::size_t row = 0;
    while (row < rows && next(x[row], y[row])) ++row;
    return row;
  }

  // Stores the next point and returns true, or returns false when the
  // section has no further pair of tokens.
  bool next(double& x, double& y) noexcept {
    if (!has_scale_) return false;
    std::uint32_t negated_x = 0;
    std::uint32_t negated_y = 0;
    if (Tokens::reads_blocks && by_bytes_) {
      if (!bytes_.next(negated_x) || !bytes_.next(negated_y)) return false;
    } else if (!tokens_.next(negated_x) || !tokens_.next(negated_y)) {
      return false;
    }
    sum_x_ -= negated_x;
    sum_y_ -= negated_y;
    divide_pair(to_signed(sum_x_), to_signed(sum_y_), scale_, x, y);
    return true;
  }

 private:
  // Every whole pair of buffered values at a time. The wide path takes
  // whole groups of four points and leaves the rest buffered for the next
  // round, unless the text or the rows end first.
  std::size_t read_buffered(std::size_t rows, double* x, double* y) noexcept {
    std::size_t row = 0;
    while (row < rows) {
      const std::size_t buffered = tokens_.buffer(8);
      if (buffered < 2) break;
      std::size_t points = buffered / 2;
      if (points > rows - row) points = rows - row;
      const std::uint32_t* deltas = tokens_.values();
#if defined(WENDLEPATH_WIDE)
      if (tokens_.wide() && points >= 4) {
        points =
            block_detail::sum_points_wide(deltas, points, scale_, x + row, y + row, sum_x_, sum_y_);
        tokens_.consume(2 * points);
        row += points;
        continue;
      }
#endif
      for (std::size_t point = 0; point < points; ++point) {
        sum_x_ += deltas[2 * point];
        sum_y_ += deltas[2 * point + 1];
        divide_pair(to_signed(sum_x_), to_signed(sum_y_), scale_, x[row + point], y[row + point]);
      }
      tokens_.consume(2 * points);
      row += points;
    }
    return row;
  }

  bool by_bytes_;
  Tokens tokens_;
  scalar_token_reader bytes_;  // for short texts and the scalar kernel
  double scale_;
  std::uint32_t sum_x_ = 0;
  std::uint32_t sum_y_ = 0;
  bool has_scale_;
};

// An extra value section: its own scale factor, then one delta per row.
// Rows past the section's last delta are `missing`.
template <class Tokens>
class basic_value_reader {
 public:
  basic_value_reader(text_range section, double missing) noexcept
      : by_bytes_(uses_byte_reader<Tokens>(section)),
        tokens_(by_bytes_ ? text_range{section.last, section.last} : section),
        bytes_(by_bytes_ ? section : text_range{section.last, section.last}),
        missing_(missing) {
    std::uint32_t negated = 0;
    live_ = by_bytes_ ? bytes_.next(negated) : tokens_.next(negated);
    scale_ = live_ ? to_signed(0u - negated) : 0.0;
  }

  // Fills `rows` cells, as next() would.
  void read(std::size_t rows, double* column) noexcept {
    std::size_t row = 0;
    if constexpr (Tokens::reads_blocks) {
      if (!by_bytes_) row = read_buffered(rows, column);
    }
    for (; row < rows; ++row) column[row] = next();
  }

  double next() noexcept {
    std::uint32_t negated = 0;
    if (!live_ ||
        !(Tokens::reads_blocks && by_bytes_ ? bytes_.next(negated) : tokens_.next(negated))) {
      live_ = false;
      return missing_;
    }
    sum_ -= negated;
    return to_signed(sum_) / scale_;
  }

 private:
  // Every buffered value at a time, while the section lasts; returns the
  // next row to fill. The wide path takes whole groups of eight values and
  // leaves the rest buffered for the next round, unless the section or the
  // rows end first.
  std::size_t read_buffered(std::size_t rows, double* column) noexcept {
    std::size_t row = 0;
    while (live_ && row < rows) {
      std::size_t count = tokens_.buffer(8);
      if (count == 0) {
        live_ = false;
        break;
      }
      if (count > rows - row) count = rows - row;
      const std::uint32_t* deltas = tokens_.values();
#if defined(WENDLEPATH_WIDE)
      if (tokens_.wide() && count >= 8) {
        count = block_detail::sum_values_wide(deltas, count, scale_, column + row, sum_);
        tokens_.consume(count);
        row += count;
        continue;
      }
#endif
      for (std::size_t done = 0; done < count; ++done) {
        sum_ += deltas[done];
        column[row + done] = to_signed(sum_) / scale_;
      }
      tokens_.consume(count);
      row += count;
    }
    return row;
  }

  bool by_bytes_;
  Tokens tokens_;
  scalar_token_reader bytes_;  // for short texts and the scalar kernel
  double scale_;
  double missing_;
  std::uint32_t sum_ = 0;
  bool live_;
};

using xy_reader = basic_xy_reader<token_reader>;
using value_reader = basic_value_reader<token_reader>;

// A planned geometry, one point at a time: x, y, then the value of each
// extra column (2 + plan.extra_columns values), for plan.points points.
class point_reader {
 public:
  point_reader(const geometry_plan& plan, double missing) noexcept
      : xy_(plan.coordinates),
        extra_{value_reader(plan.extra_sections[0], missing),
               value_reader(plan.extra_sections[1], missing)},
        extra_columns_(plan.extra_columns),
        remaining_(plan.points) {}

  // Writes the next point to `values` and returns true, or returns false
  // after the last point.
  bool next(double* values) noexcept {
    if (remaining_ == 0 || !xy_.next(values[0], values[1])) return false;
    --remaining_;
    for (int extra = 0; extra < extra_columns_; ++extra) values[2 + extra] = extra_[extra].next();
    return true;
  }

  // Reads up to `rows` further points into `columns` (x, y, then one per
  // extra column, each with room for `rows` values) and returns how many it
  // read: the bulk reads, several times quicker than `next` on long texts.
  std::size_t read(std::size_t rows, double* const* columns) noexcept {
    if (rows > remaining_) rows = remaining_;
    const std::size_t read = xy_.read(rows, columns[0], columns[1]);
    for (int extra = 0; extra < extra_columns_; ++extra)
      extra_[extra].read(read, columns[2 + extra]);
    remaining_ -= read;
    return read;
  }

 private:
  xy_reader xy_;
  value_reader extra_[2];
  int extra_columns_;
  std::size_t remaining_;
};

static_assert(std::is_trivially_destructible<point_reader>::value,
              "a reader must be safe to abandon when R raises an error");

}  // namespace wendlepath

#endif  // WENDLEPATH_POINT_READER_H
