/*
 * Checks the reading of compressed geometry text from the bottom up: digits to 32-bit values,
 * sections to tokens, then whole texts to a column-major matrix or to their scales alone. The
 * local decode plans first, because the plan gives the size of the matrix the caller must provide.
 * Tables hold known cases, while the prefix and random tests look for writes outside the matrix
 * and compare the fast readers with the plain token cursor.
 */
#include "compressed_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace wendlepath {
namespace {

const double missing = std::numeric_limits<double>::quiet_NaN();

// The range points into the string and does not own it, so the string must outlive it. A temporary
// made in a call's arguments lasts until the full expression ends, which is enough below.
text_range range_of(const std::string& text) { return {text.data(), text.data() + text.size()}; }

// A token as it is written after its sign: "-1v" is the token '1v' after '-'.
token_view token_of(const std::string& text) {
  // Only one sign is taken off: in "--1" the second '-' stays in the token, counts as a digit of
  // value 0, and the result is -1.
  const bool negative = !text.empty() && text[0] == '-';
  return {text.data() + (negative ? 1 : 0), text.data() + text.size(), negative};
}

std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> tokens;
  token_cursor cursor = split_tokens(range_of(text));
  token_view token{};
  while (cursor.next(token)) {
    tokens.push_back((token.negative ? "-" : "") + std::string(token.first, token.last));
  }
  return tokens;
}

struct decoded {
  decode_status status;
  bool is_null;
  std::size_t rows;
  int columns;
  std::vector<double> values;  // column-major
};

decoded decode(const std::string& text) {
  geometry_plan plan{};
  decoded out{plan_geometry(text.data(), text.data() + text.size(), plan), false, 0, 0, {}};
  if (out.status != decode_status::ok) return out;
  out.is_null = plan.is_null;
  out.rows = plan.points;
  out.columns = 2 + plan.extra_columns;
  if (!plan.is_null) {
    // A marker that no case expects, so that a cell the decoder skips fails the comparison instead
    // of passing as a plausible zero.
    out.values.assign(out.rows * out.columns, -12345.0);
    decode_geometry(plan, out.values.data(), missing);
  }
  return out;
}

// Same as the values, with NaN equal to NaN.
void expect_same_values(const std::vector<double>& actual, const std::vector<double>& expected,
                        const std::string& label) {
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << label << " cell " << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << label << " cell " << i;
    }
  }
}

// Tokens are read in base 32 modulo 2^32: '1vvvvvv' is 2^30 + (2^30 - 1), the largest value, while
// '2000000' is 2^31 and wraps to the smallest, with or without a minus. Seven v's are 35 one bits,
// of which the low 32 remain, giving -1. A byte that is no digit still takes a place with value 0,
// so '1w' is 32 and 'z1' is 1.
TEST(DecodeBase32, DigitsSignsAndWrapping) {
  const struct {
    const char* token;
    std::int32_t value;
  } cases[] = {
      {"10", 32},
      {"v", 31},
      {"V", 31},
      {"A", 10},
      {"-1v", -63},
      {"w", 0},
      {"z", 0},
      {"1w", 32},
      {"1z", 32},
      {"z1", 1},
      {"", 0},
      {"-", 0},
      {"-0", 0},
      {"--1", -1},
      {"vvvvvvv", -1},
      {"-vvvvvvv", 1},
      {"1vvvvvv", INT32_MAX},
      {"-2000000", INT32_MIN},
      {"2000000", INT32_MIN},
      {"1 ", 32},
      {"\xff"
       "1",
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base32(token_of(c.token)), c.value) << "token '" << c.token << "'";
  }
}

TEST(DecodeBase32, EveryByteHasADigitValue) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    int expected = 0;
    if (byte >= '0' && byte <= '9') expected = byte - '0';
    if (byte >= 'a' && byte <= 'v') expected = byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'V') expected = byte - 'A' + 10;
    EXPECT_EQ(decode_base32({&c, &c + 1, false}), expected) << "byte " << byte;
    EXPECT_EQ(is_sign(c), byte == '+' || byte == '-') << "byte " << byte;
  }
}

