// libFuzzer harness for the R-free decoding core.
//
// Every input is one element's text, checked under each kernel that runs
// here in turn. The block token reader is compared with the byte reader
// token for token. The core's plan and filled matrix are
// compared with a reference decoder written below straight from the format's
// rules: slow and simple on purpose (sections and tokens as std::string,
// running sums in uint32_t), sharing no code with the core. Any difference
// in status, shape or a single bit of a cell aborts, and so does anything
// AddressSanitizer or UndefinedBehaviorSanitizer sees. The element checks
// are compared with a reference of the strict reading, written the same way.
//
// The input is not NUL-terminated and may hold NUL bytes: the core works on
// [first, last) and must read nothing outside it.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test/support.h"
#include "compressed_geometry.h"
#include "geometry_checks.h"
#include "geometry_checks_detail.h"
#include "kernel.h"
#include "point_reader.h"
#include "token_reader.h"

namespace {

using wendlepath::decode_status;

// Cells the text leaves without a value must hold `missing_value`; cells
// the core never writes keep `unwritten`. Both are NaNs with payloads that
// no division produces.
constexpr std::uint64_t missing_bits = 0x7ff00000000007a2u;
constexpr std::uint64_t unwritten_bits = 0x7ff0000000badbadu;

double from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t to_bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool is_nan_bits(std::uint64_t bits) {
  return (bits & 0x7ff0000000000000u) == 0x7ff0000000000000u && (bits & 0x000fffffffffffffu) != 0;
}

// Equal bit for bit, except that two NaNs made by arithmetic are equal
// whatever their payload; the two marker NaNs equal only themselves.
bool same_cell(std::uint64_t expected, std::uint64_t actual) {
  if (expected == actual) return true;
  const bool marker = expected == missing_bits || expected == unwritten_bits ||
                      actual == missing_bits || actual == unwritten_bits;
  return !marker && is_nan_bits(expected) && is_nan_bits(actual);
}

// ---- Reference decoder ---------------------------------------------------

struct reference_result {
  decode_status status = decode_status::ok;
  bool is_null = false;
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<double> cells;  // column-major
};

std::vector<std::string> reference_sections(const std::string& text) {
  std::vector<std::string> sections(1);
  for (char c : text) {
    if (c == '|') {
      sections.emplace_back();
    } else {
      sections.back() += c;
    }
  }
  return sections;
}

bool reference_is_sign(char c) { return c == '+' || c == '-'; }

// Tokens of a section: after each sign that is followed by a byte other
// than a sign, the bytes up to the next sign; '-' tokens keep a leading '-'.
std::vector<std::string> reference_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t p = 0;
  while (p < text.size() && !reference_is_sign(text[p])) ++p;
  while (p < text.size()) {
    // text[p] is a sign.
    if (p + 1 == text.size()) break;
    if (reference_is_sign(text[p + 1])) {
      ++p;
      continue;
    }
    std::string token = text[p] == '-' ? "-" : "";
    std::size_t q = p + 1;
    while (q < text.size() && !reference_is_sign(text[q])) token += text[q++];
    tokens.push_back(token);
    p = q;
  }
  return tokens;
}

std::uint32_t reference_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'v') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'V') return static_cast<std::uint32_t>(c - 'A' + 10);
  return 0;
}

std::uint32_t reference_value(const std::string& token) {
  const bool negative = !token.empty() && token[0] == '-';
  std::uint32_t value = 0;
  for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
    value = value * 32u + reference_digit(token[i]);
  }
  return negative ? 0u - value : value;
}

// A wrapped 32-bit value read as two's complement, then divided in double.
double reference_divide(std::uint32_t sum, std::uint32_t scale) {
  const std::int64_t signed_sum = sum >= 0x80000000u ? std::int64_t{sum} - 0x100000000 : sum;
  const std::int64_t signed_scale =
      scale >= 0x80000000u ? std::int64_t{scale} - 0x100000000 : scale;
  return static_cast<double>(signed_sum) / static_cast<double>(signed_scale);
}

