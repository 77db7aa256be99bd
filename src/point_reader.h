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

// Texts that the block reader reads more slowly than the byte reader, for
// the fixed cost of its blocks: they are read a byte at a time.
template <class Tokens>
inline bool is_short_text(text_range text) noexcept {
  constexpr std::ptrdiff_t short_text = 64;
  return Tokens::reads_windows && text.last - text.first < short_text;
}

// The coordinate section: token 0 is the scale factor, then an x and a y
// delta per point. Sums wrap modulo 2^32 and are divided by the scale once.
// `Tokens` is token_reader, or scalar_token_reader to compare with it.
template <class Tokens>
class basic_xy_reader {
 public:
  explicit basic_xy_reader(text_range coordinates) noexcept
      : short_(is_short_text<Tokens>(coordinates)),
        tokens_(short_ ? text_range{coordinates.last, coordinates.last} : coordinates),
        bytes_(short_ ? coordinates : text_range{coordinates.last, coordinates.last}) {
    std::uint32_t negated = 0;
    has_scale_ = short_ ? bytes_.next(negated) : tokens_.next(negated);
    scale_ = has_scale_ ? to_signed(0u - negated) : 0.0;
  }

  // Stores up to `rows` points, as next() would, and returns how many.
  std::size_t read(std::size_t rows, double* x, double* y) noexcept {
    if (!has_scale_) return 0;
#if defined(__GNUC__)
    if constexpr (Tokens::reads_windows) {
      if (short_) {
        // On copies, which the compiler can keep in registers.
        basic_xy_reader<scalar_token_reader> bytes(*this);
        const std::size_t row = bytes.read(rows, x, y);
        bytes_ = bytes.tokens_;
        sum_x_ = bytes.sum_x_;
        sum_y_ = bytes.sum_y_;
        return row;
      }
#if defined(WENDLEPATH_SSSE3_GROUPS)
      if (block_detail::has_group_instructions()) return read_groups(rows, x, y);
#endif
      block_cursor at = tokens_.cursor();
      std::size_t row = 0;
      while (row < rows && next_from_windows(at, x[row], y[row])) ++row;
      tokens_.keep_cursor(at);
      return row;
    }
#endif
    std::size_t row = 0;
    while (row < rows && next(x[row], y[row])) ++row;
    return row;
  }

  // Stores the next point and returns true, or returns false when the
  // section has no further pair of tokens.
  bool next(double& x, double& y) noexcept {
    if (!has_scale_) return false;
#if defined(__GNUC__)
    if constexpr (Tokens::reads_windows) {
      return short_ ? next_from_bytes(bytes_, x, y) : next_from_windows(x, y);
    }
#endif
    return next_from_bytes(tokens_, x, y);
  }

 private:
  template <class>
  friend class basic_xy_reader;

  // The byte reader's part of a block reader on a short text.
  template <class Other>
  explicit basic_xy_reader(const basic_xy_reader<Other>& other) noexcept
      : short_(false),
        tokens_(other.bytes_),
        bytes_(text_range{nullptr, nullptr}),
        scale_(other.scale_),
        sum_x_(other.sum_x_),
        sum_y_(other.sum_y_),
        has_scale_(other.has_scale_) {}

  template <class Reader>
  bool next_from_bytes(Reader& tokens, double& x, double& y) noexcept {
    std::uint32_t negated_x = 0;
    std::uint32_t negated_y = 0;
    if (!tokens.next(negated_x) || !tokens.next(negated_y)) return false;
    sum_x_ -= negated_x;
    sum_y_ -= negated_y;
    divide_pair(to_signed(sum_x_), to_signed(sum_y_), scale_, x, y);
    return true;
  }

#if defined(__GNUC__)
  typedef std::uint64_t word_pair __attribute__((vector_size(16)));

