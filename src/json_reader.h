// The JSON reader's rules, R-free: a service's answer (one page or several,
// byte ranges of one padded buffer) walked into typed columns, the strings
// of each feature and the envelope, with a status and a place for every
// failure. Throws nothing; allocates only its own memory, freed with the
// reading. The R boundary (r_json_reader.cpp) makes the R vectors.

#ifndef WENDLEPATH_JSON_READER_H
#define WENDLEPATH_JSON_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wendlepath_json {

// Kinds of attribute value met in a column, one bit each.
enum value_kind : unsigned {
  kind_null = 1u,
  kind_bool = 2u,
  kind_int = 4u,     // fits R's integer
  kind_double = 8u,  // a fraction, an exponent, or an integer up to 2^53
  kind_big = 16u,    // an integer beyond 2^53: kept as its text
  kind_string = 32u,
  kind_json = 64u,  // an array or object, kept as its JSON text
};

enum column_type { type_logical, type_integer, type_double, type_character };

inline column_type type_of(unsigned kinds) {
  if (kinds & (kind_string | kind_big | kind_json)) return type_character;
  if (kinds & kind_double) return type_double;
  if (kinds & kind_int) return type_integer;
  return type_logical;
}

// A logical's cell has no text: its length is one of these.
constexpr int cell_true = -2;
constexpr int cell_false = -3;

// A feature gives no id for its strings (R's NA_INTEGER, checked at the
// boundary).
constexpr int no_id = INT32_MIN;

// The deepest nesting of arrays and objects read; deeper is refused.
constexpr std::size_t max_depth = 1024;

// Features are rows of 32 bits.
constexpr std::size_t max_features = 0xffffffffu;

// One attribute value present in a feature (null and absent values are not
// stored): its row, its number (a logical's 0 or 1), and its text (a
// string's, or a number's token, which a column that becomes character
// keeps as written; see json_reading::text_at()).
struct json_cell {
  double number;
  std::size_t offset;
  int length;  // or cell_true, cell_false
  std::uint32_t row;
};

struct json_column {
  std::string name;
  unsigned kinds = 0;
  std::vector<json_cell> cells;  // in row order
  // The feature (row + 1) that last gave this key, null included, and
  // the layout's object of attributes it was in.
  std::size_t given_in = 0;
  int given_by = -1;
};

struct declared_column {
  std::string name;
  std::string type;
  std::string tz;
  bool has_tz = false;
  bool ordered = false;
  std::vector<std::string> levels;
  std::vector<std::size_t> null_levels;  // NA levels, by their place in `levels`
};

// Where the layout finds a thing: a JSON Pointer's text (for messages) and
// its keys, unescaped.
enum class layout_role {
  features,
  crs,
  geometry_type,
  scale,
  value_scale,
  columns,  // from the root
  geometry,
  attributes,
  part_id,
  ring_id  // from a feature
};

struct layout_pointer {
  layout_role role;
  std::string text;
  std::vector<std::string> keys;
};

// Pointers from the root, then from each feature; at most max_pointers of
// each, as the walk keeps one bit per pointer.
constexpr std::size_t max_pointers = 64;

struct json_layout {
  std::vector<layout_pointer> root;
  std::vector<layout_pointer> feature;
  // The attributes read, by name; empty for every one.
  std::unordered_map<std::string, int> chosen;
  // Arrays and objects as attribute values: kept as their text, or refused.
  bool keep_nested = true;
};

// The keys of an RFC 6901 pointer ("" is the whole value; "~0" is "~" and
// "~1" is "/"); false when it is not one.
bool parse_pointer(const std::string& text, std::vector<std::string>& keys);

// Adds a pointer of `role`; false when it is malformed, one of its scope's
// pointers already, or one pointer too many.
bool add_pointer(json_layout& layout, layout_role role, const std::string& text);

// The package's own envelope.
json_layout default_layout();

struct page_text {
  std::size_t base;    // offset of the page in the buffer
  std::size_t length;  // bytes of JSON; simdjson's padding follows
};

struct json_envelope {
  bool has_crs = false;
  std::string crs;
  bool has_type = false;
  std::string geometry_type;
  bool has_scale = false;
  double scale = 0;
  std::vector<double> value_scale;
  bool has_value_scale = false;
  bool has_columns = false;
  std::vector<declared_column> columns;
};

// The features' strings, each a range (see json_reading::text_at()).
struct gathered_geometry {
  std::vector<int> feature_strings;  // strings of each feature; -1 for a null feature
  std::vector<std::size_t> offsets;  // of each string
  std::vector<int> lengths;
  std::vector<int> part_ids;  // no_id where the feature gives none
  std::vector<int> ring_ids;
};

// Where a problem is: each 1-based, 0 where unknown.
struct json_place {
  std::size_t byte = 0;
  std::size_t line = 0;
  std::size_t page = 0;
  std::size_t feature = 0;
  bool has_field = false;
  std::string field;
};

enum class json_status { ok, malformed, out_of_memory, interrupted };

// Called during the walk (at least every megabyte of text, after each
// feature, and inside long arrays); returns true to stop the walk.
struct json_poll {
  bool (*stop)(void* context) = nullptr;
  void* context = nullptr;
};

struct json_parser;  // simdjson's, kept out of this header

struct json_reading {
  json_reading();
  ~json_reading();
  json_reading(const json_reading&) = delete;
  json_reading& operator=(const json_reading&) = delete;

  // What the caller gives.
  json_layout layout = default_layout();
  const unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
  std::vector<page_text> pages;
  json_poll poll;

  // What the walk gathers.
  json_envelope envelope;
  std::vector<json_column> columns;
  std::unordered_map<std::string, int> column_index;
  std::size_t features = 0;
  gathered_geometry geometry;
  // Strings that held escapes, unescaped, one after another: a text offset
  // of buffer_size or more is here.
  std::string unescaped;
  // Numbers beyond a double's range, read as Inf or -Inf: how many, and the
  // first one's column and feature (1-based).
  std::size_t out_of_range = 0;
  std::string out_of_range_column;
  std::size_t out_of_range_feature = 0;

  // The first problem; the walk stops at it.
  json_status status = json_status::ok;
  std::string problem;
  json_place place;

  // The text at `offset`: in the buffer, or among the unescaped strings.
  const unsigned char* text_at(std::size_t offset) const {
    return offset < buffer_size
               ? buffer + offset
               : reinterpret_cast<const unsigned char*>(unescaped.data()) + (offset - buffer_size);
  }

  std::unique_ptr<json_parser> parser;
};

// Walks every page into `reading`; the parser's memory is freed before it
// returns.
json_status read_json(json_reading& reading);

}  // namespace wendlepath_json

#endif  // WENDLEPATH_JSON_READER_H