void reference_value_column(const std::string& section, std::size_t column, reference_result& out) {
  const std::vector<std::string> tokens = reference_tokens(section);
  if (tokens.empty()) return;
  const std::uint32_t scale = reference_value(tokens[0]);
  std::uint32_t sum = 0;
  for (std::size_t j = 1; j < tokens.size() && j - 1 < out.rows; ++j) {
    sum += reference_value(tokens[j]);
    out.cells[column * out.rows + (j - 1)] = reference_divide(sum, scale);
  }
}

reference_result reference_decode(const std::string& text) {
  reference_result out;
  const std::vector<std::string> sections = reference_sections(text);
  const std::string& head = sections[0];
  const bool extended = head.size() >= 2 && head[0] == '+' && head[1] == '0';

  int flags = 0;
  std::string coordinates = head;
  if (extended) {
    if (head.size() < 6) {
      out.status = decode_status::invalid_format;
      return out;
    }
    if (head[3] != '1') {
      out.status = decode_status::unexpected_version;
      return out;
    }
    flags = static_cast<signed char>(head[5]) - '0';
    if (flags < 0 || flags > 3) {
      out.status = decode_status::invalid_flags;
      return out;
    }
    coordinates = head.substr(6);
  }

  const std::vector<std::string> tokens = reference_tokens(coordinates);
  const std::size_t extra = (flags == 3) ? 2 : (flags == 0 ? 0 : 1);
  if (tokens.empty() && extra == 0) {
    out.is_null = true;
    return out;
  }
  out.rows = tokens.empty() ? 0 : (tokens.size() - 1) / 2;
  out.columns = 2 + extra;
  out.cells.assign(out.rows * out.columns, from_bits(missing_bits));

  if (!tokens.empty()) {
    const std::uint32_t scale = reference_value(tokens[0]);
    std::uint32_t sum_x = 0;
    std::uint32_t sum_y = 0;
    for (std::size_t r = 0; r < out.rows; ++r) {
      sum_x += reference_value(tokens[2 * r + 1]);
      sum_y += reference_value(tokens[2 * r + 2]);
      out.cells[r] = reference_divide(sum_x, scale);
      out.cells[out.rows + r] = reference_divide(sum_y, scale);
    }
  }

  const std::size_t k = sections.size();
  if (k > 1) {
    if (flags & 1) {
      reference_value_column(sections[1], 2, out);
      if (flags & 2) reference_value_column(sections[k - 1], 3, out);
    } else if (flags & 2) {
      reference_value_column(sections[k - 1], 2, out);
    }
  }
  return out;
}

// ---- Comparison ----------------------------------------------------------

[[noreturn]] void mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "MISMATCH: %s for input of %zu bytes:", what, text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void check_tokens(const char* first, const char* last, const std::string& text) {
  const std::vector<std::string> expected = reference_tokens(text);
  const wendlepath::text_range range{first, last};
  if (wendlepath::count_tokens(range) != expected.size()) mismatch("token count", text);

  wendlepath::token_cursor cursor = wendlepath::split_tokens(range);
  wendlepath::token_view token{};
  std::size_t index = 0;
  while (cursor.next(token)) {
    if (index == expected.size()) mismatch("extra token", text);
    const std::string& want = expected[index];
    const std::string got = (token.negative ? "-" : "") + std::string(token.first, token.last);
    if (got != want) mismatch("token text", text);
    if (static_cast<std::uint32_t>(wendlepath::decode_base32(token)) != reference_value(want)) {
      mismatch("token value", text);
    }
    ++index;
  }
  if (index != expected.size()) mismatch("missing token", text);
}

