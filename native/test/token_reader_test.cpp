// The block token reader and the bulk reads built on it, against the byte
// reader (scalar_token_reader), token for token and bit for bit. Texts are
// copied to exact-size buffers, so that reading past the end is caught by
// the sanitizers.
#include "token_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compressed_geometry.h"
#include "kernel.h"
#include "point_reader.h"

namespace wendlepath {
namespace {

// The block reader is the avx2 kernel's and runs where it does; elsewhere
// token_reader is the byte reader, and these tests compare it with itself.
#define SKIP_UNLESS_BLOCK_READER_RUNS()                                 \
  if (!kernel_named("avx2")->runs_here() && token_reader::reads_blocks) \
  GTEST_SKIP() << "the block reader needs AVX2"

class exact_text {
 public:
  explicit exact_text(const std::string& text)
      : bytes_(new char[text.size() + 1]), size_(text.size()) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  text_range range() const { return {bytes_.get(), bytes_.get() + size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

template <class Reader>
std::vector<std::uint32_t> read_tokens(text_range text) {
  std::vector<std::uint32_t> negated;
  Reader reader(text);
  std::uint32_t value = 0;
  while (reader.next(value)) negated.push_back(value);
  EXPECT_FALSE(reader.next(value));  // and stays at the end
  return negated;
}

// Printable, so that a failing text can be read.
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void expect_same_tokens(const std::string& text) {
  const exact_text exact(text);
  const std::vector<std::uint32_t> expected = read_tokens<scalar_token_reader>(exact.range());
  ASSERT_EQ(read_tokens<token_reader>(exact.range()), expected) << shown(text);
  ASSERT_EQ(count_tokens(exact.range()), expected.size()) << shown(text);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_cells(const std::vector<double>& actual, const std::vector<double>& expected,
                       const std::string& text) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_TRUE(same_bits(actual[i], expected[i])) << "cell " << i << " of " << shown(text);
  }
}

// x and y of every point, and the section read as one value column, by the
// readers on the block reader and on the byte reader.
void expect_same_reads(const std::string& text) {
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const exact_text exact(text);
  const std::size_t rows = count_tokens(exact.range()) + 1;
  std::vector<double> x(rows, -1.0), y(rows, -1.0), expected_x(x), expected_y(y);
  EXPECT_EQ(xy_reader(exact.range()).read(rows, x.data(), y.data()),
            basic_xy_reader<scalar_token_reader>(exact.range())
                .read(rows, expected_x.data(), expected_y.data()));
  expect_same_cells(x, expected_x, text);
  expect_same_cells(y, expected_y, text);
  std::vector<double> column(rows, -1.0), expected_column(column);
  value_reader(exact.range(), missing).read(rows, column.data());
  basic_value_reader<scalar_token_reader>(exact.range(), missing)
      .read(rows, expected_column.data());
  expect_same_cells(column, expected_column, text);
}

// Each case at every offset from a block edge: after 0 to 70 bytes of
// one-digit tokens, followed by a token or not, and in texts long enough for
// the bulk reads to use blocks.
TEST(TokenReader, EdgeCasesAtEveryBlockOffset) {
  SKIP_UNLESS_BLOCK_READER_RUNS();
  std::vector<std::string> cases = {
      "",
      "+",
      "-",
      "+-+-",      // signs only
      "abc",       // no sign
      "xyz+1-2",   // bytes before the first sign
      "+1-",       // trailing sign
      "+1+-2-+3",  // runs of signs: the last one counts
      "+-----------------7",
      "+5+-7",     // one run, then only short tokens: across a block edge too
      "+vvvvvvv",  // wraps to -1
      "-1vvvvvv",  // INT32_MAX negated
      "+2000000",  // INT32_MIN
      "+vvvvvvvvvvvvv",
      "+ w|z\xff\x80",  // bytes outside the alphabet count as 0
      std::string("+1\0002", 4),
      "+AbCdEfV-uUvV",
  };
  // Tokens of every length from 0 to 40, of varied digits.
  for (int length = 0; length <= 40; ++length) {
    std::string token = length % 2 ? "-" : "+";
    for (int i = 0; i < length; ++i)
      token += "0123456789abcdefghijklmnopqrstuvV"[(i * 7 + length) % 33];
    cases.push_back(token);
    cases.push_back(token + "+1" + token);
  }
  // Short tokens around them, so that the blocks around a case take the wide
  // path where they can.
  const std::string tail = "+1-2+3-4+5-6+7-8+9-a+b-c+d-e+f-g+h-i+j-k+l-m+n-o+p-q+r-s+t-u";
  for (const std::string& c : cases) {
    for (int pad = 0; pad <= 70; ++pad) {
      std::string prefix;
      while (static_cast<int>(prefix.size()) + 2 <= pad) prefix += "+1";
      if (static_cast<int>(prefix.size()) < pad) prefix += "5";
      expect_same_tokens(prefix + c);
      expect_same_tokens(prefix + c + "+3");
      expect_same_tokens(c + prefix);
      expect_same_reads(prefix + c + tail + tail);
    }
  }
}

// Texts of random bytes, heavy in signs, and texts of mostly short tokens
// (the wide path) with some long tokens and runs, of lengths 0 to 400.
std::string random_text(std::mt19937& random, std::size_t length, bool tokens) {
  std::string text;
  if (!tokens) {
    static const char alphabet[] = "++++----0123456789vVwzAa |\xe9\x00";
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    return text;
  }
  while (text.size() < length) {
    const unsigned kind = random() % 100;
    text += random() % 2 ? '+' : '-';
    if (kind == 0) text += random() % 2 ? '+' : '-';  // a run
    const unsigned digits = kind < 3 ? 4 + random() % 12 : 1 + random() % 3;
    for (unsigned i = 0; i < digits; ++i) text += "0123456789abcdefghijklmnopqrstuv"[random() % 32];
  }
  text.resize(length);
  return text;
}

TEST(TokenReader, RandomTextsTokenForToken) {
  SKIP_UNLESS_BLOCK_READER_RUNS();
  std::mt19937 random(11);
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t length = trial < 10000 ? random() % 101 : random() % 401;
    expect_same_tokens(random_text(random, length, trial % 2 == 0));
  }
}

// The readers on the block reader against the same readers on the byte
// reader: bulk reads, one point at a time, and the two mixed (a bulk read
// takes over where next() stopped), for too few and too many rows.
TEST(BulkReads, AgreeWithTheByteReader) {
  SKIP_UNLESS_BLOCK_READER_RUNS();
  const double missing = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(12);
  for (int trial = 0; trial < 6000; ++trial) {
    const std::string text = random_text(random, random() % 600, trial % 4 != 0);
    const exact_text exact(text);
    const std::size_t tokens = count_tokens(exact.range());
    const std::size_t rows = tokens / 2 + 2;
    const std::size_t first = random() % 4;  // rows read by next() first

    std::vector<double> x(rows, -1.0), y(rows, -1.0), expected_x(x), expected_y(y);
    basic_xy_reader<scalar_token_reader> xy_bytes(exact.range());
    const std::size_t expected_points = xy_bytes.read(rows, expected_x.data(), expected_y.data());
    xy_reader xy(exact.range());
    std::size_t points = 0;
    while (points < first && xy.next(x[points], y[points])) ++points;
    points += xy.read(rows - points, x.data() + points, y.data() + points);
    EXPECT_EQ(points, expected_points) << shown(text);
    expect_same_cells(x, expected_x, text);
    expect_same_cells(y, expected_y, text);

    const std::size_t cut = random() % 4;  // from two cells too few to two too many
    const std::size_t cells = tokens + 1 > cut ? tokens + 1 - cut : 0;
    std::vector<double> column(cells, -1.0), expected_column(column);
    basic_value_reader<scalar_token_reader>(exact.range(), missing)
        .read(cells, expected_column.data());
    value_reader values(exact.range(), missing);
    std::size_t row = 0;
    for (; row < first && row < cells; ++row) column[row] = values.next();
    values.read(cells - row, column.data() + row);
    expect_same_cells(column, expected_column, text);
  }
}

}  // namespace
}  // namespace wendlepath