// A token runs from a sign to the next sign or the end and takes the sign right before it: '+-1'
// is -1 and '-+1' is 1. Text before the first sign and signs with nothing after them give no
// token. A bar does not end a token, so sections have to be cut out before they are split.
TEST(SplitTokens, SignsSeparateTokens) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"abc", {}},
      {"+-+-", {}},
      {"x+1-2++3-", {"1", "-2", "3"}},
      {"+-1", {"-1"}},
      {"-+1", {"1"}},
      {"+1 +3", {"1 ", "3"}},
      {"+1|2+3", {"1|2", "3"}},
      {"+10-vv+0", {"10", "-vv", "0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens_of(c.text), c.tokens) << "text '" << c.text << "'";
    EXPECT_EQ(count_tokens(range_of(c.text)), c.tokens.size()) << "text '" << c.text << "'";
  }
}

TEST(SplitTokens, LongSectionsKeepTheirOrder) {
  std::string text;
  for (int i = 0; i < 2500; ++i) text += (i % 2 ? "-" : "+") + std::to_string(i % 10);
  const std::vector<std::string> tokens = tokens_of(text);
  ASSERT_EQ(tokens.size(), 2500u);
  EXPECT_EQ(count_tokens(range_of(text)), 2500u);
  for (int i = 0; i < 2500; ++i) {
    EXPECT_EQ(tokens[i], (i % 2 ? "-" : "") + std::to_string(i % 10));
  }
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The scale comes first, then x and y steps that are summed before dividing: '+a+1+2+3+4' has
// scale 10 and x sums 1 and 4, so x is 0.1 and 0.4. Sums wrap at 32 bits, and a last x without its
// y is dropped. A zero scale divides as doubles do, to an infinity or NaN; it is written '-0' here
// because '+0' starts the extended format.
TEST(DecodeGeometry, ShapesAndValues) {
  // Flags 1 and 2 add one column, flags 3 adds two. Flags 2 reads the last section, so
  // '|+1+7|+2+4' gives 4 / 2. With flags 3 a single extra section serves both columns, but a bar
  // at the end adds an empty section, and then the last column is missing. Points beyond a
  // section's values are missing too, and surplus values are ignored.
  const struct {
    const char* text;
    bool is_null;
    std::size_t rows;
    int columns;
    std::vector<double> values;
  } cases[] = {
      // Plain format
      {"", true, 0, 2, {}},
      {"abc", true, 0, 2, {}},
      {"|+1+2+3", true, 0, 2, {}},
      {"+1", false, 0, 2, {}},
      {"+1+2", false, 0, 2, {}},
      {"+1+2+3", false, 1, 2, {2, 3}},
      {"+1+2+3+4", false, 1, 2, {2, 3}},
      {"+a+1+2+3+4", false, 2, 2, {0.1, 0.4, 0.2, 0.6}},
      {"+2-1-1+2+2", false, 2, 2, {-0.5, 0.5, -0.5, 0.5}},
      {"-0+1+2", false, 1, 2, {inf, inf}},
      {"-0-1+0", false, 1, 2, {-inf, nan}},
      {"+1+2+3|+5+5", false, 1, 2, {2, 3}},
      {" +1+2+3", false, 1, 2, {2, 3}},
      {"+1+1vvvvvv+0+1+0", false, 2, 2, {2147483647.0, -2147483648.0, 0, 0}},
      // Extended format
      {"+0+1+0+1+2+3", false, 1, 2, {2, 3}},
      {"+0+1+0", true, 0, 2, {}},
      {"+0+1+1+1+2+3|+2+4", false, 1, 3, {2, 3, 2}},
      {"+0+1+2+1+2+3|+2+4", false, 1, 3, {2, 3, 2}},
      {"+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8", false, 2, 4, {2, 6, 3, 8, 2, 5, 2, 4}},
      {"+0+1+3+1+2+3|+2+4", false, 1, 4, {2, 3, 2, 2}},
      {"+0+1+2+1+2+3|+1+7|+2+4", false, 1, 3, {2, 3, 2}},
      {"+0+1+1+1+2+3|+1+5+6+7", false, 1, 3, {2, 3, 5}},
      {"+0x1y2+1+2+3|+1+5", false, 1, 3, {2, 3, 5}},
      {"+0+1+1+5", false, 0, 3, {}},
      {"+0+1+3", false, 0, 4, {}},
      {"+0+1+3+1+2+3", false, 1, 4, {2, 3, missing, missing}},
      {"+0+1+1+1+2+3+4+5|+1+9", false, 2, 3, {2, 6, 3, 8, 9, missing}},
      {"+0+1+3+1+2+3|+1+4|", false, 1, 4, {2, 3, 4, missing}},
      {"+0+1+2+1+2+3||", false, 1, 3, {2, 3, missing}},
  };
  for (const auto& c : cases) {
    const decoded out = decode(c.text);
    ASSERT_EQ(out.status, decode_status::ok) << c.text;
    EXPECT_EQ(out.is_null, c.is_null) << c.text;
    if (c.is_null) continue;
    EXPECT_EQ(out.rows, c.rows) << c.text;
    EXPECT_EQ(out.columns, c.columns) << c.text;
    expect_same_values(out.values, c.values, c.text);
  }
}

// The version is checked before the flags: '+0+2+9' has both wrong and reports the version. Each
// is read at a fixed byte, so in '+00+1+2' the second '+' stands where the version belongs. The
// bytes '/', \x80 and \xff would pass a test of the upper bound alone where char is signed.
TEST(DecodeGeometry, HeaderErrorsInTheOrderOfTheChecks) {
  const struct {
    const char* text;
    decode_status status;
  } cases[] = {
      {"+0", decode_status::invalid_format},
      {"+0+1+", decode_status::invalid_format},
      {"+0+1+|+1+2+3", decode_status::invalid_format},
      {"+00+1+2", decode_status::unexpected_version},
      {"+0+2+1+1+2+3", decode_status::unexpected_version},
      {"+0+2+9", decode_status::unexpected_version},
      {"+0+1+4+1+2+3", decode_status::invalid_flags},
      {"+0+1+a+1+2+3", decode_status::invalid_flags},
      {"+0+1+/+1+2+3", decode_status::invalid_flags},
      {"+0+1+\x80+1+2+3", decode_status::invalid_flags},
      {"+0+1+\xff+1+2+3", decode_status::invalid_flags},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text).status, c.status) << c.text;
  }
  EXPECT_STREQ(status_message(decode_status::invalid_format), "Invalid compressed geometry format");
  EXPECT_STREQ(status_message(decode_status::unexpected_version),
               "Compressed geometry: Unexpected version");
  EXPECT_STREQ(status_message(decode_status::invalid_flags), "Compressed geometry: Invalid flags");
  EXPECT_EQ(status_message(decode_status::ok), nullptr);
}

