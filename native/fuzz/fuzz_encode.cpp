// libFuzzer harness for the R-free writing core.
//
// An input whose first byte is even describes a geometry: its shape, its
// scales and values made from whole units plus a fraction (or, now and
// then, any double at all). The harness works out on its own which value,
// if any, cannot be written, and otherwise checks that the text decodes to
// every value's nearest unit (std::round, which rounds halves away from
// zero) and that writing the decoded values gives the same text again;
// and that the writer's shape rules (a ring that rounding breaks, a line it
// merges into one point) agree with what the strict reading refuses.
//
// An input whose first byte is odd is a text for the decoder. When it
// decodes to a geometry with positive scales and no missing cell, writing
// that geometry must give a text that decodes to the very same doubles and
// that writing again leaves unchanged.
//
// Every geometry is also written by the value-at-a-time reference writer,
// which must give the same text; the input is checked under each kernel
// that runs here in turn, as the decoding it is compared with follows the kernel. Any difference
// aborts, and so does anything AddressSanitizer or UndefinedBehaviorSanitizer sees, such as writing
// past the room the writer was given.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test/support.h"
#include "compressed_geometry.h"
#include "geometry_checks.h"
#include "geometry_writer.h"
#include "kernel.h"

namespace {

using wendlepath::encode_status;
using wendlepath::geometry_columns;
using wendlepath::value_position;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "MISMATCH: %s (text '%s')\n", what, text.c_str());
  std::abort();
}

struct matrix {
  std::vector<double> values;  // column-major
  std::size_t rows = 0;
  int columns = 2;
};

geometry_columns columns_of(const matrix& m, const double scale[4], int flags) {
  geometry_columns geometry{};
  for (int c = 0; c < m.columns; ++c) {
    geometry.column[c] = m.values.data() + c * m.rows;
    geometry.scale[c] = scale[c];
  }
  geometry.stride = 1;
  geometry.rows = m.rows;
  geometry.extra_columns = m.columns - 2;
  geometry.flags = flags;
  return geometry;
}

// Plans and writes into a buffer of exactly the planned length and the
// slack, as the R layer's largest geometries are; both passes must agree.
encode_status encode(const geometry_columns& geometry, std::string& text, value_position& bad) {
  std::size_t length = 0;
  const encode_status planned = wendlepath::plan_encoding(geometry, length, bad);
  const std::size_t room =
      planned == encode_status::ok ? length : wendlepath::max_encoded_length(geometry);
  if (planned == encode_status::ok && length > wendlepath::max_encoded_length(geometry)) {
    fail("planned length above the maximum", "");
  }
  std::vector<char> buffer(room + wendlepath::write_slack);
  char* end = nullptr;
  value_position written_bad{};
  const encode_status written =
      wendlepath::write_encoding(geometry, buffer.data(), end, written_bad);
  if (written != planned) fail("plan and write disagree on the status", "");
  // The value-at-a-time writer must agree byte for byte.
  std::vector<char> reference(room + wendlepath::write_slack);
  char* reference_end = nullptr;
  value_position reference_bad{};
  if (wendlepath::write_encoding_reference(geometry, reference.data(), reference_end,
                                           reference_bad) != written) {
    fail("the reference writer disagrees on the status", "");
  }
  if (written == encode_status::ok &&
      std::string(reference.data(), reference_end) != std::string(buffer.data(), end)) {
    fail("the reference writer gives another text", std::string(buffer.data(), end));
  }
  if (planned != encode_status::ok) {
    if (written_bad.row != bad.row || written_bad.column != bad.column) {
      fail("plan and write report different values", "");
    }
    return planned;
  }
  text.assign(buffer.data(), end);
  if (text.size() != length) fail("written length differs from the plan", text);
  return planned;
}

// The decoder's view of a text: its matrix (missing cells NaN).
bool decode(const std::string& text, matrix& m, wendlepath::geometry_plan& plan) {
  if (wendlepath::plan_geometry(text.data(), text.data() + text.size(), plan) !=
      wendlepath::decode_status::ok) {
    return false;
  }
  m.rows = plan.points;
  m.columns = 2 + plan.extra_columns;
  m.values.assign(m.rows * m.columns, 0.0);
  if (!plan.is_null) wendlepath::decode_geometry(plan, m.values.data(), std::nan(""));
  return !plan.is_null;
}