// The block token reader against the byte reader, token for token, and the
// bulk reads on each (the whole input as one section): the block reader is
// checked on texts of every length, where the matrix filler hands short
// ones to the byte reader.
void check_block_reader(const char* first, const char* last, const std::string& text) {
  const wendlepath::text_range range{first, last};
  wendlepath::token_reader block(range);
  wendlepath::scalar_token_reader bytes(range);
  std::uint32_t from_block = 0;
  std::uint32_t from_bytes = 0;
  for (;;) {
    const bool more = block.next(from_block);
    if (more != bytes.next(from_bytes)) mismatch("block reader: token count", text);
    if (!more) break;
    if (from_block != from_bytes) mismatch("block reader: token value", text);
  }

  const std::size_t rows = wendlepath::count_tokens(range) + 1;
  std::vector<double> x(2 * rows, from_bits(unwritten_bits));
  std::vector<double> expected(x);
  const std::size_t points = wendlepath::xy_reader(range).read(rows, x.data(), x.data() + rows);
  const std::size_t expected_points =
      wendlepath::basic_xy_reader<wendlepath::scalar_token_reader>(range).read(
          rows, expected.data(), expected.data() + rows);
  if (points != expected_points) mismatch("block reader: point count", text);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (to_bits(x[i]) != to_bits(expected[i])) mismatch("block reader: coordinate", text);
  }
  std::vector<double> column(rows, from_bits(unwritten_bits));
  std::vector<double> expected_column(column);
  wendlepath::value_reader(range, from_bits(missing_bits)).read(rows, column.data());
  wendlepath::basic_value_reader<wendlepath::scalar_token_reader>(range, from_bits(missing_bits))
      .read(rows, expected_column.data());
  for (std::size_t i = 0; i < rows; ++i) {
    if (to_bits(column[i]) != to_bits(expected_column[i])) mismatch("block reader: value", text);
  }
}

void check_geometry(const char* first, const char* last, const std::string& text) {
  const reference_result expected = reference_decode(text);

  wendlepath::geometry_plan plan{};
  const decode_status status = wendlepath::plan_geometry(first, last, plan);
  if (status != expected.status) mismatch("status", text);
  if (status != decode_status::ok) return;
  if (plan.is_null != expected.is_null) mismatch("null result", text);
  if (plan.is_null) return;
  if (plan.points != expected.rows) mismatch("row count", text);
  if (2 + static_cast<std::size_t>(plan.extra_columns) != expected.columns) {
    mismatch("column count", text);
  }

  // Exactly sized, so AddressSanitizer catches a write past the end.
  const std::size_t cells = expected.rows * expected.columns;
  double* matrix = new double[cells];
  for (std::size_t i = 0; i < cells; ++i) matrix[i] = from_bits(unwritten_bits);
  wendlepath::decode_geometry(plan, matrix, from_bits(missing_bits));
  for (std::size_t i = 0; i < cells; ++i) {
    if (!same_cell(to_bits(expected.cells[i]), to_bits(matrix[i]))) {
      std::fprintf(stderr, "cell %zu: expected %016" PRIx64 ", got %016" PRIx64 "\n", i,
                   to_bits(expected.cells[i]), to_bits(matrix[i]));
      delete[] matrix;
      mismatch("cell value", text);
    }
  }
  delete[] matrix;
}

// ---- Reference of the strict reading ------------------------------------

bool reference_strict_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v') || (c >= 'A' && c <= 'V');
}

// A section that a writer produces: one or more tokens, each a sign and one
// or more digits whose value fits a signed 32-bit integer, the first (the
// scale factor) above 0. Stores the number of tokens.
bool reference_strict_section(const std::string& section, std::size_t& tokens) {
  tokens = 0;
  if (section.empty() || !reference_is_sign(section[0])) return false;
  bool scale_positive = false;
  std::size_t p = 0;
  while (p < section.size()) {
    const char sign = section[p++];
    std::string digits;
    while (p < section.size() && !reference_is_sign(section[p])) digits += section[p++];
    if (digits.empty()) return false;
    for (char c : digits) {
      if (!reference_strict_digit(c)) return false;
    }
    const std::size_t nonzero = digits.find_first_not_of('0');
    const std::string significant = nonzero == std::string::npos ? "" : digits.substr(nonzero);
    if (significant.size() > 7) return false;
    std::uint64_t magnitude = 0;
    for (char c : significant) magnitude = magnitude * 32 + reference_digit(c);
    if (magnitude > (sign == '-' ? 0x80000000u : 0x7fffffffu)) return false;
    if (tokens == 0) scale_positive = sign == '+' && magnitude != 0;
    ++tokens;
  }
  return scale_positive;
}