// Every cell of the result is written, and nothing outside it.
TEST(DecodeGeometry, PrefixesWriteExactlyTheirMatrix) {
  const std::string samples[] = {
      "+a+1+2+3+4-vv-1",
      "+0+1+3+1+2+3+4+5|+2+4+6|+4+8+8",
      "+0+1+1+1+2+3|+1+5+6+7",
      "+0+1+2+1+2+3|+1+7|+2+4",
  };
  for (const std::string& sample : samples) {
    for (std::size_t length = 0; length <= sample.size(); ++length) {
      const std::string prefix = sample.substr(0, length);
      geometry_plan plan{};
      if (plan_geometry(prefix.data(), prefix.data() + length, plan) != decode_status::ok) continue;
      if (plan.is_null) continue;
      const std::size_t cells = plan.points * (2 + plan.extra_columns);
      // One guard cell on either side catches a write outside the matrix. No cell of these samples
      // decodes to -1, and the NaN of a missing cell differs from it too, so a -1 left inside is a
      // cell that was not written.
      std::vector<double> buffer(cells + 2, -1.0);
      decode_geometry(plan, buffer.data() + 1, missing);
      EXPECT_EQ(buffer.front(), -1.0) << prefix;
      EXPECT_EQ(buffer.back(), -1.0) << prefix;
      for (std::size_t i = 1; i <= cells; ++i) EXPECT_NE(buffer[i], -1.0) << prefix;
    }
  }
}

