/*
 * Checks that columns of coordinates turn into the expected base-32 text, first one number at a
 * time and then as whole geometries. One helper lays a geometry_columns view over a plain vector;
 * encode then runs the planning pass and the writing pass over such a view and demands that
 * status, length and the place of a bad value agree. The text is compared with literals, decoded
 * again, or set against a reference writer. The last tests cover polling, the wording of problems,
 * and whether rounding keeps a shape. Random inputs come from generators with fixed seeds, so a
 * failing run repeats.
 */
#include "geometry_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compressed_geometry.h"
#include "support.h"

namespace wendlepath {
namespace {

// Conversion to an unsigned type works modulo 2^32, so -1 becomes 4294967295; the token writers
// take their numbers in this form.
std::uint32_t wrapped(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// The token of `value`, checking that writing stays within the slack.
std::string token(std::int64_t value) {
  // Eight bytes hold the longest token, a sign and seven digits: a magnitude of 2^31 takes 32
  // bits, at five bits a digit. The '#' filling is no character of a token, so untouched bytes can
  // be told from written ones.
  std::string buffer(1 + 7 + write_slack, '#');
  const char* end = write_token(wrapped(value), &buffer[0]);
  // The search starts at index 8: a short token may overwrite bytes past its own end within the
  // first eight, but everything after those must still be '#'.
  EXPECT_EQ(buffer.find_first_not_of('#', 8), std::string::npos) << "wrote past its slack";
  // Bytes between the returned end and index 8 may be leftovers of the writing, so the text is cut
  // at that pointer.
  std::string text = buffer.substr(0, static_cast<std::size_t>(end - buffer.data()));
#if defined(WENDLEPATH_SPREAD_TOKENS)
  // Where this second writer is compiled in, it gets a fresh buffer and must give the same text
  // within the same bounds, so each test that calls token covers both.
  std::string spread(1 + 7 + write_slack, '#');
  const char* spread_end = write_token_spread(wrapped(value), &spread[0]);
  EXPECT_EQ(spread.find_first_not_of('#', 8), std::string::npos) << "wrote past its slack";
  EXPECT_EQ(spread.substr(0, static_cast<std::size_t>(spread_end - spread.data())), text) << value;
#endif
  return text;
}

// Digits run from 0 to 9 and on from a to v: 1000000 is 30 * 32^3 + 16 * 32^2 + 18 * 32 + 0, hence
// "ugi0". Zero takes a plus sign. INT32_MIN has the magnitude 2^31, so negating it as a signed
// 32-bit number would overflow.
TEST(WriteToken, SignAndFewestLowerCaseDigits) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "+0"},
      {1, "+1"},
      {-1, "-1"},
      {9, "+9"},
      {10, "+a"},
      {31, "+v"},
      {32, "+10"},
      {-32, "-10"},
      {1023, "+vv"},
      {1024, "+100"},
      {1000000, "+ugi0"},
      {-1000000, "-ugi0"},
      {INT32_MAX, "+1vvvvvv"},
      {INT32_MIN, "-2000000"},
      {INT32_MIN + 1, "-1vvvvvv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token(c.value), c.text) << c.value;
    // The length counts the sign as well, so "+0" has length 2.
    EXPECT_EQ(token_length(wrapped(c.value)), std::string(c.text).size()) << c.value;
  }
}

TEST(WriteToken, DecodesToItsValueAtEveryLength) {
  std::mt19937 random(42);
  std::vector<std::int64_t> values;
  // Neighbours of powers of two cross each change in the number of digits, such as 31 to 32 or
  // 1023 to 1024. The uniform random values added afterwards nearly all have six or seven digits
  // and would hardly touch the short tokens.
  for (int bits = 0; bits <= 31; ++bits) {
    const std::int64_t power = std::int64_t{1} << bits;
    for (std::int64_t v : {power - 1, power, power + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (int i = 0; i < 100000; ++i) values.push_back(static_cast<std::int32_t>(random()));
  for (std::int64_t v : values) {
    // The list also holds 2^31 and 2^31 + 1 with their negatives; of these just -2^31 is a 32-bit
    // integer and stays.
    if (v > INT32_MAX || v < INT32_MIN) continue;
    const std::string text = token(v);
    // The view covers the digits alone; the sign travels beside them as a flag.
    const token_view view{text.data() + 1, text.data() + text.size(), text[0] == '-'};
    ASSERT_EQ(decode_base32(view), v) << text;
    // Zero is the one value whose first digit may be 0, and its token has two characters, so
    // longer tokens are the ones to check.
    ASSERT_TRUE(text.size() == 2 || text[1] != '0') << "leading zero in " << text;
  }
}

TEST(RoundUnits, HalvesAwayFromZeroOverTheWhole32BitRange) {
  // This is the largest double below 0.5. Adding 0.5 to it gives exactly 1 after floating-point
  // rounding, so rounding by floor(x + 0.5) would return 1 where 0 is right.
  const double below_half = 0.5 - std::ldexp(1.0, -54);
  const struct {
    double scaled;
    std::int64_t units;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {-2.5, -3},
      {below_half, 0},
      {-below_half, 0},
      {1 - std::ldexp(1.0, -53), 1},
      {2147483647.5 - std::ldexp(1.0, -22), INT32_MAX},
      {-2147483648.5 + std::ldexp(1.0, -21), INT32_MIN},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fits_units(c.scaled)) << c.scaled;
    EXPECT_EQ(round_units(c.scaled), wrapped(c.units)) << c.scaled;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // 2147483647.5 is a half and would round away from zero to 2147483648, one more than INT32_MAX,
  // while the nearest double below it, 2^-22 less, still passes above. The lower limit lies at
  // -2147483648.5, where neighbouring doubles are 2^-21 apart.
  for (double refused : {2147483647.5, -2147483648.5, inf, -inf, std::nan("")}) {
    EXPECT_FALSE(fits_units(refused)) << refused;
  }
}

struct encoded {
  encode_status status;
  std::string text;
  value_position bad;
};

// Plans, then writes into exactly the planned length plus the slack, and
// checks that both agree.
encoded encode(const geometry_columns& geometry) {
  std::size_t length = 0;
  value_position planned_bad{};
  const encode_status planned = plan_encoding(geometry, length, planned_bad);
  // A refused geometry has no planned length to rely on, yet the writer still runs and may put out
  // text before it meets the bad value, so the buffer then takes the general upper bound.
  std::string buffer(
      (planned == encode_status::ok ? length : max_encoded_length(geometry)) + write_slack, '#');
  char* end = nullptr;
  value_position bad{};
  // Writing goes ahead whatever planning said, which shows that both passes refuse the same value
  // for the same reason.
  const encode_status status = write_encoding(geometry, &buffer[0], end, bad);
  EXPECT_EQ(status, planned);
  if (status != encode_status::ok) {
    EXPECT_EQ(bad.row, planned_bad.row);
    EXPECT_EQ(bad.column, planned_bad.column);
    return {status, "", bad};
  }
  EXPECT_EQ(static_cast<std::size_t>(end - buffer.data()), length);
  EXPECT_LE(length, max_encoded_length(geometry));
  return {status, std::string(buffer.data(), end), bad};
}

// Columns of a column-major matrix.
geometry_columns matrix_columns(const std::vector<double>& values, std::size_t rows, int columns,
                                double scale, double value_scale, int flags = 0) {
  geometry_columns geometry{};
  // The columns point into `values`, which must outlive the returned view. Pointers beyond the
  // last column stay null from the value-initialisation.
  for (int c = 0; c < columns; ++c) geometry.column[c] = values.data() + c * rows;
  geometry.scale[0] = geometry.scale[1] = scale;
  geometry.scale[2] = geometry.scale[3] = value_scale;
  geometry.stride = 1;
  geometry.rows = rows;
  geometry.extra_columns = columns - 2;
  // A flags argument of 0 asks for the default: 3 with four columns, otherwise 1. With two columns
  // the flag leaves no trace in the expected plain texts.
  geometry.flags = flags != 0 ? flags : (columns == 4 ? 3 : 1);
  return geometry;
}

// In the first case x is 0.1, 0.4 and y is 0.2, 0.6 at scale 10, so the units are 1, 4 and 2, 6:
// the text gives the scale (a is 10), the first point (1, 2) and the step to the second (3, 4).
// Extra columns follow after a bar, each with its own scale first, as in "|+2+4" for the value 2
// at scale 2. In the wrapping case the x step is 4294967295, which is -1 modulo 2^32.
TEST(WriteEncoding, PlainAndExtendedTexts) {
  const struct {
    std::vector<double> values;
    std::size_t rows;
    int columns;
    double scale;
    double value_scale;
    int flags;
    const char* text;
  } cases[] = {
      {{0.1, 0.4, 0.2, 0.6}, 2, 2, 10, 1, 0, "+a+1+2+3+4"},
      {{}, 0, 2, 32, 1, 0, "+10"},
      {{2, 3, 2}, 1, 3, 1, 2, 1, "+0+1+1+1+2+3|+2+4"},
      {{2, 3, 2}, 1, 3, 1, 2, 2, "+0+1+2+1+2+3|+2+4"},
      {{2, 3, 2, 2}, 1, 4, 1, 2, 3, "+0+1+3+1+2+3|+2+4|+2+4"},
      {{}, 0, 4, 32, 1, 3, "+0+1+3+10|+1|+1"},
      // Steps between the ends of the 32-bit range wrap.
      {{-2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0},
       2,
       2,
       1,
       1,
       0,
       "+1-2000000+1vvvvvv-1+1"},
  };
  for (const auto& c : cases) {
    const encoded out =
        encode(matrix_columns(c.values, c.rows, c.columns, c.scale, c.value_scale, c.flags));
    EXPECT_EQ(out.status, encode_status::ok);
    EXPECT_EQ(out.text, c.text);
  }
}

TEST(WriteEncoding, StridedPointsGiveTheSameTextAsColumns) {
  const std::vector<double> points = {1.5, -2, 7, 100, 3.25, 4, -8, 200, -6, 0.5, 9, 250};
  const std::vector<double> columns = {1.5, 3.25, -6, -2, 4, 0.5, 7, -8, 9, 100, 200, 250};
  geometry_columns strided = matrix_columns(columns, 3, 4, 4, 10);
  // Both arrays hold the same points: row 1 of column 2 is points[2 + 1 * 4] here and columns[2 *
  // 3 + 1] there, and both are -8.
  for (int c = 0; c < 4; ++c) strided.column[c] = points.data() + c;
  strided.stride = 4;
  EXPECT_EQ(encode(strided).text, encode(matrix_columns(columns, 3, 4, 4, 10)).text);
}

TEST(WriteEncoding, ReportsTheFirstInvalidValueColumnByColumn) {
  const double inf = std::numeric_limits<double>::infinity();
  // Rows and columns count from 0 here. An infinity is reported as not_finite, whereas 1e308 is a
  // finite number and so out_of_range.
  const struct {
    std::vector<double> values;
    int columns;
    encode_status status;
    std::size_t row;
    int column;
  } cases[] = {
      // Row 1 of x comes after row 0 of y in the text, but x is reported.
      {{0, 3e9, 3e9, 0}, 2, encode_status::out_of_range, 1, 0},
      {{0, 0, std::nan(""), 0}, 2, encode_status::not_finite, 0, 1},
      {{0, 0, 0, 0, 0, -inf}, 3, encode_status::not_finite, 1, 2},
      {{0, 0, 0, 0, 0, 0, 1, 2147483647.5}, 4, encode_status::out_of_range, 1, 3},
      {{0, 0, 0, 1e308}, 2, encode_status::out_of_range, 1, 1},
  };
  for (const auto& c : cases) {
    const encoded out = encode(matrix_columns(c.values, 2, c.columns, 1, 1));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.bad.row, c.row);
    EXPECT_EQ(out.bad.column, c.column);
  }
}

TEST(WriteEncoding, RandomGeometriesDecodeWithinHalfAUnit) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int round = 0; round < 2000; ++round) {
    const int columns = 2 + static_cast<int>(random() % 3);
    const std::size_t rows = random() % 40;
    const double scale = 1 + static_cast<double>(random() % 2147483647);
    const double value_scale = 1 + static_cast<double>(random() % 1000000);
    std::vector<double> values(rows * columns);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The values lie column by column, so the first 2 * rows entries are x and y and take the
      // coordinate scale.
      const double s = i < 2 * rows ? scale : value_scale;
      // Dividing by the scale keeps the product with it within 2147483647 units either way, so no
      // value should be refused.
      values[i] = unit(random) * 2147483647.0 / s;
    }
    const encoded out = encode(matrix_columns(values, rows, columns, scale, value_scale));
    ASSERT_EQ(out.status, encode_status::ok);

    geometry_plan plan{};
    ASSERT_EQ(plan_geometry(out.text.data(), out.text.data() + out.text.size(), plan),
              decode_status::ok);
    ASSERT_EQ(plan.points, rows);
    ASSERT_EQ(plan.extra_columns, columns - 2);
    std::vector<double> decoded(rows * columns);
    decode_geometry(plan, decoded.data(), std::nan(""));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double s = i < 2 * rows ? scale : value_scale;
      // Multiplying by the scale turns the error back into units, where rounding may cost at most
      // a half; the tiny factor allows for error in the double arithmetic. A NaN among the decoded
      // values fails as well, because comparing it gives false.
      ASSERT_LE(std::fabs(decoded[i] - values[i]) * s, 0.5 * (1 + 1e-9)) << out.text;
    }
  }
}

