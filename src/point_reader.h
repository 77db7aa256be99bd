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

// The coordinate section: token 0 is the scale factor, then an x and a y
// delta per point. Sums wrap modulo 2^32 and are divided by the scale once.
// `Tokens` is token_reader, or scalar_token_reader to compare with it.
template <class Tokens>
class basic_xy_reader {
 public:
  explicit basic_xy_reader(text_range coordinates) noexcept : tokens_(coordinates) {
    std::uint32_t negated = 0;
    has_scale_ = tokens_.next(negated);
    scale_ = has_scale_ ? to_signed(0u - negated) : 0.0;
  }

  // Stores the next point and returns true, or returns false when the
  // section has no further pair of tokens.
  bool next(double& x, double& y) noexcept {
    std::uint32_t negated_x = 0;
    std::uint32_t negated_y = 0;
    if (!has_scale_ || !tokens_.next(negated_x) || !tokens_.next(negated_y)) return false;
    sum_x_ -= negated_x;
    sum_y_ -= negated_y;
    divide_pair(to_signed(sum_x_), to_signed(sum_y_), scale_, x, y);
    return true;
  }

 private:
  Tokens tokens_;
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
      : tokens_(section), missing_(missing) {
    std::uint32_t negated = 0;
    live_ = tokens_.next(negated);
    scale_ = live_ ? to_signed(0u - negated) : 0.0;
  }

  double next() noexcept {
    std::uint32_t negated = 0;
    if (!live_ || !tokens_.next(negated)) {
      live_ = false;
      return missing_;
    }
    sum_ -= negated;
    return to_signed(sum_) / scale_;
  }

 private:
  Tokens tokens_;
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