// True when the text has no strict problem.
bool reference_strict(const std::string& text) {
  if (reference_decode(text).status != decode_status::ok) return false;
  if (text.empty()) return true;
  const std::vector<std::string> sections = reference_sections(text);
  const std::string& head = sections[0];
  const bool extended = head.size() >= 2 && head[0] == '+' && head[1] == '0';
  std::size_t tokens = 0;
  if (!extended) {
    return sections.size() == 1 && reference_strict_section(head, tokens) && tokens % 2 == 1;
  }
  if (head[2] != '+' || head[4] != '+') return false;
  if (!reference_strict_section(head.substr(6), tokens) || tokens % 2 == 0) return false;
  const std::size_t points = (tokens - 1) / 2;
  // One section per flag bit, no more, each with a value per point.
  const int flags = head[5] - '0';
  const std::size_t extra = static_cast<std::size_t>((flags & 1) + ((flags >> 1) & 1));
  if (sections.size() != 1 + extra) return false;
  for (std::size_t k = 1; k < sections.size(); ++k) {
    if (!reference_strict_section(sections[k], tokens) || tokens - 1 != points) return false;
  }
  return true;
}

// The checks agree with the references: the lenient reading with the
// decoder's status, the strict one with the grammar above, the vector scan
// of a section with the scalar one. Messages stay within their buffer.
void check_problems(const char* first, const char* last, const std::string& text) {
  using wendlepath::geometry_problem;
  const wendlepath::problem_report lenient = wendlepath::check_geometry(first, last, false);
  const decode_status status = reference_decode(text).status;
  const geometry_problem expected_lenient =
      status == decode_status::invalid_format       ? geometry_problem::invalid_format
      : status == decode_status::unexpected_version ? geometry_problem::unexpected_version
      : status == decode_status::invalid_flags      ? geometry_problem::invalid_flags
                                                    : geometry_problem::none;
  if (lenient.problem != expected_lenient) mismatch("lenient problem", text);

  const wendlepath::problem_report strict = wendlepath::check_geometry(first, last, true);
  if ((strict.problem == geometry_problem::none) != reference_strict(text)) {
    mismatch("strict verdict", text);
  }
  if (lenient.problem != geometry_problem::none && strict.problem != lenient.problem) {
    mismatch("strict problem of a text decoding refuses", text);
  }
  if (strict.offset > text.size()) mismatch("problem offset", text);
  if (strict.problem == geometry_problem::none) {
    // Strict decoding sizes the matrix from the check's scan.
    wendlepath::geometry_plan planned{};
    wendlepath::geometry_plan checked{};
    wendlepath::plan_geometry(first, last, planned);
    wendlepath::plan_layout(first, last, checked);
    if (wendlepath::check_planned(first, last, checked).problem != geometry_problem::none ||
        checked.points != planned.points || checked.is_null != planned.is_null) {
      mismatch("plan completed by the check", text);
    }
  }

  const wendlepath::detail::section_scan scalar =
      wendlepath::detail::scan_section_scalar(first, last);
  std::size_t tokens = 0;
  const bool clean = wendlepath::detail::scan_section_fast(first, last, tokens);
  if (clean != (scalar.problem == geometry_problem::none)) mismatch("section scans", text);
  if (clean && tokens != scalar.tokens) mismatch("section scan tokens", text);

  char message[24];
  wendlepath::describe_problem(strict, message, 1 + text.size() % sizeof message);
  if (std::strlen(message) >= sizeof message) mismatch("message length", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const char* last = first + size;
  const std::string text(first, last);
  for (int k = 0; k < wendlepath::kernel_count; ++k) {
    const wendlepath::kernel& kernel = wendlepath::kernel_at(k);
    if (!wendlepath::use_kernel(kernel)) continue;
    check_tokens(first, last, text);
    // The block reader is the avx2 kernel's, run where it runs.
    if (kernel.block_reader_from != PTRDIFF_MAX) check_block_reader(first, last, text);
    check_geometry(first, last, text);
    check_problems(first, last, text);
  }
  return 0;
}