// The fast paths (vector token count, single-pass token reader) against the
// plain token cursor, on random text rich in sign runs, bars and odd bytes,
// at lengths that cross the count's 32-byte steps. Each string is copied to
// an exact-size buffer so that reading past its end is caught by sanitizers.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FastPaths, AgreeWithTheTokenCursor) {
  const char alphabet[] = "++++----0123vVw |\xe9";
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text(random() % 100, ' ');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    const text_range range{exact.get(), exact.get() + text.size()};

    std::vector<std::int32_t> values;
    token_cursor cursor = split_tokens(range);
    token_view token{};
    while (cursor.next(token)) values.push_back(decode_base32(token));
    ASSERT_EQ(count_tokens(range), values.size()) << text;

    // The values after the scale form pairs: 5 tokens make 2 pairs and so 3 rows, the last of
    // which must keep its -1.
    const std::size_t rows = values.empty() ? 0 : (values.size() - 1) / 2 + 1;  // one too many
    std::vector<double> x(rows, -1.0), y(rows, -1.0), column(rows + 1, -1.0);
    decode_xy(range, rows, x.data(), y.data());
    // Here one value makes a row, so 3 tokens leave the last of 3 rows missing, while 7 tokens
    // offer 6 values for 5 rows. Unlike decode_xy, this reader fills the rows it has no value for.
    decode_value_column(range, rows + 1, column.data(), missing);
    // Summed as unsigned because random steps can pass the signed range: unsigned arithmetic wraps
    // by definition, while signed overflow is undefined.
    std::uint32_t sum_x = 0, sum_y = 0, sum = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      if (2 * row + 2 < values.size()) {
        sum_x += static_cast<std::uint32_t>(values[2 * row + 1]);
        sum_y += static_cast<std::uint32_t>(values[2 * row + 2]);
        // Bits rather than ==, because a zero scale can give NaN, which equals nothing, and a
        // negative scale turns a zero sum into -0.0, which == takes for 0.0.
        EXPECT_TRUE(same_bits(x[row], to_signed(sum_x) / static_cast<double>(values[0]))) << text;
        EXPECT_TRUE(same_bits(y[row], to_signed(sum_y) / static_cast<double>(values[0]))) << text;
      } else {
        EXPECT_EQ(x[row], -1.0) << text;  // missing pair: left untouched
      }
    }
    for (std::size_t row = 0; row < rows + 1; ++row) {
      if (row + 1 < values.size()) {
        sum += static_cast<std::uint32_t>(values[row + 1]);
        EXPECT_TRUE(same_bits(column[row], to_signed(sum) / static_cast<double>(values[0])))
            << text;
      } else {
        EXPECT_TRUE(std::isnan(column[row])) << text;
      }
    }
  }
}

// A dimension the text does not have gets scale 0: with flags 2 the one extra section belongs to
// m, and z stays 0.
TEST(ReadScales, ByDimension) {
  struct scales_case {
    const char* text;
    std::int32_t xy, z, m;
  };
  const scales_case cases[] = {
      {"+a+1+2", 10, 0, 0},
      {"", 0, 0, 0},
      {"-5+1+2", -5, 0, 0},
      {"+0+1+1+a+1+2|+b+5", 10, 11, 0},
      {"+0+1+2+a+1+2|+c+5", 10, 0, 12},
      {"+0+1+3+a+1+2|+b+5|+c+6", 10, 11, 12},
      {"+0+1+3+a+1+2|+b+5", 10, 11, 11},  // one section for both, as decoding reads it
  };
  for (const scales_case& c : cases) {
    geometry_plan plan;
    ASSERT_EQ(plan_layout(c.text, c.text + std::strlen(c.text), plan), decode_status::ok);
    const geometry_scales scales = read_scales(plan);
    EXPECT_EQ(scales.xy, c.xy) << c.text;
    EXPECT_EQ(scales.z, c.z) << c.text;
    EXPECT_EQ(scales.m, c.m) << c.text;
  }
}

}  // namespace
}  // namespace wendlepath
