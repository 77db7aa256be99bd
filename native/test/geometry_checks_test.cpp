/*
 * Checks how problems in a geometry text are found, placed and worded, in a lenient reading that
 * refuses only what decoding refuses and in a strict one that refuses more. One table of texts
 * drives several tests: verdicts and offsets, agreement with planning on the size, and messages.
 * The section tests hold the vector scan against the scalar one, with faults and long tokens moved
 * across many positions. The last test judges planned strings as points, lines and rings.
 */
#include "geometry_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "geometry_checks_detail.h"

namespace wendlepath {
namespace {

using problem = geometry_problem;

problem_report check(const std::string& text, bool strict) {
  return check_geometry(text.data(), text.data() + text.size(), strict);
}

std::string describe(problem_report report) {
  char buffer[128];
  describe_problem(report, buffer, sizeof buffer);
  return buffer;
}

// What each reading reports for a text: the lenient reading sees only what
// decoding refuses.
struct check_case {
  const char* text;
  problem lenient;
  // Decoding errors go before the others: '+0-1+4' reports its flags at 5 although the separator
  // at 2 is wrong too. Within a section, stray bytes go before the scale and the counts, so
  // '-0+1+2 ' reports the space at 6 and not the zero scale at 0.
  problem strict;
  // For a bad token this is the place of its sign. When something is missing it is the place where
  // the text or section ended without it: '+0+1+1+a+1+2' has 12 bytes and reports its missing
  // section at 12.
  std::size_t offset;  // of the strict report, 0-based
};

// The sign decides the limit of a token: 2000000 is 2^31, too large after '+' but allowed after
// '-', where 2000001 is refused. An extra section that decoding would skip is unused: of two,
// flags 2 reads the last, so the first is reported, at 12, while flags 1 reports the second, at
// 17. Flags 3 needs both sections here, although decoding lets both columns share a single one.
// Leading zeros change no value: '+001' is a scale of 1 and '-000' a zero scale.
const check_case check_cases[] = {
    // What writers produce, including what the package's encoder writes.
    {"", problem::none, problem::none, 0},
    {"+a", problem::none, problem::none, 0},
    {"+a+1+2-3+4", problem::none, problem::none, 0},
    {"+1+1vvvvvv-2000000", problem::none, problem::none, 0},  // the 32-bit extremes
    {"+A+01-0+V+1", problem::none, problem::none, 0},         // upper case, leading zeros, -0
    {"+0+1+0+a+1+2", problem::none, problem::none, 0},
    {"+0+1+1+a+1+2|+a+5", problem::none, problem::none, 0},
    {"+0+1+2+a+1+2|+a+5", problem::none, problem::none, 0},
    {"+0+1+3+a+1+2+3+4|+a+5+6|+b+7-8", problem::none, problem::none, 0},
    {"+0+1+1+a|+b", problem::none, problem::none, 0},  // no point, one scale each
    // Refused by decoding in both readings.
    {"+0", problem::invalid_format, problem::invalid_format, 0},
    {"+0+1+|+a+1+2", problem::invalid_format, problem::invalid_format, 0},
    {"+0+2+1+a+1+2", problem::unexpected_version, problem::unexpected_version, 3},
    {"+0+1+4+a+1+2", problem::invalid_flags, problem::invalid_flags, 5},
    {"+0+1+\x80", problem::invalid_flags, problem::invalid_flags, 5},
    // Decoded, but refused by the strict reading.
    {"+a+1+2\n", problem::none, problem::byte_outside_alphabet, 6},
    {"+a+1+2\r\n", problem::none, problem::byte_outside_alphabet, 6},
    {"+a +1+2", problem::none, problem::byte_outside_alphabet, 2},
    {"+a,+1,+2", problem::none, problem::byte_outside_alphabet, 2},
    {"+a+1+\xc3\xa9", problem::none, problem::byte_outside_alphabet, 5},
    {"+a+1+w", problem::none, problem::byte_outside_alphabet, 5},
    {" +a+1+2", problem::none, problem::text_before_sign, 0},
    {"abc", problem::none, problem::text_before_sign, 0},
    {"+a++1+2", problem::none, problem::sign_without_digits, 2},
    {"+a+1+2-", problem::none, problem::sign_without_digits, 6},
    {"+a+2000000+1", problem::none, problem::token_too_large, 2},
    {"+a-2000001+1", problem::none, problem::token_too_large, 2},
    {"+a+1+vvvvvvvvvvvvvvvvvvvv", problem::none, problem::token_too_large, 4},
    {"+a+1", problem::none, problem::unpaired_token, 2},
    {"+a+1+2+3", problem::none, problem::unpaired_token, 6},
    {"-0+1+2", problem::none, problem::zero_scale, 0},
    {"-000+1+2", problem::none, problem::zero_scale, 0},
    {"-001+1+2", problem::none, problem::negative_scale, 0},
    {"+0+1+0+000+1+2", problem::none, problem::zero_scale, 6},
    {"+0+1+0+001+1+2", problem::none, problem::none, 0},
    {"-a+1+2", problem::none, problem::negative_scale, 0},
    {"+a+1+2|+3", problem::none, problem::bar_in_plain, 6},
    {"|", problem::none, problem::bar_in_plain, 0},
    {"+0-1+0+a+1+2", problem::none, problem::header_separator, 2},
    {"+0+1 0+a+1+2", problem::none, problem::header_separator, 4},
    {"+0+1+0", problem::none, problem::missing_scale, 6},
    {"+0+1+31+2+3", problem::none, problem::text_before_sign, 6},
    {"+0+1+0+0+1+2", problem::none, problem::zero_scale, 6},
    {"+0+1+0+a+1+2|+a", problem::none, problem::unused_section, 12},
    {"+0+1+2+a+1+2|+a+5|+a+6", problem::none, problem::unused_section, 12},
    {"+0+1+1+a+1+2|+a+5|+a+6", problem::none, problem::unused_section, 17},
    {"+0+1+3+a+1+2|+a+5|+a+6|+a+7", problem::none, problem::unused_section, 17},
    {"+0+1+1+a+1+2", problem::none, problem::missing_section, 12},
    {"+0+1+3+a+1+2|+a+5", problem::none, problem::missing_section, 17},
    {"+0+1+1+a+1+2|", problem::none, problem::missing_scale, 13},
    {"+0+1+1+a+1+2|+a", problem::none, problem::too_few_values, 15},
    {"+0+1+1+a+1+2+3+4|+a+5", problem::none, problem::too_few_values, 21},
    {"+0+1+1+a+1+2|+a+5+6", problem::none, problem::too_many_values, 17},
    {"+0+1+2+a+1+2|-a+5", problem::none, problem::negative_scale, 13},
    {"+0+1+3+a+1+2|+a+5|+a+5 ", problem::none, problem::byte_outside_alphabet, 22},
    // The first problem from the start: bytes before counts, sections in order.
    {"+a+1+2+\n", problem::none, problem::byte_outside_alphabet, 7},
    {"-0+1+2 ", problem::none, problem::byte_outside_alphabet, 6},
    {"+0-1+4", problem::invalid_flags, problem::invalid_flags, 5},
};

TEST(CheckGeometry, ProblemsOfEachReading) {
  for (const check_case& c : check_cases) {
    const problem_report lenient = check(c.text, false);
    const problem_report strict = check(c.text, true);
    EXPECT_EQ(lenient.problem, c.lenient) << '"' << c.text << '"';
    EXPECT_EQ(strict.problem, c.strict) << '"' << c.text << '"';
    if (c.strict != problem::none) {
      EXPECT_EQ(strict.offset, c.offset) << '"' << c.text << '"';
    }
    // The table needs no second offset, because a text that decoding refuses gives the same
    // problem at the same place in both readings.
    if (c.lenient != problem::none) {
      EXPECT_EQ(lenient.offset, c.offset) << '"' << c.text << '"';
    }
  }
}

TEST(CheckGeometry, StrictTextIsSizedAsPlanningSizesIt) {
  for (const check_case& c : check_cases) {
    if (c.strict != problem::none) continue;
    const char* first = c.text;
    const char* last = first + std::strlen(first);
    geometry_plan planned{};
    ASSERT_EQ(plan_geometry(first, last, planned), decode_status::ok);
    geometry_plan checked{};
    // Wrong on purpose: a count that neither call below sets would stay 999 and fail, instead of
    // passing with the zero of the initializer.
    checked.points = 999;
    checked.is_null = true;
    ASSERT_EQ(plan_layout(first, last, checked), decode_status::ok);
    ASSERT_EQ(check_planned(first, last, checked).problem, problem::none);
    EXPECT_EQ(checked.points, planned.points) << '"' << c.text << '"';
    EXPECT_EQ(checked.is_null, planned.is_null) << '"' << c.text << '"';
  }
}

TEST(CheckGeometry, LenientProblemsAreWhatPlanningRefuses) {
  const char* texts[] = {"",       "+0",     "+0+1+",   "+0+1+3|x", "+0+2+1",
                         "+0+1+9", "+0+1+/", "+00+1+2", "-0+1+2",   "|+0"};
  for (const char* text : texts) {
    geometry_plan plan{};
    const decode_status status = plan_geometry(text, text + std::strlen(text), plan);
    const problem_report report = check_geometry(text, text + std::strlen(text), false);
    // Together the two checks say that the lenient reading reports a problem exactly when planning
    // refuses the text, and that it is then one of the decoding errors.
    EXPECT_EQ(is_decode_error(report.problem), status != decode_status::ok) << text;
    EXPECT_EQ(report.problem == problem::none, status == decode_status::ok) << text;
  }
}

// Offsets count from 0 and messages from 1, so offset 6 reads "at byte 7". A problem at an end
// names the byte before it instead: offset 12 reads "after byte 12", with nothing added.
TEST(CheckGeometry, EveryMessageNamesItsByte) {
  EXPECT_EQ(describe({problem::byte_outside_alphabet, 6}),
            "a byte outside the digit alphabet at byte 7");
  EXPECT_EQ(describe({problem::missing_section, 12}), "a missing extra section after byte 12");
  EXPECT_EQ(describe({problem::too_few_values, 15}),
            "fewer values than points in the section ending after byte 15");
  EXPECT_EQ(describe({problem::none, 0}), "no problem");
  for (const check_case& c : check_cases) {
    if (c.strict == problem::none) continue;
    const std::string message = describe(check(c.text, true));
    EXPECT_NE(message.find(" byte "), std::string::npos) << message;
  }

  // Cut to the buffer, always terminated; nothing written to an empty one.
  char small[8];
  // Seven characters and the terminator fill the 8 bytes. With a size of 0 there is no room even
  // for the terminator.
  describe_problem({problem::token_too_large, 99}, small, sizeof small);
  EXPECT_STREQ(small, "a token");
  char untouched = 'x';
  describe_problem({problem::token_too_large, 99}, &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

// The vector scan and the scalar scan must give the same verdict and count
// on every text; their differences would hide at block edges and in long
// tokens.
void expect_scans_agree(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  const detail::section_scan scalar = detail::scan_section_scalar(first, last);
  std::size_t tokens = 12345;
  const bool clean = detail::scan_section_fast(first, last, tokens);
  // The fast scan tells only whether the section is clean, while the scalar one also names the
  // problem, so the verdict is what can be compared. The token count is compared for clean text
  // only.
  ASSERT_EQ(clean, scalar.problem == problem::none) << '"' << text << '"';
  if (clean) {
    ASSERT_EQ(tokens, scalar.tokens) << '"' << text << '"';
  }
}

TEST(ScanSection, VectorAndScalarScansAgreeOnRandomText) {
  std::mt19937 random(42);
  const std::string alphabet = "+-+-0179avVw \n|\x80";
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = random() % 300;
    // Mostly well-formed tokens, with a rare stray byte, so that the scans
    // reach deep into the text.
    std::string text;
    while (text.size() < length) {
      text += (random() % 2) ? '+' : '-';
      // Mostly up to 4 digits, but up to 12 about one time in eight, so that tokens near and above
      // the 32-bit limit, which has seven digits, turn up too.
      const std::size_t digits = 1 + random() % (random() % 8 == 0 ? 12 : 4);
      for (std::size_t i = 0; i < digits; ++i)
        text += "0123456789abcdefghijklmnopqrstuv"[random() % 32];
    }
    if (!text.empty() && random() % 2)
      text[random() % text.size()] = alphabet[random() % alphabet.size()];
    expect_scans_agree(text);
    // The cut can end the text inside a token or right after a sign. Adding 1 to the size lets the
    // whole text through as well and keeps the divisor from being 0.
    expect_scans_agree(text.substr(0, random() % (text.size() + 1)));
  }
}

TEST(ScanSection, EveryShortLengthWithAFaultAtEveryPosition) {
  // Sections up to 64 bytes are read by two overlapping loads whose masks
  // are merged, and longer ones end with a load that overlaps the last
  // block: a fault must be seen wherever it falls, in the overlap too.
  const char faults[] = {' ', '\n', '|', 'w', '\x80', '+', '-'};
  for (std::size_t length = 1; length <= 140; ++length) {
    std::string text;
    while (text.size() < length) text += text.size() % 3 == 0 ? '-' : '7';
    // A sign at the very end would be a fault of its own and hide the one planted below: at length
    // 4, '-77-' becomes '-77a'.
    if (text.back() == '-') text.back() = 'a';
    expect_scans_agree(text);
    for (std::size_t at = 0; at < length; ++at) {
      for (const char fault : faults) {
        std::string faulty = text;
        // A planted sign need not be a fault: '+' at position 0 of '-77' leaves one good token,
        // but at position 1 it gives '-+7', where the first sign has no digits.
        faulty[at] = fault;
        expect_scans_agree(faulty);
      }
    }
  }
}

TEST(ScanSection, LongTokensAtEveryBlockPosition) {
  // Tokens of seven digits or more are read on their own: place each, with
  // either sign, across every position of the first blocks.
  const char* tokens[] = {"1vvvvvv",
                          "2000000",
                          "0000000001",
                          "4000000",
                          "0000002000000",
                          "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv",
                          "0000000000000000000000000000000000000000000000000000000000000000001"};
  // The tokens lie on both sides of the limit: 1vvvvvv is 2^31 - 1 and fits with either sign,
  // 2000000 is 2^31 and fits only after '-'. 4000000 is 2^32, whose low 32 bits are 0, so a scan
  // that let the value wrap would take it for small. Zeros in front make a token long but not
  // large.
  for (const char* token : tokens) {
    for (const char sign : {'+', '-'}) {
      for (std::size_t before = 0; before < 140; ++before) {
        std::string text = "+1";
        while (text.size() < before) text += "+1";
        // Brings the text to exactly `before` bytes, so that the token's sign lands at that
        // position; 0 and 1 are raised to 2 to keep the leading '+1'. An odd length cuts off after
        // a '+', which then becomes a digit: for 5, '+1+1+' turns into '+1+11'.
        text.resize(before < 2 ? 2 : before);
        if (!text.empty() && (text.back() == '+')) text.back() = '1';
        text += sign;
        text += token;
        for (std::size_t after : {0, 1, 5, 70}) {
          std::string full = text;
          for (std::size_t i = 0; i < after; ++i) full += "-2";
          expect_scans_agree(full);
        }
      }
    }
  }
}

TEST(ScanSection, HugeTokensAreReadOnce) {
  // A token of megabytes is read once, not once per block.
  std::string text = "+" + std::string(4 << 20, '0') + "1+" + std::string(4 << 20, 'v');
  expect_scans_agree(text);
  // The cut keeps only the '+' and zeros, so after the scale 10 and an x of 1 comes a single y of
  // 0: a complete pair, with no problem despite its millions of digits.
  const problem_report report = check("+a+1" + text.substr(0, 4 << 20), true);
  EXPECT_EQ(report.problem, problem::none);
}

// A string as a feature of a geometry vector's type.
TEST(CheckFeature, PointsAndRings) {
  struct feature_case {
    const char* text;
    feature_kind kind;
    bool strict;
    problem expected;
  };
  // A strict ring needs three distinct points, which show only once the steps are summed:
  // '+1+0+0+1+0-1+0' visits (0,0), (1,0) and (0,0) again, so it has two. In the last case z is 1,
  // 3 and 6, which makes three different rows but still two places. The limit of one point for a
  // point geometry holds in the lenient reading too.
  const feature_case cases[] = {
      {"+1+2+3", feature_kind::point, true, problem::none},
      {"+1+2+3+4+5", feature_kind::point, false, problem::several_points},
      {"+1+2+3+4+5", feature_kind::linestring, true, problem::none},
      {"+1+0+0+1+0+0+1", feature_kind::polygon, true, problem::none},
      {"+1+0+0+1+0+0+1-1-1", feature_kind::polygon, true, problem::none},
      {"+1+0+0+1+0", feature_kind::polygon, true, problem::degenerate_ring},
      {"+1+0+0+1+0-1+0", feature_kind::polygon, true, problem::degenerate_ring},  // back and forth
      {"+1+0+0+1+0+0+0-1+0", feature_kind::polygon, true, problem::degenerate_ring},
      {"+1+0+0+1+0", feature_kind::polygon, false, problem::none},  // a strict rule only
      // Distinct in x and y: a third value does not make a ring.
      {"+0+1+1+1+0+0+1+0-1+0|+1+1+2+3", feature_kind::polygon, true, problem::degenerate_ring},
  };
  for (const feature_case& c : cases) {
    geometry_plan plan;
    ASSERT_EQ(plan_geometry(c.text, c.text + std::strlen(c.text), plan), decode_status::ok);
    EXPECT_EQ(check_feature(plan, c.kind, c.strict).problem, c.expected) << c.text;
  }
  geometry_plan plan;
  const char* text = "+1+2+3+4+5+6+7";
  plan_geometry(text, text + std::strlen(text), plan);
  // The message is made from the report alone, so the report has to carry the point count: six
  // values after the scale make 3 points.
  EXPECT_EQ(describe(check_feature(plan, feature_kind::point, false)),
            "A point geometry has at most one point, this string has 3");
}

}  // namespace
}  // namespace wendlepath