  // Both tokens of a point are valued together, one in each half of a
  // vector, and both sums are divided by one instruction.
  __attribute__((always_inline)) bool next_from_windows(block_cursor& at, double& x,
                                                        double& y) noexcept {
    std::uint64_t window_x;
    std::uint64_t window_y;
    if (!tokens_.next_window(at, window_x) || !tokens_.next_window(at, window_y)) return false;
    sums_ += block_detail::window_value(word_pair{window_x, window_y});
    divide_sums(sums_, x, y);
    return true;
  }
  __attribute__((always_inline)) bool next_from_windows(double& x, double& y) noexcept {
    block_cursor at = tokens_.cursor();
    const bool read = next_from_windows(at, x, y);
    tokens_.keep_cursor(at);
    return read;
  }

#if defined(WENDLEPATH_SSSE3_GROUPS)
  // Two points at a time from a group of four tokens where the block allows
  // (see token_reader::next_group), else one point from two windows.
  WENDLEPATH_GROUP_TARGET __attribute__((noinline)) std::size_t read_groups(std::size_t rows,
                                                                            double* x,
                                                                            double* y) noexcept {
    block_cursor at = tokens_.cursor();
    const __m128d scale = _mm_set1_pd(scale_);
    // x, y, x, y sums in 32-bit lanes.
    const __m128i start = _mm_shuffle_epi32((__m128i)sums_, _MM_SHUFFLE(2, 0, 2, 0));
    __m128i sums = start;
    std::size_t row = 0;
    while (row < rows) {
      __m128i values;
      if (rows - row >= 2 && tokens_.next_group(at, values)) {
        // x0 y0 x1 y1: the second point's sums take both deltas.
        sums = _mm_add_epi32(sums, _mm_add_epi32(values, _mm_slli_si128(values, 8)));
        const __m128d first = _mm_div_pd(_mm_cvtepi32_pd(sums), scale);
        const __m128d second = _mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(sums, sums)), scale);
        sums = _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 2, 3, 2));
        _mm_storel_pd(x + row, first);
        _mm_storeh_pd(y + row, first);
        _mm_storel_pd(x + row + 1, second);
        _mm_storeh_pd(y + row + 1, second);
        row += 2;
        continue;
      }
      std::uint64_t window_x;
      std::uint64_t window_y;
      if (!tokens_.next_window(at, window_x) || !tokens_.next_window(at, window_y)) break;
      const word_pair pair = block_detail::window_value(word_pair{window_x, window_y});
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32((__m128i)pair, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128d point = _mm_div_pd(_mm_cvtepi32_pd(sums), scale);
      _mm_storel_pd(x + row, point);
      _mm_storeh_pd(y + row, point);
      ++row;
    }
    tokens_.keep_cursor(at);
    const __m128i low = _mm_unpacklo_epi32(sums, _mm_setzero_si128());  // back to 64-bit lanes
    sums_ = (word_pair)low;
    return row;
  }