// The block writer against the value-at-a-time reference: lengths around
// the block size and the vector step, every layout the R layer passes
// (matrix columns, x and y pairs, points of 3 and 4 values), halves and
// values at the ends of the range, and now and then one value that cannot
// be written.
TEST(WriteEncoding, AgreesWithTheReference) {
  std::mt19937_64 random(11);
  const double inf = std::numeric_limits<double>::infinity();
  const double awkward[] = {std::nan(""),        inf,           -inf,
                            2147483647.5,        -2147483648.5, 2147483647.4999998,
                            -2147483648.4999998, 1e300};
  for (int round = 0; round < 3000; ++round) {
    const int columns = 2 + static_cast<int>(random() % 3);
    const std::size_t sizes[] = {0, 1, 3, 4, 5, 255, 256, 257, 513};
    const std::size_t rows = random() % 2 ? sizes[random() % 9] : random() % 600;
    // Scale 1, in about half of the rounds, keeps the halves made below exact; dividing by a
    // larger scale can move them off the tie.
    const double scale = random() % 2 ? 1 : 1 + static_cast<double>(random() % 2147483647);
    const double value_scale = 1 + static_cast<double>(random() % 1000);
    const bool points = random() % 2;  // one point after another, or columns
    std::vector<double> values(rows * columns);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int column = static_cast<int>(points ? i % columns : i / rows);
      const double s = column < 2 ? scale : value_scale;
      // Shifting by 0 to 31 bits spreads the magnitudes over all token lengths, where unshifted
      // values would almost always be long.
      const auto units =
          static_cast<double>(static_cast<std::int32_t>(random()) >> (random() % 32));
      // About a quarter of the values get -0.5, 0 or 0.5 added. Subtracting 1.0 makes this
      // floating-point arithmetic; an unsigned 0 - 1 would wrap to a huge number.
      const double fraction = random() % 4 == 0 ? 0.5 * ((random() % 3) - 1.0)
                                                : static_cast<double>(random() % 1000) / 1000;
      values[i] = (units + fraction) / s;
    }
    if (!values.empty() && random() % 4 == 0) {
      // The awkward value goes in undivided, so whether it is refused can depend on its column's
      // scale: 2147483647.4999998 fits at scale 1 but not at scale 2. Both writers must come to
      // the same verdict.
      values[random() % values.size()] = awkward[random() % 8];
    }
    geometry_columns geometry = matrix_columns(values, rows, columns, scale, value_scale);
    if (points) {
      for (int c = 0; c < columns; ++c) geometry.column[c] = values.data() + c;
      geometry.stride = static_cast<std::size_t>(columns);
    }

    // Planning runs last in this test, so both writers get room for the upper bound instead of an
    // exact length.
    const std::size_t room = max_encoded_length(geometry) + write_slack;
    std::string fast(room, '#');
    std::string reference(room, '#');
    char* fast_end = nullptr;
    char* reference_end = nullptr;
    value_position fast_bad{};
    value_position reference_bad{};
    const encode_status status = write_encoding(geometry, &fast[0], fast_end, fast_bad);
    ASSERT_EQ(status,
              write_encoding_reference(geometry, &reference[0], reference_end, reference_bad));
    if (status != encode_status::ok) {
      ASSERT_EQ(fast_bad.row, reference_bad.row);
      ASSERT_EQ(fast_bad.column, reference_bad.column);
      continue;
    }
    ASSERT_EQ(std::string(&fast[0], fast_end), std::string(&reference[0], reference_end));
    std::size_t planned = 0;
    ASSERT_EQ(plan_encoding(geometry, planned, fast_bad), encode_status::ok);
    ASSERT_EQ(planned, static_cast<std::size_t>(fast_end - &fast[0]));
  }
}

