#include "compressed_geometry.h"

#include <cstring>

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

std::size_t count_tokens(text_range text) noexcept {
  // Branch-free: count every sign-to-non-sign transition.
  std::size_t count = 0;
  unsigned previous_is_sign = 0;
  for (const char* p = text.first; p != text.last; ++p) {
    unsigned current_is_sign = (byte_class(*p) & sign_class) >> 5;
    count += previous_is_sign & (current_is_sign ^ 1u);
    previous_is_sign = current_is_sign;
  }
  return count;
}

namespace {

const char* find_bar(const char* first, const char* last) noexcept {
  const void* bar = std::memchr(first, '|', static_cast<std::size_t>(last - first));
  return bar ? static_cast<const char*>(bar) : last;
}

const char* find_last_bar(const char* first, const char* last) noexcept {
  for (const char* p = last; p != first;) {
    if (*--p == '|') return p;
  }
  return last;
}

}  // namespace

decode_status plan_geometry(const char* first, const char* last, geometry_plan& plan) noexcept {
  const char* first_bar = find_bar(first, last);
  const text_range header{first, first_bar};
  const std::size_t header_length = static_cast<std::size_t>(first_bar - first);
  const text_range no_section{last, last};

  plan.extra_sections[0] = no_section;
  plan.extra_sections[1] = no_section;
  plan.extra_columns = 0;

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
  }

  const std::size_t tokens = count_tokens(plan.coordinates);
  plan.is_null = tokens == 0 && plan.extra_columns == 0;
  plan.points = tokens == 0 ? 0 : (tokens - 1) / 2;
  return decode_status::ok;
}

void decode_xy(text_range coordinates, std::size_t points, double* x, double* y) noexcept {
  token_cursor tokens = split_tokens(coordinates);
  token_view token{};
  if (!tokens.next(token)) return;
  const double scale = decode_base32(token);

  std::uint32_t sum_x = 0;
  std::uint32_t sum_y = 0;
  for (std::size_t row = 0; row < points; ++row) {
    if (!tokens.next(token)) return;
    sum_x += static_cast<std::uint32_t>(decode_base32(token));
    if (!tokens.next(token)) return;
    sum_y += static_cast<std::uint32_t>(decode_base32(token));
    x[row] = to_signed(sum_x) / scale;
    y[row] = to_signed(sum_y) / scale;
  }
}

void decode_value_column(text_range section, std::size_t rows, double* column,
                         double missing) noexcept {
  token_cursor tokens = split_tokens(section);
  token_view token{};
  std::size_t row = 0;
  if (tokens.next(token)) {
    const double scale = decode_base32(token);
    std::uint32_t sum = 0;
    for (; row < rows && tokens.next(token); ++row) {
      sum += static_cast<std::uint32_t>(decode_base32(token));
      column[row] = to_signed(sum) / scale;
    }
  }
  for (; row < rows; ++row) column[row] = missing;
}

void decode_extended(const geometry_plan& plan, double* matrix, double missing) noexcept {
  const std::size_t rows = plan.points;
  decode_xy(plan.coordinates, rows, matrix, matrix + rows);
  for (int extra = 0; extra < plan.extra_columns; ++extra) {
    decode_value_column(plan.extra_sections[extra], rows, matrix + (2 + extra) * rows, missing);
  }
}

void decode_geometry(const geometry_plan& plan, double* matrix, double missing) noexcept {
  if (plan.extra_columns == 0) {
    decode_xy(plan.coordinates, plan.points, matrix, matrix + plan.points);
  } else {
    decode_extended(plan, matrix, missing);
  }
}

}  // namespace wendlepath