#endif

  // The low halves of `sums` (the wrapped x and y sums) over the scale.
  __attribute__((always_inline)) void divide_sums(word_pair sums, double& x, double& y) noexcept {
#if defined(__SSE2__)
    const __m128i both = _mm_shuffle_epi32((__m128i)sums, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128d quotient = _mm_div_pd(_mm_cvtepi32_pd(both), _mm_set1_pd(scale_));
    _mm_storel_pd(&x, quotient);
    _mm_storeh_pd(&y, quotient);
#else
    divide_pair(to_signed(static_cast<std::uint32_t>(sums[0])),
                to_signed(static_cast<std::uint32_t>(sums[1])), scale_, x, y);
#endif
  }

  word_pair sums_ = {0, 0};
#endif
  bool short_;
  Tokens tokens_;
  scalar_token_reader bytes_;  // for short texts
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
      : short_(is_short_text<Tokens>(section)),
        tokens_(short_ ? text_range{section.last, section.last} : section),
        bytes_(short_ ? section : text_range{section.last, section.last}),
        missing_(missing) {
    std::uint32_t negated = 0;
    live_ = short_ ? bytes_.next(negated) : tokens_.next(negated);
    scale_ = live_ ? to_signed(0u - negated) : 0.0;
  }

  // Fills `rows` cells, as next() would.
  void read(std::size_t rows, double* column) noexcept {
    std::size_t row = 0;
#if defined(__GNUC__)
    if constexpr (Tokens::reads_windows) {
      if (live_ && !short_) {
#if defined(WENDLEPATH_SSSE3_GROUPS)
        if (block_detail::has_group_instructions()) {
          row = read_groups(rows, column);
        } else
#endif
        {
          row = read_pairs(rows, column);
        }
      }
    }
#endif
    for (; row < rows; ++row) column[row] = next();
  }

  double next() noexcept {
    std::uint32_t negated = 0;
    if (!live_ || !(short_ ? bytes_.next(negated) : tokens_.next(negated))) {
      live_ = false;
      return missing_;
    }
    sum_ -= negated;
    return to_signed(sum_) / scale_;
  }

 private:
#if defined(__GNUC__)
  typedef std::uint64_t word_pair __attribute__((vector_size(16)));

  // Two tokens at a time, valued together and divided by one instruction,
  // while the section lasts; returns the next row to fill.
  std::size_t read_pairs(std::size_t rows, double* column) noexcept {
    block_cursor at = tokens_.cursor();
    std::size_t row = 0;
    for (; live_ && row + 2 <= rows; row += 2) {
      std::uint64_t first;
      std::uint64_t second;
      if (!tokens_.next_window(at, first)) {
        live_ = false;
        break;
      }
      if (!tokens_.next_window(at, second)) {
        sum_ += static_cast<std::uint32_t>(block_detail::window_value(first));
        column[row++] = to_signed(sum_) / scale_;
        live_ = false;
        break;
      }
      const word_pair values = block_detail::window_value(word_pair{first, second});
      const std::uint32_t sum_first = sum_ + static_cast<std::uint32_t>(values[0]);
      sum_ = sum_first + static_cast<std::uint32_t>(values[1]);
      divide_pair(to_signed(sum_first), to_signed(sum_), scale_, column[row], column[row + 1]);
    }
    tokens_.keep_cursor(at);
    return row;
  }
#endif

#if defined(WENDLEPATH_SSSE3_GROUPS)
  // Four rows at a time from a group of four tokens where the block allows
  // (see token_reader::next_group), else one row from a window, while the
  // section lasts; returns the next row to fill.
  WENDLEPATH_GROUP_TARGET __attribute__((noinline)) std::size_t read_groups(
      std::size_t rows, double* column) noexcept {
    block_cursor at = tokens_.cursor();
    const __m128d scale = _mm_set1_pd(scale_);
    __m128i sum = _mm_set1_epi32(static_cast<int>(to_signed(sum_)));
    std::size_t row = 0;
    while (row < rows) {
      __m128i values;
      if (rows - row < 4 || !tokens_.next_group(at, values)) {
        std::uint64_t window;
        if (!tokens_.next_window(at, window)) {
          live_ = false;
          break;
        }
        sum = _mm_add_epi32(
            sum, _mm_set1_epi32(static_cast<int>(
                     to_signed(static_cast<std::uint32_t>(block_detail::window_value(window))))));
        _mm_store_sd(column + row, _mm_div_sd(_mm_cvtepi32_pd(sum), scale));
        ++row;
        continue;
      }
      // Running sums of the four deltas.
      values = _mm_add_epi32(values, _mm_slli_si128(values, 4));
      values = _mm_add_epi32(values, _mm_slli_si128(values, 8));
      sum = _mm_add_epi32(sum, values);
      _mm_storeu_pd(column + row, _mm_div_pd(_mm_cvtepi32_pd(sum), scale));
      _mm_storeu_pd(column + row + 2,
                    _mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(sum, sum)), scale));
      sum = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3));
      row += 4;
    }
    tokens_.keep_cursor(at);
    sum_ = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
    return row;
  }
#endif

  bool short_;
  Tokens tokens_;
  scalar_token_reader bytes_;  // for short texts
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
