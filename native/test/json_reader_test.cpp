// Unit tests of the JSON reader's R-free core: its rules for keys, kinds of
// value, ids, depth, and the places it gives its problems.

#include "json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "r_simdjson.h"

namespace {

using wendlepath_json::json_reading;
using wendlepath_json::json_status;

// The pages one after another in one buffer, each followed by simdjson's
// padding, as the R boundary lays them out.
struct answer {
  // `reading` points into this string, so an answer must stay where it was built: a copy would
  // still refer to the old bytes.
  std::string buffer;
  json_reading reading;

  explicit answer(const std::vector<std::string>& pages, const std::string& attributes = "") {
    for (const std::string& page : pages) {
      // The offset is taken before the page is appended, and the size leaves out the padding, so a
      // problem's place can be counted within its own page.
      reading.pages.push_back({buffer.size(), page.size()});
      buffer += page;
      // simdjson may read up to this many bytes past the end of a document, so each page needs its
      // own padding, also between pages.
      buffer.append(simdjson::SIMDJSON_PADDING, '\0');
    }
    // The pointer is taken after the last append, because a growing string may move its bytes.
    reading.buffer = reinterpret_cast<const unsigned char*>(buffer.data());
    reading.buffer_size = buffer.size();
    // Without an argument the attributes are the keys of the feature itself. An added pointer
    // joins that place and does not replace it, which is how one key can be given in both.
    if (!attributes.empty()) {
      wendlepath_json::add_pointer(reading.layout, wendlepath_json::layout_role::attributes,
                                   "/" + attributes);
    }
  }
  json_status read() { return wendlepath_json::read_json(reading); }
  // Returns null for a name that became no column. The pointer leads into reading.columns and
  // holds as long as that vector is unchanged.
  const wendlepath_json::json_column* column(const std::string& name) const {
    for (const auto& column : reading.columns) {
      if (column.name == name) return &column;
    }
    return nullptr;
  }
  // Goes through text_at because an offset may lie beyond the pages, where unescaped strings are
  // kept.
  std::string text(std::size_t offset, int length) const {
    return std::string(reinterpret_cast<const char*>(reading.text_at(offset)),
                       static_cast<std::size_t>(length));
  }
};

// The list starts after 14 bytes, so the first feature of a page built this way sits at byte 15;
// the expected places further down count on it.
std::string features(const std::string& list) { return "{\"features\": [" + list + "]}"; }

TEST(JsonReader, KeysGivenTwiceAreRefusedNamingThem) {
  struct key_case {
    std::string text;
    std::string attributes;
    std::string problem;
    std::size_t feature;
    std::string field;
  };
  const std::string twice = "A key given twice";
  // A key with a role in the layout is named by its pointer, such as "/geometry", and an attribute
  // by its bare name. Features count from 1, and 0 stands for the envelope around them. Two nulls
  // are a repeat as well, although a null leaves no cell, so repeats can't be found by looking at
  // the cells.
  const std::vector<key_case> cases = {
      {features(R"({"geometry": ["+a", "+b"], "geometry": null})"), "", twice, 1, "/geometry"},
      {features(R"({}, {"part_id": 1, "geometry": "+a", "part_id": 1})"), "", twice, 2, "/part_id"},
      {features(R"({"ring_id": [], "ring_id": []})"), "", twice, 1, "/ring_id"},
      {features(R"({"a": null, "a": null})"), "", twice, 1, "a"},
      {features(R"({"a": 1, "properties": {"a": 2}})"), "properties",
       "A key given both in \"\" (the feature itself) and in \"/properties\"", 1, "a"},
      {features(R"({"properties": {"a": 1, "a": 2}})"), "properties", twice, 1, "a"},
      {features(R"({"properties": null, "properties": null})"), "properties", twice, 1,
       "/properties"},
      {R"({"scale": 1, "features": [], "scale": 1})", "", twice, 0, "/scale"},
      {R"({"features": [], "features": []})", "", "A second array of features", 0, "/features"},
  };
  for (const key_case& c : cases) {
    answer a({c.text}, c.attributes);
    ASSERT_EQ(a.read(), json_status::malformed) << c.text;
    EXPECT_EQ(a.reading.problem, c.problem) << c.text;
    EXPECT_EQ(a.reading.place.feature, c.feature) << c.text;
    EXPECT_TRUE(a.reading.place.has_field) << c.text;
    EXPECT_EQ(a.reading.place.field, c.field) << c.text;
  }
  // The same key in two features, or in two pages' envelopes, is no repeat.
  answer a({features(R"({"a": 1, "geometry": "+a"}, {"a": 2, "geometry": "+b"})"),
            R"({"scale": 1, "features": []})", R"({"scale": 1, "features": []})"});
  EXPECT_EQ(a.read(), json_status::ok) << a.reading.problem;
}

TEST(JsonReader, AttributesKeepTheirKindsAndOnlyPresentCells) {
  // 9007199254740993 is 2^53 + 1, the first whole number that a double can't hold, so it has a
  // kind of its own. -1e400 is too large for a double and becomes an infinity that is counted.
  answer a({features(
      R"({"i": 1, "s": "x\"y", "b": true}, {"d": 2.5, "n": null}, {"i": -2147483647, "big": 9007199254740993},
         {"inf": -1e400, "s": "plain", "e": ""})")});
  ASSERT_EQ(a.read(), json_status::ok) << a.reading.problem;
  EXPECT_EQ(a.reading.features, 4u);
  struct kind_case {
    const char* name;
    unsigned kinds;
    std::vector<std::uint32_t> rows;
  };
  using namespace wendlepath_json;
  // Rows count from 0. A key that is absent from a feature adds neither a cell nor a kind, a null
  // adds its kind but no cell, and an empty string is a real cell.
  const std::vector<kind_case> cases = {
      {"i", kind_int, {0, 2}},   {"s", kind_string, {0, 3}}, {"b", kind_bool, {0}},
      {"d", kind_double, {1}},   {"n", kind_null, {}},       {"big", kind_big, {2}},
      {"inf", kind_double, {3}}, {"e", kind_string, {3}},
  };
  for (const kind_case& c : cases) {
    const json_column* column = a.column(c.name);
    ASSERT_NE(column, nullptr) << c.name;
    EXPECT_EQ(column->kinds, c.kinds) << c.name;
    std::vector<std::uint32_t> rows;
    for (const json_cell& cell : column->cells) rows.push_back(cell.row);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  const json_column& strings = *a.column("s");
  // Escaped text is unescaped apart from the answer, which is left as it was.
  EXPECT_EQ(a.text(strings.cells[0].offset, strings.cells[0].length), "x\"y");
  // Offsets from buffer_size upwards refer to text held apart from the pages, so the comparison
  // shows where the unescaped copy went.
  EXPECT_GE(strings.cells[0].offset, a.reading.buffer_size);
  EXPECT_EQ(a.text(strings.cells[1].offset, strings.cells[1].length), "plain");
  EXPECT_NE(a.buffer.find(R"("x\"y")"), std::string::npos);
  // A number keeps its text, for a column that becomes character.
  const json_cell& big = a.column("big")->cells[0];
  EXPECT_EQ(a.text(big.offset, big.length), "9007199254740993");
  EXPECT_EQ(a.column("inf")->cells[0].number, -HUGE_VAL);
  EXPECT_EQ(a.reading.out_of_range, 1u);
  EXPECT_EQ(a.reading.out_of_range_column, "inf");
  // Unlike the rows of the cells, this feature number counts from 1: the infinity is in row 3.
  EXPECT_EQ(a.reading.out_of_range_feature, 4u);
}

TEST(JsonReader, FactorLevelsMayHoldOneNull) {
  answer a(
      {R"({"columns": {"f": {"type": "factor", "levels": ["a", null, "b"]}}, "features": []})"});
  ASSERT_EQ(a.read(), json_status::ok) << a.reading.problem;
  ASSERT_EQ(a.reading.envelope.columns.size(), 1u);
  const wendlepath_json::declared_column& f = a.reading.envelope.columns[0];
  // A null level keeps its position as an empty string, and its index goes into null_levels, which
  // tells it from a level that really is "".
  EXPECT_EQ(f.levels, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(f.null_levels, std::vector<std::size_t>{1});
  for (const char* levels : {R"(["a", 1])", R"(["a", true])", R"([["a"]])"}) {
    answer bad({std::string(R"({"columns": {"f": {"type": "factor", "levels": )") + levels +
                "}}, \"features\": []}"});
    EXPECT_EQ(bad.read(), json_status::malformed) << levels;
    EXPECT_EQ(bad.reading.problem, "Factor levels that are not an array of strings") << levels;
  }
}

TEST(JsonReader, IdsGoWithTheStringsOneForOne) {
  using wendlepath_json::no_id;
  // A null counts as giving the key, so the closing "part_id": null repeats the empty array before
  // it. The feature is the fifth, counted from 1.
  answer a({features(
      R"({"geometry": ["+a", "+b"], "part_id": [1, 2]}, {"geometry": null}, {"geometry": []},
         {"geometry": "+c", "ring_id": 1}, {"part_id": [], "geometry": ["+d", "+e"], "part_id": null})")});
  // The last feature gives part_id twice: refused.
  ASSERT_EQ(a.read(), json_status::malformed);
  EXPECT_EQ(a.reading.place.feature, 5u);

  answer b({features(
      R"({"geometry": ["+a", "+b"], "part_id": [1, 2]}, {"geometry": null}, {"geometry": []},
         {"geometry": "+c", "ring_id": 1}, {"ring_id": [1, 2], "geometry": ["+d", "+e\n"]})")});
  ASSERT_EQ(b.read(), json_status::ok) << b.reading.problem;
  const auto& g = b.reading.geometry;
  // A null geometry gives -1 and an empty array 0, so the two stay apart; a bare string counts as
  // an array of one.
  EXPECT_EQ(g.feature_strings, (std::vector<int>{2, -1, 0, 1, 2}));
  // Ids lie in one flat list with an entry for each string, five here, and no_id fills in where a
  // feature gave none. Features without strings take no entry.
  EXPECT_EQ(g.part_ids, (std::vector<int>{1, 2, no_id, no_id, no_id}));
  // The last feature gives its ring_id before its geometry, so ids must be accepted before the
  // number of strings is known.
  EXPECT_EQ(g.ring_ids, (std::vector<int>{no_id, no_id, 1, 1, 2}));
  ASSERT_EQ(g.offsets.size(), 5u);
  EXPECT_EQ(b.text(g.offsets[4], g.lengths[4]), "+e\n");

  struct id_case {
    std::string feature;
    std::string problem;
    std::string field;
  };
  // 2147483648 is one more than a 32-bit signed integer holds. Ids without a geometry are compared
  // with 0 strings and refused.
  const std::vector<id_case> refused = {
      {R"({"geometry": ["+a", "+b"], "part_id": [1]})", "1 ids for 2 strings", "/part_id"},
      {R"({"geometry": "+a", "ring_id": [1, 2]})", "2 ids for 1 strings", "/ring_id"},
      {R"({"ring_id": [1]})", "1 ids for 0 strings", "/ring_id"},
      {R"({"geometry": "+a", "part_id": 1.5})", "Not an array of integer ids", "/part_id"},
      {R"({"geometry": "+a", "part_id": [2147483648]})", "Not an array of integer ids", "/part_id"},
      {R"({"geometry": "+a", "part_id": "1"})", "Not an array of integer ids", "/part_id"},
  };
  for (const id_case& c : refused) {
    answer r({features(c.feature)});
    ASSERT_EQ(r.read(), json_status::malformed) << c.feature;
    EXPECT_EQ(r.reading.problem, c.problem) << c.feature;
    EXPECT_EQ(r.reading.place.field, c.field) << c.feature;
  }
}

TEST(JsonReader, NestingIsBoundedWhereverItIs) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  struct depth_case {
    std::string text;
    json_status status;
    std::size_t byte;
  };
  // These are 6 bytes, and the object they open is level 1. With 1023 brackets the depth is
  // exactly 1024 and passes; with more, bracket number 1024 opens level 1025, at byte 6 + 1024
  // counted from 1. In the last case the array and the inner object take levels 2 and 3 and 10
  // more bytes, which leaves 1021 brackets, so number 1022 is the first too deep. No role uses
  // "q": the bound holds for skipped values too.
  const std::string prefix = R"({"q": )";
  const std::vector<depth_case> cases = {
      {prefix + nested(1023) + R"(, "features": []})", json_status::ok, 0},
      {prefix + nested(1024) + R"(, "features": []})", json_status::malformed, 6 + 1024},
      {prefix + nested(200000) + R"(, "features": []})", json_status::malformed, 6 + 1024},
      {prefix + "[1, {\"a\": " + nested(1023) + R"(}], "features": []})", json_status::malformed,
       6 + 10 + 1022},
  };
  for (const depth_case& c : cases) {
    answer a({c.text});
    ASSERT_EQ(a.read(), c.status) << c.text.substr(0, 40);
    // A reading that succeeds has no place to compare.
    if (c.status == json_status::ok) continue;
    EXPECT_EQ(a.reading.problem, "Arrays or objects nested deeper than 1024 levels");
    EXPECT_EQ(a.reading.place.byte, c.byte);
  }
}

TEST(JsonReader, ProblemsAreFoundWhereTheyAre) {
  struct place_case {
    std::vector<std::string> pages;
    // All four count from 1. Byte and line restart with each page, while features count on across
    // pages, so the first feature of page 2 is feature 2 here. Feature 0 means that the problem
    // isn't put down to any one feature.
    std::size_t byte, line, page, feature;
    const char* field;  // nullptr: none
  };
  const std::string good = features(R"({"geometry": "+a"})");
  const std::vector<place_case> cases = {
      {{R"({"features": [{"geometry": "+a"})"}, 33, 1, 1, 0, nullptr},
      {{"{\"features\": [\n{\"a\": \"\\\"\"},\n{\"a\": 1 \"b\": 2}]}"}, 37, 3, 1, 2, nullptr},
      {{good, R"({"features": [{"a": tru}]})"}, 21, 1, 2, 2, "a"},
      {{good, "{\"features\": [{\"a\\u0000\": 1}]}"}, 17, 1, 2, 2, nullptr},
      {{R"({"features": [{"a": "b\u0000"}]})"}, 21, 1, 1, 1, "a"},
      {{"[]"}, 1, 1, 1, 0, nullptr},
      {{" {} x"}, 5, 1, 1, 0, nullptr},
      {{"{\"a\": \"\xff\"}"}, 8, 1, 1, 0, nullptr},
      {{good, ""}, 1, 1, 2, 0, nullptr},
  };
  for (const place_case& c : cases) {
    answer a(c.pages);
    ASSERT_EQ(a.read(), json_status::malformed) << c.pages.back();
    const auto& place = a.reading.place;
    EXPECT_EQ(place.byte, c.byte) << c.pages.back() << ": " << a.reading.problem;
    EXPECT_EQ(place.line, c.line) << c.pages.back();
    EXPECT_EQ(place.page, c.page) << c.pages.back();
    EXPECT_EQ(place.feature, c.feature) << c.pages.back();
    EXPECT_EQ(place.has_field, c.field != nullptr) << c.pages.back();
    if (c.field != nullptr) {
      EXPECT_EQ(place.field, c.field) << c.pages.back();
    }
  }
}

TEST(JsonReader, ThePollStopsTheWalk) {
  std::string list;
  for (int i = 0; i < 10000; ++i) list += std::string(i ? "," : "") + R"({"a": 1})";
  struct counter {
    int calls = 0;
    int stop_at = 0;
  };
  // The lambda captures nothing, so it converts to a plain function pointer, and its counter comes
  // in through the context.
  const auto poll = [](void* context) {
    counter& c = *static_cast<counter*>(context);
    return ++c.calls == c.stop_at;
  };
  counter never;
  answer a({features(list)});
  a.reading.poll = {poll, &never};
  ASSERT_EQ(a.read(), json_status::ok);
  // A lower bound leaves the interval between polls free to change; with 10000 features it must
  // merely be short enough for two calls.
  EXPECT_GE(never.calls, 2);
  counter second{0, 2};
  answer b({features(list)});
  b.reading.poll = {poll, &second};
  EXPECT_EQ(b.read(), json_status::interrupted);
  // No further call may follow the one that asked to stop.
  EXPECT_EQ(second.calls, 2);
  // Inside one feature too: its strings, its ids, a value nobody reads.
  std::string strings, ids, unread;
  // One feature or one skipped value may be very long, so polling once per feature would not be
  // enough. Each of these texts must reach its first poll within 10000 elements.
  for (int i = 0; i < 10000; ++i) {
    strings += std::string(i ? "," : "") + "\"+a\"";
    ids += std::string(i ? "," : "") + "1";
    unread += std::string(i ? "," : "") + "{}";
  }
  const std::vector<std::string> long_ones = {
      features(R"({"geometry": [)" + strings + "]}"),
      features(R"({"geometry": null, "part_id": [)" + ids + "]}"),
      R"({"q": [)" + unread + R"(], "features": []})",
  };
  for (const std::string& text : long_ones) {
    counter first{0, 1};
    answer c({text});
    c.reading.poll = {poll, &first};
    EXPECT_EQ(c.read(), json_status::interrupted) << text.substr(0, 40);
  }
}

TEST(JsonReader, PointersAreParsedOnceIntoKeys) {
  using wendlepath_json::parse_pointer;
  struct pointer_case {
    std::string text;
    bool valid;
    std::vector<std::string> keys;
  };
  // The empty pointer means the root and has no keys, while "/" has one key, the empty string.
  // "~1" stands for a slash and "~0" for a tilde, and they must be resolved in a single pass:
  // "~01" gives "~1", whereas replacing "~0" first would turn it into a slash.
  const std::vector<pointer_case> cases = {
      {"", true, {}},
      {"/", true, {""}},
      {"/a/b", true, {"a", "b"}},
      {"/a~1b/~0c~01", true, {"a/b", "~c~1"}},
      {"//x/", true, {"", "x", ""}},
      {"a", false, {}},
      {"/a~", false, {}},
      {"/a~2", false, {}},
  };
  for (const pointer_case& c : cases) {
    std::vector<std::string> keys;
    ASSERT_EQ(parse_pointer(c.text, keys), c.valid) << c.text;
    // After a refusal the content of `keys` is left open, so it is not compared.
    if (c.valid) {
      EXPECT_EQ(keys, c.keys) << c.text;
    }
  }
  using wendlepath_json::layout_role;
  wendlepath_json::json_layout layout;
  // A role may lie inside the object of attributes, as /p/g does in /p, but not inside or around a
  // place that is read as a value of its own: /p/g/i lies in the geometry, and /a contains the
  // features at /a/b.
  EXPECT_TRUE(add_pointer(layout, layout_role::attributes, "/p"));
  EXPECT_TRUE(add_pointer(layout, layout_role::geometry, "/p/g"));
  EXPECT_FALSE(add_pointer(layout, layout_role::part_id, "/p/g/i"));  // inside a value
  EXPECT_FALSE(add_pointer(layout, layout_role::ring_id, "/p/g"));    // the same
  EXPECT_FALSE(add_pointer(layout, layout_role::features, ""));       // not the root
  EXPECT_TRUE(add_pointer(layout, layout_role::features, "/a/b"));
  EXPECT_FALSE(add_pointer(layout, layout_role::crs, "/a"));
}

TEST(JsonReader, TheLayoutIsMatchedDuringTheWalk) {
  using wendlepath_json::layout_role;
  answer a({R"({"x": {"list": [
      {"shape": {"s": ["+a", "+b"], "p": [1, 2], "other": 1}, "props": {"n": 1}, "top": 2},
      {"shape": null, "props": {"n": 2, "v": [1, {"k": "x"}]}},
      {"props": {"v": "t\"q"}}
    ]}, "meta": {"srs": {"code": 4269}, "kind": "line"}})"});
  wendlepath_json::json_layout& layout = a.reading.layout;
  // The layout that a reading starts with also takes attributes from the feature itself; replacing
  // it is what keeps "top" from becoming a column. Pointers for features, crs and geometry_type
  // start at the page, the others at each feature.
  layout = wendlepath_json::json_layout();
  ASSERT_TRUE(add_pointer(layout, layout_role::features, "/x/list"));
  ASSERT_TRUE(add_pointer(layout, layout_role::crs, "/meta/srs/code"));
  ASSERT_TRUE(add_pointer(layout, layout_role::geometry_type, "/meta/kind"));
  ASSERT_TRUE(add_pointer(layout, layout_role::geometry, "/shape/s"));
  ASSERT_TRUE(add_pointer(layout, layout_role::part_id, "/shape/p"));
  ASSERT_TRUE(add_pointer(layout, layout_role::attributes, "/props"));
  ASSERT_EQ(a.read(), json_status::ok) << a.reading.problem;
  EXPECT_EQ(a.reading.features, 3u);
  // The code is a number in the JSON and arrives as text.
  EXPECT_EQ(a.reading.envelope.crs, "4269");
  EXPECT_EQ(a.reading.envelope.geometry_type, "line");
  // The second feature has a null where the geometry's parent should be and the third lacks that
  // parent altogether; both count as no geometry.
  EXPECT_EQ(a.reading.geometry.feature_strings, (std::vector<int>{2, -1, -1}));
  EXPECT_EQ(a.reading.geometry.part_ids[1], 2);
  // Only the object of attributes gives columns: "top" and "other" are not.
  ASSERT_EQ(a.reading.columns.size(), 2u);
  const wendlepath_json::json_column& nested = *a.column("v");
  // A column that holds an array or object holds JSON text, its strings too.
  EXPECT_NE(nested.kinds & wendlepath_json::kind_json, 0u);
  ASSERT_EQ(nested.cells.size(), 2u);
  EXPECT_EQ(a.text(nested.cells[0].offset, nested.cells[0].length), R"([1, {"k": "x"}])");
  // The string keeps its quotes and its escape, so that each cell of such a column is valid JSON
  // text, where a column of plain strings would hold the unescaped form.
  EXPECT_EQ(a.text(nested.cells[1].offset, nested.cells[1].length), R"("t\"q")");

  // Refused where asked, and skipped where not chosen.
  answer refused({features(R"({"v": {}})")});
  // An object as an attribute value is now a problem of the input instead of being kept as JSON
  // text.
  refused.reading.layout.keep_nested = false;
  EXPECT_EQ(refused.read(), json_status::malformed);
  answer skipped({features(R"({"v": {}, "w": 1})")});
  // Once a name is chosen, other attributes are skipped and give no column; while the map is
  // empty, all are taken.
  skipped.reading.layout.chosen.emplace("w", 0);
  ASSERT_EQ(skipped.read(), json_status::ok);
  ASSERT_EQ(skipped.reading.columns.size(), 1u);
  EXPECT_EQ(skipped.reading.columns[0].name, "w");
}

}  // namespace