// A poll that counts its calls and asks to stop at call `stop_at` (never
// when 0).
struct counting_poll {
  // The counter goes up before the comparison, so it is at least 1 by then and a stop_at of 0
  // can't match. The poll is passed as a plain function and a context pointer, hence the static
  // method and the cast.
  int calls = 0;
  int stop_at = 0;
  static bool stop(void* context) {
    auto& poll = *static_cast<counting_poll*>(context);
    return ++poll.calls == poll.stop_at;
  }
};

TEST(WriteEncoding, PollsEveryPollRowsOfEachColumnAndStopsWhenAsked) {
  // Three columns of 2.5 polls' rows each: two polls per column.
  const std::size_t rows = poll_rows * 5 / 2;
  std::vector<double> values(rows * 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 1000);
  const geometry_columns geometry = matrix_columns(values, rows, 3, 1, 1);
  const std::string whole = encode(geometry).text;
  const std::size_t room = max_encoded_length(geometry) + write_slack;
  using writer =
      encode_status (*)(const geometry_columns&, char*, char*&, value_position&, const write_poll*);
  const writer writers[] = {&write_encoding, &write_encoding_reference};
  for (const writer write : writers) {
    counting_poll never;
    const write_poll poll{&counting_poll::stop, &never};
    std::string text(room, '#');
    char* end = nullptr;
    value_position bad{};
    ASSERT_EQ(write(geometry, &text[0], end, bad, &poll), encode_status::ok);
    EXPECT_EQ(std::string(&text[0], end), whole);
    // A poll falls due after each full poll_rows rows, and the remaining half earns none: 2 calls
    // for x and y, 2 for the third column.
    EXPECT_EQ(never.calls, 4);  // x and y together, then the third column
    for (int stop_at = 1; stop_at <= 4; ++stop_at) {
      counting_poll stopping;
      stopping.stop_at = stop_at;
      const write_poll stops{&counting_poll::stop, &stopping};
      EXPECT_EQ(write(geometry, &text[0], end, bad, &stops), encode_status::stopped);
      // The count shows that the writer doesn't ask again once it has been told to stop.
      EXPECT_EQ(stopping.calls, stop_at);
    }
  }
  counting_poll planning;
  const write_poll poll{&counting_poll::stop, &planning};
  std::size_t length = 0;
  value_position bad{};
  ASSERT_EQ(plan_encoding(geometry, length, bad, &poll), encode_status::ok);
  EXPECT_EQ(length, whole.size());
  EXPECT_EQ(planning.calls, 6);  // each of the three columns
  // Assigning to the same object resets the count while the context pointer in `poll` stays valid.
  planning = counting_poll{0, 1};
  EXPECT_EQ(plan_encoding(geometry, length, bad, &poll), encode_status::stopped);
}

