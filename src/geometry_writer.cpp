#include "geometry_writer.h"

#include <cmath>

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

encode_status write_encoding(const geometry_columns& geometry, char* out, char*& end,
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

}  // namespace wendlepath
