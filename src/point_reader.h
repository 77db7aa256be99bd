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

// Whether a reader on `Tokens` reads `text` with the byte reader instead:
// the kernel in use sets from which length on the block reader is quicker.
template <class Tokens>
inline bool uses_byte_reader(text_range text) noexcept {
  return Tokens::reads_blocks && text.last - text.first < active_kernel().block_reader_from;
}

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
  // Every whole pair of buffered values at a time: whole groups of four
  // points by the block reader's sums, the rest left buffered for the next
  // round, unless the text or the rows end first.
  std::size_t read_buffered(std::size_t rows, double* x, double* y) noexcept {
    std::size_t row = 0;
    while (row < rows) {
      const std::size_t buffered = tokens_.buffer(8);
      if (buffered < 2) break;
      std::size_t points = buffered / 2;
      if (points > rows - row) points = rows - row;
      const std::uint32_t* deltas = tokens_.values();
      if (points >= 4) {
        points = Tokens::sum_points(deltas, points, scale_, x + row, y + row, sum_x_, sum_y_);
        tokens_.consume(2 * points);
        row += points;
        continue;
      }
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
  scalar_token_reader bytes_;  // for short texts, and every text under the scalar kernel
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
  // next row to fill: whole groups of eight values by the block reader's
  // sums, the rest left buffered for the next round, unless the section or
  // the rows end first.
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
      if (count >= 8) {
        count = Tokens::sum_values(deltas, count, scale_, column + row, sum_);
        tokens_.consume(count);
        row += count;
        continue;
      }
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
  scalar_token_reader bytes_;  // for short texts, and every text under the scalar kernel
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