TEST(DescribeValueProblem, NamesThePlaceAndWhy) {
  char buffer[160];
  // Places count from 0 in the problem and from 1 in the message. A null name gives the row and
  // column wording. Both missing values here come from std::nan, so the final flag alone decides
  // between NA and NaN.
  const value_problem cell{encode_status::not_finite, 1, 2, nullptr, std::nan(""), 10, true};
  describe_value_problem(cell, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "the value at row 2, column 3 is NA");
  const value_problem nan_point{encode_status::not_finite, 0, 1, "y", std::nan(""), 10, false};
  describe_value_problem(nan_point, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "the y of point 1 is NaN");
  const value_problem wide{encode_status::out_of_range, 0, 0, "x", 387344.67, 1e6, false};
  describe_value_problem(wide, buffer, sizeof buffer);
  EXPECT_STREQ(buffer,
               "the x of point 1 (387344.67) times its scale (1000000) does not fit a signed "
               "32-bit integer");
  // Eight bytes leave seven characters and the terminator.
  describe_value_problem(wide, buffer, 8);  // cut, and terminated
  EXPECT_STREQ(buffer, "the x o");
}

// The arguments after the values are stride, count and scale. -122.41942 has five decimals, so 1e5
// keeps it and 1e4 does not. 3e9 is a whole number but beyond 32 bits, and -0.0 must fail although
// == calls it equal to 0.
TEST(IsExactAtScale, WhatDecodingGivesBack) {
  const double exact[] = {0.1, -122.41942, 37.77493, 0};
  EXPECT_TRUE(is_exact_at_scale(exact, 1, 4, 1e5));
  EXPECT_FALSE(is_exact_at_scale(exact, 1, 4, 1e4));
  const double strided[] = {1.5, 99, 2.5, 99};  // every other value
  EXPECT_TRUE(is_exact_at_scale(strided, 2, 2, 2));
  const double wide[] = {3e9};
  EXPECT_FALSE(is_exact_at_scale(wide, 1, 1, 1));
  const double missing[] = {std::nan("")};
  EXPECT_FALSE(is_exact_at_scale(missing, 1, 1, 1));
  const double negative_zero[] = {-0.0};  // reads back as +0
  EXPECT_FALSE(is_exact_at_scale(negative_zero, 1, 1, 1));
}

