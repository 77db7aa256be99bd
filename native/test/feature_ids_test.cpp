/*
 * Checks the rules for the part and ring ids of a feature's strings against hand-made cases,
 * random ids and one very long list. The tests that expect a verdict go through one helper, which
 * asks how much scratch the ids need, provides that much and then runs the check. An empty vector
 * stands for ids that were not given and reaches the library as a null pointer. The remaining
 * tests call the sizing, part-start and whole-number functions directly.
 */
#include "feature_ids.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <random>
#include <vector>

#include "geometry_types.h"

namespace wendlepath {
namespace {

constexpr int na = missing_id;
const std::vector<int> none;  // ids not given

// At least one of the two id vectors must be filled, because the number of strings is taken from
// them. When both are, they need the same length: the count comes from `part` alone.
struct id_case {
  const char* name;
  std::vector<int> part;
  std::vector<int> ring;
  std::uint32_t type;
  id_problem expected;
};

// The scratch holds the number of ids asked for and no more, and is null when that number is 0. A
// sizing that disagrees with the check therefore means an access outside the vector or through
// null.
id_problem check(const std::vector<int>& part, const std::vector<int>& ring, std::size_t strings,
                 std::uint32_t type) {
  // The test for empty is needed because data() of an empty vector need not be null, and null is
  // what says that the ids are absent.
  const feature_ids ids{part.empty() ? nullptr : part.data(), ring.empty() ? nullptr : ring.data()};
  std::vector<int> scratch(id_scratch_size(ids, strings));
  return check_feature_ids(ids, strings, type, scratch.empty() ? nullptr : scratch.data());
}

// One case a rule, and the ids each rule must let through.
const id_case id_cases[] = {
    {"parts of any ids", {7, 7, -3}, none, code_polygon, id_problem::none},
    {"the extreme ids", {INT_MAX, -INT_MAX}, none, code_linestring, id_problem::none},
    {"the extremes as rings' parts",
     {-INT_MAX, -INT_MAX, INT_MAX},
     {1, 2, 1},
     code_multipolygon,
     id_problem::none},
    {"ring ids alone", none, {1, 2, 3, 1, 2}, code_polygon, id_problem::none},
    {"parts falling", {9, 5, 5, 1}, {1, 1, 2, 1}, code_multipolygon, id_problem::none},
    {"parts out of order, none back", {2, 9, 1, 5}, none, code_polygon, id_problem::none},
    {"a part id that is NA", {1, na}, none, code_polygon, id_problem::part_missing},
    {"ring ids on lines", none, {1, 1}, code_linestring, id_problem::ring_ids_off_polygons},
    {"ring ids on multilines",
     {1, 2},
     {1, 1},
     code_multilinestring,
     id_problem::ring_ids_off_polygons},
    {"ring ids on points", none, {1}, code_point, id_problem::ring_ids_off_polygons},
    {"a first ring id above 1", none, {2, 3}, code_polygon, id_problem::rings_not_numbered},
    {"a ring id skipped", none, {1, 3}, code_polygon, id_problem::rings_not_numbered},
    {"a ring id that is NA", none, {1, na}, code_polygon, id_problem::rings_not_numbered},
    {"a ring id of 0", none, {1, 0}, code_polygon, id_problem::rings_not_numbered},
    {"a ring id at the top of the range",
     none,
     {1, INT_MAX},
     code_polygon,
     id_problem::rings_not_numbered},
    {"a lone ring numbered 2", none, {2}, code_polygon, id_problem::rings_not_numbered},
    {"a part starting inside a polygon",
     {1, 2},
     {1, 2},
     code_multipolygon,
     id_problem::ids_disagree},
    {"a polygon starting inside a part",
     {1, 1},
     {1, 1},
     code_multipolygon,
     id_problem::ids_disagree},
    {"a line part of two strings",
     {1, 1, 2},
     none,
     code_linestring,
     id_problem::line_part_of_several_strings},
    {"a multiline part of two strings",
     {4, 4},
     none,
     code_multilinestring,
     id_problem::line_part_of_several_strings},
    {"a part whose id comes back", {1, 2, 1}, none, code_polygon, id_problem::part_strings_apart},
    {"a line part whose id comes back",
     {1, 2, 1},
     none,
     code_linestring,
     id_problem::part_strings_apart},
    {"an id back among parts falling and rising",
     {5, 3, 8, 3},
     {1, 1, 1, 1},
     code_multipolygon,
     id_problem::part_strings_apart},
};

TEST(FeatureIds, EachRuleRefusesItsCaseAndOnlyIt) {
  for (const id_case& c : id_cases) {
    const std::size_t strings = c.part.empty() ? c.ring.size() : c.part.size();
    EXPECT_EQ(check(c.part, c.ring, strings, c.type), c.expected) << c.name;
    if (c.expected != id_problem::none) {
      EXPECT_STRNE(id_problem_message(c.expected), "") << c.name;
    }
  }
}

TEST(FeatureIds, ScratchOnlyForPartsOutOfOrder) {
  const std::vector<int> rising{1, 1, 2, 3}, falling{3, 2, 2}, mixed{2, 9, 1, 1, 5};
  EXPECT_EQ(id_scratch_size({rising.data(), nullptr}, rising.size()), 0u);
  EXPECT_EQ(id_scratch_size({falling.data(), nullptr}, falling.size()), 0u);
  // The parts are 2, 9, 1 and 5: the neighbouring 1s are one part, so five strings need four
  // places.
  EXPECT_EQ(id_scratch_size({mixed.data(), nullptr}, mixed.size()), 4u);  // one per part
  EXPECT_EQ(id_scratch_size({nullptr, rising.data()}, rising.size()), 0u);
}

TEST(FeatureIds, ManyPartsOutOfOrderAreSorted) {
  // Alternating ids: no part comes back until the last, which repeats the first.
  std::vector<int> part;
  // Gives 0, -1, 2, -3, 4 and so on: all distinct, but rising and falling in turn, so the order
  // alone cannot show that no id repeats.
  for (int i = 0; i < 100000; ++i) part.push_back(i % 2 == 0 ? i : -i);
  EXPECT_EQ(check(part, none, part.size(), code_polygon), id_problem::none);
  part.push_back(0);
  EXPECT_EQ(check(part, none, part.size(), code_polygon), id_problem::part_strings_apart);
}

// Whether some part's id came before, in another part: the rule by its
// definition, string by string.
bool part_comes_back(const std::vector<int>& part) {
  for (std::size_t string = 1; string < part.size(); ++string) {
    // A string with its neighbour's id continues the same part. In {1, 2, 1} the last string
    // differs from the 2 before it and matches the first, so the answer is true; {1, 1, 2} gives
    // false.
    if (part[string] == part[string - 1]) continue;
    for (std::size_t earlier = 0; earlier < string; ++earlier) {
      if (part[earlier] == part[string]) return true;
    }
  }
  return false;
}

TEST(FeatureIds, PartsApartAsTheirDefinitionSays) {
  // The fixed seed gives the same ids on every run, so the round number in a failure is enough to
  // find its case again.
  std::mt19937 random(28);
  for (int round = 0; round < 20000; ++round) {
    std::vector<int> part(1 + random() % 9);
    const int spread = 1 + static_cast<int>(random() % 6);
    // The cast comes before the subtraction so that ids can go below zero: a spread of 6 gives -3
    // to 2, a spread of 1 only zeros. So few values for up to nine strings make repeats frequent.
    for (int& id : part) id = static_cast<int>(random() % spread) - spread / 2;
    const id_problem expected =
        part_comes_back(part) ? id_problem::part_strings_apart : id_problem::none;
    // Polygons are used because a line type would refuse neighbouring strings with the same id for
    // another reason.
    ASSERT_EQ(check(part, none, part.size(), code_multipolygon), expected) << "round " << round;
  }
}

TEST(FeatureIds, PartsStartWhereTheIdsSay) {
  const std::vector<int> part{4, 4, 9}, ring{1, 2, 1};
  const feature_ids by_part{part.data(), nullptr}, by_ring{nullptr, ring.data()};
  const feature_ids by_neither{nullptr, nullptr};
  for (std::size_t string = 0; string < 3; ++string) {
    // Both id vectors describe the same split: string 1 repeats part id 4 and has ring id 2, while
    // strings 0 and 2 begin a part.
    const bool starts = string != 1;
    EXPECT_EQ(starts_part(by_part, code_multipolygon, string), starts);
    EXPECT_EQ(starts_part(by_ring, code_polygon, string), starts);
    // Without ids, a polygon's strings are its rings; any other's, its parts.
    EXPECT_EQ(starts_part(by_neither, code_polygon, string), string == 0);
    EXPECT_TRUE(starts_part(by_neither, code_linestring, string));
  }
}

// The accepted range is symmetric, since the lowest 32-bit integer is taken by the missing value.
// Infinity and NaN must be refused too, as converting them to int is undefined.
TEST(FeatureIds, WholeIdsWithinRsRange) {
  EXPECT_TRUE(is_whole_id(2147483647.0));
  EXPECT_TRUE(is_whole_id(-2147483647.0));
  EXPECT_TRUE(is_whole_id(0.0));
  EXPECT_FALSE(is_whole_id(-2147483648.0));  // R's NA_integer_
  EXPECT_FALSE(is_whole_id(2147483648.0));
  EXPECT_FALSE(is_whole_id(1.5));
  EXPECT_FALSE(is_whole_id(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_whole_id(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace wendlepath