// The first token of a section as a signed value, or 0 if it has none.
std::int32_t first_token(wendlepath::text_range section) {
  wendlepath::token_cursor cursor = wendlepath::split_tokens(section);
  wendlepath::token_view token{};
  return cursor.next(token) ? wendlepath::decode_base32(token) : 0;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Writing what `text` decodes to, with its own scales, and again.
void check_rewrite(const std::string& text, const matrix& m, const double scale[4], int flags,
                   std::string& rewritten) {
  value_position bad{};
  if (encode(columns_of(m, scale, flags), rewritten, bad) != encode_status::ok) {
    fail("decoded values cannot be written again", text);
  }
  matrix again;
  wendlepath::geometry_plan plan{};
  if (!decode(rewritten, again, plan) || again.rows != m.rows || again.columns != m.columns ||
      !same_bits(again.values, m.values)) {
    fail("the rewritten text decodes to other values", rewritten);
  }
  std::string third;
  if (encode(columns_of(again, scale, flags), third, bad) != encode_status::ok ||
      third != rewritten) {
    fail("writing a written text's values changes it", rewritten);
  }
}

void check_text(const std::string& text) {
  matrix m;
  wendlepath::geometry_plan plan{};
  if (!decode(text, m, plan)) return;
  double scale[4] = {0, 0, 0, 0};
  scale[0] = scale[1] = first_token(plan.coordinates);
  for (int extra = 0; extra < plan.extra_columns; ++extra) {
    scale[2 + extra] = first_token(plan.extra_sections[extra]);
  }
  for (int c = 0; c < m.columns; ++c) {
    if (scale[c] <= 0) return;
  }
  for (double v : m.values) {
    if (std::isnan(v)) return;
  }
  // Flags 2 has its one extra column in the last section.
  const int flags = plan.extra_columns == 2 ? 3 : (text.size() > 5 && text[5] == '2' ? 2 : 1);
  std::string rewritten;
  check_rewrite(text, m, scale, flags, rewritten);
}

// Distinct points in x and y among the rows of `m`, counted up to 3.
int distinct_points(const matrix& m) {
  std::size_t found[3] = {0, 0, 0};  // rows of the distinct points so far
  int distinct = 0;
  for (std::size_t row = 0; row < m.rows && distinct < 3; ++row) {
    bool seen = false;
    for (int k = 0; k < distinct && !seen; ++k) {
      seen = m.values[found[k]] == m.values[row] &&
             m.values[m.rows + found[k]] == m.values[m.rows + row];
    }
    if (!seen) found[distinct++] = row;
  }
  return distinct;
}

// The writer's shape rules against the reader's: a ring the writer lets
// through is one the strict reading accepts as a polygon, and one it
// refuses is one the reading refuses, for the reason it gives; a line is
// refused exactly when rounding merged its distinct points into one.
void check_shapes(const std::string& text, const matrix& given, const matrix& decoded,
                  const double scale[4], int flags, const wendlepath::geometry_plan& plan) {
  using wendlepath::shape_rule;
  using wendlepath::shape_status;
  const geometry_columns geometry = columns_of(given, scale, flags);
  const shape_status ring = wendlepath::check_rounded_shape(geometry, shape_rule::ring);
  const bool reader_accepts =
      wendlepath::check_feature(plan, wendlepath::feature_kind::polygon, true).problem ==
      wendlepath::geometry_problem::none;
  if ((ring == shape_status::ok) != reader_accepts) fail("ring rules disagree", text);
  if ((ring == shape_status::degenerate) != (given.rows > 0 && distinct_points(given) < 3)) {
    fail("a ring reported degenerate or collapsed wrongly", text);
  }
  const bool line_collapsed = distinct_points(given) >= 2 && distinct_points(decoded) < 2;
  const shape_status line = wendlepath::check_rounded_shape(geometry, shape_rule::line);
  if ((line == shape_status::collapsed) != line_collapsed || line == shape_status::degenerate) {
    fail("line rule disagrees", text);
  }
  if (line == shape_status::collapsed || ring == shape_status::collapsed) {
    const shape_rule rule = ring == shape_status::collapsed ? shape_rule::ring : shape_rule::line;
    const double keeping = wendlepath::scale_keeping_shape(geometry, rule);
    if (keeping != 0) {
      geometry_columns finer = geometry;
      finer.scale[0] = finer.scale[1] = keeping;
      if (keeping <= scale[0] || wendlepath::check_rounded_shape(finer, rule) != shape_status::ok) {
        fail("the scale said to keep the shape does not", text);
      }
    }
  }
}

// Reads the input a few bytes at a time; zeros past its end.
struct input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t take(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value = value << 8 | (size > 0 ? *data : 0u);
      if (size > 0) ++data, --size;
    }
    return value;
  }
};