TEST(CheckRoundedShape, RefusesWhatRoundingMergesNotWhatTheDataHas) {
  struct shape_case {
    std::vector<double> xy;  // x column, then y column
    shape_rule rule;
    double scale;
    shape_status status;
    double keeping;  // scale_keeping_shape, for a collapsed shape
  };
  // Collapsed means that rounding merged points which were distinct; degenerate means that the
  // data never had enough of them. The suggested scale is a power of ten: 0.004 is first kept at
  // 125, and 700 would do when starting from 7, yet both line cases answer 1000. In the last case
  // 0.001 needs scale 1000, but 2e7 * 1000 exceeds 32 bits, so the answer is 0.
  const shape_case cases[] = {
      // A ring of three distinct points, closed, merged at scale 100.
      {{0, 0.001, 0.001, 0, 0, 0, 0.001, 0}, shape_rule::ring, 100, shape_status::collapsed, 1000},
      {{0, 0.001, 0.001, 0, 0, 0, 0.001, 0}, shape_rule::ring, 1000, shape_status::ok, 0},
      // Two distinct points closed: no scale gives the ring a third.
      {{0, 1, 0, 0, 1, 0}, shape_rule::ring, 1e6, shape_status::degenerate, 0},
      {{0, 0.004, 0, 0}, shape_rule::line, 100, shape_status::collapsed, 1000},
      {{0, 0.004, 0, 0}, shape_rule::line, 7, shape_status::collapsed, 1000},
      {{0, 0.004, 0, 0}, shape_rule::none, 1, shape_status::ok, 0},
      {{1, 1, 2, 2}, shape_rule::line, 1, shape_status::ok, 0},  // the data's own point
      {{1, 2}, shape_rule::line, 1, shape_status::ok, 0},        // a line of one point
      {{}, shape_rule::ring, 1, shape_status::ok, 0},            // empty
      // Finer scales that keep it do not fit 32 bits.
      {{2e7, 2e7, 0, 0.001}, shape_rule::line, 100, shape_status::collapsed, 0},
  };
  for (const shape_case& c : cases) {
    const geometry_columns geometry = matrix_columns(c.xy, c.xy.size() / 2, 2, c.scale, 1);
    EXPECT_EQ(check_rounded_shape(geometry, c.rule), c.status) << c.scale;
    if (c.status == shape_status::collapsed) {
      EXPECT_EQ(scale_keeping_shape(geometry, c.rule), c.keeping) << c.scale;
    }
  }
  char buffer[320];
  const std::vector<double> ring = {0, 0.001, 0.001, 0, 0, 0, 0.001, 0};
  const geometry_columns geometry = matrix_columns(ring, 4, 2, 100, 1);
  describe_shape_problem(shape_status::collapsed, shape_rule::ring, geometry, buffer,
                         sizeof buffer);
  EXPECT_STREQ(buffer,
               "is a polygon whose ring rounds to fewer than three distinct points at scale 100 "
               "(scale 1000 keeps it)");
}

}  // namespace
}  // namespace wendlepath