void check_values(input in) {
  const unsigned shape = static_cast<unsigned>(in.take(1));
  matrix m;
  m.columns = 2 + static_cast<int>(shape % 3);
  const int flags = m.columns == 4 ? 3 : (shape & 8) ? 2 : 1;
  double scale[4];
  scale[0] = scale[1] = 1 + static_cast<double>(in.take(4) % 2147483647u);
  scale[2] = 1 + static_cast<double>(in.take(4) % 2147483647u);
  scale[3] = (shape & 16) ? scale[2] : 1 + static_cast<double>(in.take(2));
  m.rows = in.size / (5 * m.columns);
  m.values.resize(m.rows * m.columns);
  for (std::size_t i = 0; i < m.values.size(); ++i) {
    const auto units = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.take(4)));
    const unsigned fraction = static_cast<unsigned>(in.take(1));
    const double s = scale[i / m.rows];
    if (fraction == 255) {  // any double at all
      const std::uint64_t bits = static_cast<std::uint64_t>(units) << 32 | (units * 2654435761u);
      std::memcpy(&m.values[i], &bits, sizeof bits);
    } else {
      m.values[i] = (units + (static_cast<double>(fraction) - 127) / 254) / s;
    }
  }

  // The first value, column by column, that cannot be written.
  encode_status expected = encode_status::ok;
  std::size_t expected_index = 0;
  for (std::size_t i = 0; i < m.values.size() && expected == encode_status::ok; ++i) {
    const double v = m.values[i];
    const double product = v * scale[i / m.rows];
    if (!std::isfinite(v)) {
      expected = encode_status::not_finite;
    } else if (!(std::round(product) >= -2147483648.0 && std::round(product) <= 2147483647.0)) {
      expected = encode_status::out_of_range;
    }
    expected_index = i;
  }

  std::string text;
  value_position bad{};
  const encode_status status = encode(columns_of(m, scale, flags), text, bad);
  if (status != expected) fail("unexpected status", text);
  if (status != encode_status::ok) {
    if (bad.column * m.rows + bad.row != expected_index) fail("wrong value reported", "");
    return;
  }

  matrix decoded;
  wendlepath::geometry_plan plan{};
  if (!decode(text, decoded, plan) || decoded.rows != m.rows || decoded.columns != m.columns) {
    fail("written text decodes to another shape", text);
  }
  for (std::size_t i = 0; i < m.values.size(); ++i) {
    const double s = scale[i / m.rows];
    const double units = std::round(m.values[i] * s);
    if (decoded.values[i] != units / s) fail("a value decodes to another unit", text);
  }
  std::string rewritten;
  check_rewrite(text, decoded, scale, flags, rewritten);
  if (rewritten != text) fail("writing the decoded values gives another text", rewritten);
  check_shapes(text, m, decoded, scale, flags, plan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  for (int k = 0; k < wendlepath::kernel_count; ++k) {
    if (!wendlepath::use_kernel(wendlepath::kernel_at(k))) continue;
    if (data[0] & 1) {
      check_text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
      check_values(input{data + 1, size - 1});
    }
  }
  return 0;
}
