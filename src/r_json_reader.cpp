// R boundary: a service's JSON answer (one or several pages) to attribute
// columns and the strings of each feature, in one call.
//
// simdjson's parser allocates and has a destructor, so it is never a local
// of a frame that makes an R call: it is held, with everything the reading
// gathers, by a `json_reading` owned by an external pointer, whose
// finalizer frees it should an R error end the call. The reading makes no R
// call that can jump while it walks the pages:
//
// 1. One pass over the pages finds the envelope and the columns, and
//    gathers every value into the reading's own memory: a cell per
//    attribute (its kind, its number, and where its text is) and the byte
//    range and ids of every string of the features. Strings are ranges into
//    the one padded copy of the pages, an R raw vector, unescaped in place
//    where the text they came from was.
// 2. With the parser freed, the result is allocated at its exact size and
//    filled from what was gathered: each column of the widest type its
//    values need, its strings made R strings.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "r_json_input.h"
#include "r_routines.h"
#include "r_sfc_builder.h"
#include "r_simdjson.h"

// R's interrupt, raised for one that R_ToplevelExec() caught (declared in
// R_ext/GraphicsDevice.h, which this file has no other use for).
extern "C" void Rf_onintr(void);

namespace {

namespace ondemand = simdjson::ondemand;

// Kinds of attribute value met in a column, one bit each.
enum value_kind : unsigned {
  kind_null = 1u,
  kind_bool = 2u,
  kind_int = 4u,     // fits R's integer
  kind_double = 8u,  // a fraction, an exponent, or an integer up to 2^53
  kind_big = 16u,    // an integer beyond 2^53: kept as its text
  kind_string = 32u,
};

enum column_type { type_logical, type_integer, type_double, type_character };

column_type type_of(unsigned kinds) {
  if (kinds & (kind_string | kind_big)) return type_character;
  if (kinds & kind_double) return type_double;
  if (kinds & kind_int) return type_integer;
  return type_logical;
}

// Character cells are byte ranges into the pages' buffer; these lengths
// mark the cells that are not.
constexpr int cell_na = -1;
constexpr int cell_true = -2;
constexpr int cell_false = -3;

// One attribute value as read: its kind, its number (a logical's 0 or 1),
// and its text in the pages' buffer (a string's, or a number's token, which
// a column that becomes character keeps as written). `length` is the
// text's length, or one of the cell_* marks for a value with no text.
struct json_cell {
  double number;
  std::size_t offset;
  int length;
  unsigned kind;
};

constexpr json_cell null_cell{0, 0, cell_na, kind_null};

struct json_column {
  std::string name;
  unsigned kinds = 0;
  std::vector<json_cell> cells;  // one per feature read so far, or fewer
};

struct declared_column {
  std::string name;
  std::string type;
  std::string tz;
  bool has_tz = false;
  bool ordered = false;
  std::vector<std::string> levels;
};

struct page_text {
  std::size_t base;    // offset of the page in the buffer
  std::size_t length;  // bytes of JSON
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

// The features' strings as gathered.
struct gathered_geometry {
  std::vector<int> feature_strings;  // strings of each feature; -1 for a null feature
  std::vector<std::size_t> offsets;  // of each string in the buffer
  std::vector<int> lengths;
  std::vector<int> part_ids;  // NA where the feature gives none
  std::vector<int> ring_ids;
  // The ids of the feature being read, until its strings are counted.
  std::vector<int> feature_part_ids;
  std::vector<int> feature_ring_ids;
};

// The features' strings as the reading leaves them for the geometry
// builders: list(buffer, strings of each feature (-1 for a null feature, 0
// for an empty one), offset and length of each string in the buffer, part
// ids, ring ids (NA where a feature gives none)).
enum geometry_slot {
  buffer_slot,
  counts_slot,
  offsets_slot,
  lengths_slot,
  part_ids_slot,
  ring_ids_slot,
  geometry_slots
};

// An empty feature (`[]`) as a string: a scale and no point.
constexpr const char* empty_feature_text = "+1";

struct json_reading {
  // What the caller asked for.
  std::string features_key;
  std::string geometry_key;
  std::string attributes_key;  // empty: attributes beside the geometry
  // The pages, each followed by simdjson's padding, in an R raw vector.
  unsigned char* buffer = nullptr;
  std::vector<page_text> pages;

  json_envelope envelope;
  std::vector<json_column> columns;
  std::unordered_map<std::string, int> column_index;
  std::size_t features = 0;
  gathered_geometry geometry;

  // The parser, whose memory is allocated once for every page, and the
  // document of the page being read.
  std::unique_ptr<ondemand::parser> parser;
  ondemand::document document;

  // The first problem met; a pass stops at it.
  bool failed = false;
  bool interrupted = false;
  bool out_of_memory = false;
  std::string message;
};

void free_reading(SEXP pointer) {
  delete static_cast<json_reading*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// R_CheckUserInterrupt() would jump over the parser: R_ToplevelExec()
// runs it where a jump ends, and says whether it came back.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// ---- Locating a problem --------------------------------------------------

struct text_position {
  std::size_t offset;
  std::size_t line;
};

text_position position_in(const json_reading& reading, std::size_t page, std::size_t offset) {
  const unsigned char* first = reading.buffer + reading.pages[page].base;
  const std::size_t length = reading.pages[page].length;
  if (offset > length) offset = length;
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) line += first[i] == '\n';
  return {offset, line};
}

// simdjson's first stage says what is wrong with a text but not where: the
// offset of the first byte that is not UTF-8, the first control character
// in a string, or the opening quote of a string left open.
std::size_t locate_text_problem(const unsigned char* text, std::size_t length,
                                simdjson::error_code error) {
  bool in_string = false;
  std::size_t string_start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    if (error == simdjson::UTF8_ERROR && byte >= 0x80) {
      std::size_t extra = 0;
      std::uint32_t least = 0;
      if (byte >= 0xC2 && byte <= 0xDF) {
        extra = 1;
        least = 0x80;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        extra = 2;
        least = 0x800;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        extra = 3;
        least = 0x10000;
      } else {
        return i;
      }
      if (i + extra >= length + (i + extra < length ? 0 : 0) && i + extra >= length) return i;
      std::uint32_t code = byte & (0x3Fu >> extra);
      for (std::size_t k = 1; k <= extra; ++k) {
        if ((text[i + k] & 0xC0u) != 0x80u) return i;
        code = (code << 6) | (text[i + k] & 0x3Fu);
      }
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
      i += extra;
      continue;
    }
    if (in_string) {
      if (byte == '\\') {
        ++i;
      } else if (byte == '"') {
        in_string = false;
      } else if (byte < 0x20 && error == simdjson::UNESCAPED_CHARS) {
        return i;
      }
    } else if (byte == '"') {
      in_string = true;
      string_start = i;
    }
  }
  return in_string ? string_start : length;
}

// simdjson's results of a string_view, read without exceptions.
template <typename Result>
simdjson::error_code view_of(Result&& result, std::string_view& view) {
  if (result.error()) return result.error();
  view = std::forward<Result>(result).value_unsafe();
  return simdjson::SUCCESS;
}
// A key as it is in the text where it has no escape (most keys), with no copy.
simdjson::error_code key_of(ondemand::field& entry, std::string_view& key) {
  const std::string_view escaped = entry.escaped_key();
  if (std::memchr(escaped.data(), '\\', escaped.size()) == nullptr) {
    key = escaped;
    return simdjson::SUCCESS;
  }
  return view_of(entry.unescaped_key(), key);
}
template <typename Value>
simdjson::error_code string_of(Value& value, std::string_view& text) {
  return view_of(value.get_string(), text);
}
simdjson::error_code token_of(ondemand::value& value, std::string_view& token) {
  token = value.raw_json_token();
  return simdjson::SUCCESS;
}

// The offset just past the root value that starts at the first byte that is
// not white space, when it is an object or array that closes; one past the
// text's length when it does not close; where it ends when it is not an
// object or array.
std::size_t root_end(const unsigned char* text, std::size_t length) {
  std::size_t depth = 0;
  std::uint64_t arrays = 0;  // bit d: whether depth d + 1 is an array (to depth 64)
  bool in_string = false;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    if (in_string) {
      if (byte == '\\') {
        ++i;
      } else if (byte == '"') {
        in_string = false;
      }
      continue;
    }
    if (byte == '"') {
      in_string = true;
    } else if (byte == '{' || byte == '[') {
      if (depth < 64) {
        const std::uint64_t bit = std::uint64_t{1} << depth;
        arrays = byte == '[' ? (arrays | bit) : (arrays & ~bit);
      }
      ++depth;
    } else if (byte == '}' || byte == ']') {
      if (depth == 0) return i;
      --depth;
      if (depth < 64 && (((arrays >> depth) & 1u) != 0) != (byte == ']')) return i;  // mismatched
      if (depth == 0) return i + 1;
    } else if (depth == 0 && byte != ' ' && byte != '\n' && byte != '\r' && byte != '\t') {
      return i;  // not an object or array
    }
  }
  return length + 1;
}

bool is_json_space(unsigned char byte) {
  return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t';
}

// ---- The passes ----------------------------------------------------------

// What a pass is doing, for its messages.
struct pass_state {
  json_reading* reading;
  std::size_t page;
  ondemand::document* document;
  std::size_t feature;  // 0-based, across pages
  bool in_feature;
  std::size_t string;       // next string across pages
  std::size_t next_column;  // where the next key is likely to be found
};

void fail(pass_state& state, const char* what, const char* field = nullptr,
          const char* at = nullptr) {
  json_reading& reading = *state.reading;
  if (reading.failed) return;
  reading.failed = true;
  char message[512];
  std::size_t offset = reading.pages[state.page].length;
  if (at != nullptr) {
    offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(at) -
                                      (reading.buffer + reading.pages[state.page].base));
  } else if (state.document != nullptr) {
    const char* location = nullptr;
    if (!state.document->current_location().get(location)) {
      offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(location) -
                                        (reading.buffer + reading.pages[state.page].base));
    }
  }
  const text_position position = position_in(reading, state.page, offset);
  std::string where;
  if (reading.pages.size() > 1) {
    where += "page " + std::to_string(state.page + 1) + ", ";
  }
  where += "byte " + std::to_string(position.offset + 1) + " (line " +
           std::to_string(position.line) + ")";
  if (state.in_feature) {
    std::snprintf(message, sizeof message, "%s%s%s%s in feature %.0f at %s", what,
                  field != nullptr ? " in field \"" : "", field != nullptr ? field : "",
                  field != nullptr ? "\"" : "", static_cast<double>(state.feature) + 1,
                  where.c_str());
  } else {
    std::snprintf(message, sizeof message, "%s%s%s%s at %s", what,
                  field != nullptr ? " in field \"" : "", field != nullptr ? field : "",
                  field != nullptr ? "\"" : "", where.c_str());
  }
  reading.message = message;
}

// What a parse error of simdjson says is wrong, in a few words.
std::string malformed(simdjson::error_code error) {
  const char* what;
  switch (error) {
    case simdjson::TAPE_ERROR:
      what = "a missing or extra comma, colon, key, brace or bracket";
      break;
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      what = "an array or object left open";
      break;
    case simdjson::UTF8_ERROR:
      what = "bytes that are not UTF-8";
      break;
    case simdjson::UNCLOSED_STRING:
      what = "a string left open";
      break;
    case simdjson::UNESCAPED_CHARS:
      what = "a control character in a string";
      break;
    case simdjson::STRING_ERROR:
      what = "a malformed string escape";
      break;
    case simdjson::NUMBER_ERROR:
    case simdjson::BIGINT_ERROR:
      what = "a malformed number";
      break;
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      what = "a malformed true, false or null";
      break;
    case simdjson::TRAILING_CONTENT:
      what = "text after the answer";
      break;
    case simdjson::EMPTY:
      what = "no JSON text";
      break;
    case simdjson::INCORRECT_TYPE:
      what = "a malformed value";
      break;
    case simdjson::DEPTH_ERROR:
      what = "arrays or objects nested too deep";
      break;
    default:
      what = simdjson::error_message(error);
  }
  return std::string("Malformed JSON (") + what + ")";
}

bool report_parse_error(pass_state& state, simdjson::error_code error, const char* field);

// A parse error of simdjson, as malformed JSON.
inline bool parse_failed(pass_state& state, simdjson::error_code error,
                         const char* field = nullptr) {
  return error != simdjson::SUCCESS && report_parse_error(state, error, field);
}

bool report_parse_error(pass_state& state, simdjson::error_code error, const char* field) {
  if (error == simdjson::TAPE_ERROR || error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
    // simdjson finds a text cut short where its structure first fails:
    // say so when the answer does not close.
    const json_reading& reading = *state.reading;
    const page_text& page = reading.pages[state.page];
    const unsigned char* text = reading.buffer + page.base;
    if (root_end(text, page.length) > page.length) {
      state.in_feature = false;  // the text ends before any feature would
      fail(state, malformed(simdjson::INCOMPLETE_ARRAY_OR_OBJECT).c_str(), nullptr,
           reinterpret_cast<const char*>(text + page.length));
      return true;
    }
  }
  fail(state, malformed(error).c_str(), field);
  return true;
}

// The token's text (a number's, or a string's with its quotes) without the
// white space after it.
std::string_view trimmed_token(std::string_view token) {
  std::size_t length = token.size();
  while (length > 0 && (token[length - 1] == ' ' || token[length - 1] == '\n' ||
                        token[length - 1] == '\r' || token[length - 1] == '\t')) {
    --length;
  }
  return token.substr(0, length);
}

// The text of a string value between its quotes, when it holds no escape:
// then it is the string itself (the text is UTF-8 and free of control
// characters, as checked before parsing), and needs no copy.
bool plain_string(ondemand::value& value, std::string_view& content) {
  const std::string_view token = trimmed_token(value.raw_json_token());
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  content = token.substr(1, token.size() - 2);
  return std::memchr(content.data(), '\\', content.size()) == nullptr;
}

// A JSON string's range in the buffer: where its text is, or, for a string
// with escapes, where its text starts, unescaped there (an unescaped string
// is never longer than its text). Refuses a string holding a NUL, which R
// strings cannot.
bool read_string_in_place(pass_state& state, ondemand::value& value, const char* field,
                          std::size_t& offset, int& length) {
  json_reading& reading = *state.reading;
  std::string_view text;
  const char* start = nullptr;
  if (plain_string(value, text)) {
    start = text.data();
  } else {
    const std::string_view token = value.raw_json_token();
    if (parse_failed(state, string_of(value, text), field)) return false;
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
      fail(state, "A string holding a NUL character (which R strings cannot)", field, token.data());
      return false;
    }
    start = token.data() + 1;
    std::memcpy(reading.buffer + (reinterpret_cast<const unsigned char*>(start) - reading.buffer),
                text.data(), text.size());
  }
  if (text.size() > 0x7fffffffu) {
    fail(state, "A string longer than R's strings", field, start);
    return false;
  }
  offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(start) - reading.buffer);
  length = static_cast<int>(text.size());
  return true;
}

// A value of none of the other kinds: null, or malformed JSON.
bool read_null(pass_state& state, ondemand::value& value, const char* field) {
  bool null;
  if (parse_failed(state, value.is_null().get(null), field)) return false;
  if (!null) {
    fail(state, "Malformed JSON (not a value)", field);
    return false;
  }
  return true;
}

// Walks a value nobody reads, so that malformed JSON inside it is found.
bool skip_value(pass_state& state, ondemand::value value, const char* field) {
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;
  switch (type) {
    case ondemand::json_type::array: {
      ondemand::array array;
      if (parse_failed(state, value.get_array().get(array), field)) return false;
      for (auto element : array) {
        ondemand::value item;
        if (parse_failed(state, element.get(item), field)) return false;
        if (!skip_value(state, item, field)) return false;
      }
      return true;
    }
    case ondemand::json_type::object: {
      ondemand::object object;
      if (parse_failed(state, value.get_object().get(object), field)) return false;
      for (auto member : object) {
        ondemand::field entry;
        if (parse_failed(state, std::move(member).get(entry), field)) return false;
        std::string_view key;
        if (parse_failed(state, key_of(entry, key), field)) return false;
        if (!skip_value(state, entry.value(), field)) return false;
      }
      return true;
    }
    case ondemand::json_type::number: {
      ondemand::number number;
      return !parse_failed(state, value.get_number().get(number), field);
    }
    case ondemand::json_type::string: {
      std::string_view text;
      return !parse_failed(state, string_of(value, text), field);
    }
    case ondemand::json_type::boolean: {
      bool flag;
      return !parse_failed(state, value.get_bool().get(flag), field);
    }
    default:
      return read_null(state, value, field);
  }
}

// The column of a key, added when it is new. Features usually list their
// fields in one order: the next column is tried first.
int column_of(pass_state& state, std::string_view key) {
  json_reading& reading = *state.reading;
  const std::size_t count = reading.columns.size();
  if (state.next_column < count && reading.columns[state.next_column].name == key) {
    return static_cast<int>(state.next_column++);
  }
  std::string name(key);
  auto found = reading.column_index.find(name);
  int index;
  if (found != reading.column_index.end()) {
    index = found->second;
  } else {
    index = static_cast<int>(count);
    reading.column_index.emplace(name, index);
    json_column column;
    column.name = std::move(name);
    reading.columns.push_back(std::move(column));
  }
  state.next_column = static_cast<std::size_t>(index) + 1;
  return index;
}

// Puts a cell in `row` of a column: the rows the column has no value for
// (it was first met later, or a feature went without it) are null, and a
// feature that gives a field twice keeps the last value.
void set_cell(json_column& column, std::size_t row, const json_cell& cell) {
  std::vector<json_cell>& cells = column.cells;
  if (cells.size() < row) cells.resize(row, null_cell);
  if (cells.size() == row) {
    cells.push_back(cell);
  } else {
    cells[row] = cell;
  }
}

// One attribute value, into its column's cell of the feature being read.
bool read_attribute(pass_state& state, std::string_view key, ondemand::value value) {
  json_reading& reading = *state.reading;
  const int index = column_of(state, key);
  json_column& column = reading.columns[static_cast<std::size_t>(index)];
  const char* field = column.name.c_str();
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;

  if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state,
         type == ondemand::json_type::array
             ? "An array where an attribute value (a string, number, logical or null) belongs"
             : "An object where an attribute value (a string, number, logical or null) belongs",
         field, at);
    return false;
  }

  json_cell cell = null_cell;
  switch (type) {
    case ondemand::json_type::string:
      cell.kind = kind_string;
      if (!read_string_in_place(state, value, field, cell.offset, cell.length)) return false;
      break;
    case ondemand::json_type::boolean: {
      bool flag = false;
      if (parse_failed(state, value.get_bool().get(flag), field)) return false;
      cell.kind = kind_bool;
      cell.number = flag ? 1 : 0;
      cell.length = flag ? cell_true : cell_false;
      break;
    }
    case ondemand::json_type::number: {
      // The token as written, kept for a column that becomes character.
      std::string_view token;
      if (parse_failed(state, token_of(value, token), field)) return false;
      token = trimmed_token(token);
      cell.offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(token.data()) -
                                             reading.buffer);
      cell.length = static_cast<int>(token.size());
      // Most numbers of an answer are integers of R's range: read as such
      // at once, the others by their type.
      std::int64_t whole = 0;
      if (!value.get_int64().get(whole) && whole >= -2147483647 && whole <= 2147483647) {
        cell.kind = kind_int;
        cell.number = static_cast<double>(whole);
        break;
      }
      ondemand::number_type number_type;
      if (parse_failed(state, value.get_number_type().get(number_type), field)) return false;
      if (number_type == ondemand::number_type::big_integer) {
        cell.kind = kind_big;  // beyond 64 bits
        break;
      }
      ondemand::number number;
      if (parse_failed(state, value.get_number().get(number), field)) return false;
      if (number.is_int64()) {
        const std::int64_t v = number.get_int64();
        cell.kind = (v >= -2147483647 && v <= 2147483647)                   ? kind_int
                    : (v >= -(INT64_C(1) << 53) && v <= (INT64_C(1) << 53)) ? kind_double
                                                                            : kind_big;
        cell.number = static_cast<double>(v);
      } else if (number.is_uint64()) {
        cell.kind = kind_big;  // beyond 2^63
      } else {
        cell.kind = kind_double;
        cell.number = number.get_double();
      }
      break;
    }
    default:
      if (!read_null(state, value, field)) return false;
      break;
  }
  column.kinds |= cell.kind;
  set_cell(column, state.feature, cell);
  return true;
}

// The strings of the geometry field: a string, an array of strings, or null.
bool read_geometry(pass_state& state, ondemand::value value, int& strings) {
  json_reading& reading = *state.reading;
  const char* field = reading.geometry_key.c_str();
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type == ondemand::json_type::null) {
    bool null;
    if (parse_failed(state, value.is_null().get(null), field)) return false;
    strings = -1;
    return true;
  }
  // A feature that gives its geometry twice keeps the last.
  gathered_geometry& gathered = reading.geometry;
  gathered.offsets.resize(state.string);
  gathered.lengths.resize(state.string);
  if (type == ondemand::json_type::string) {
    std::size_t offset = 0;
    int length = 0;
    if (!read_string_in_place(state, value, field, offset, length)) return false;
    gathered.offsets.push_back(offset);
    gathered.lengths.push_back(length);
    strings = 1;
    return true;
  }
  if (type != ondemand::json_type::array) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state, "Not a string, an array of strings or null", field, at);
    return false;
  }
  ondemand::array array;
  if (parse_failed(state, value.get_array().get(array), field)) return false;
  strings = 0;
  for (auto element : array) {
    ondemand::value item;
    if (parse_failed(state, element.get(item), field)) return false;
    ondemand::json_type item_type;
    if (parse_failed(state, item.type().get(item_type), field)) return false;
    if (item_type != ondemand::json_type::string) {
      std::string_view token;
      const char* at = token_of(item, token) ? nullptr : token.data();
      fail(state, "An array holding something other than strings", field, at);
      return false;
    }
    std::size_t offset = 0;
    int length = 0;
    if (!read_string_in_place(state, item, field, offset, length)) return false;
    gathered.offsets.push_back(offset);
    gathered.lengths.push_back(length);
    if (strings == 0x7fffffff) {
      fail(state, "Too many strings", field);
      return false;
    }
    ++strings;
  }
  return true;
}

// One id, appended to `ids`.
bool read_id(pass_state& state, ondemand::value& value, const char* field, std::vector<int>& ids) {
  double number = 0;
  const char* at = value.raw_json_token().data();
  if (value.get_double().get(number) || !(number >= -2147483647 && number <= 2147483647) ||
      number != std::floor(number)) {
    fail(state, "Not an array of integer ids", field, at);
    return false;
  }
  ids.push_back(static_cast<int>(number));
  return true;
}

// An array of ids (part or ring), into `ids`; a feature that gives them
// twice keeps the last.
bool read_ids(pass_state& state, ondemand::value value, const char* field, std::vector<int>& ids) {
  ids.clear();
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type == ondemand::json_type::number) {
    // One id alone, as JSON writers that unbox vectors of one write it.
    return read_id(state, value, field, ids);
  }
  if (type != ondemand::json_type::array) {
    fail(state, "Not an array of integer ids", field, value.raw_json_token().data());
    return false;
  }
  ondemand::array array;
  if (parse_failed(state, value.get_array().get(array), field)) return false;
  for (auto element : array) {
    ondemand::value item;
    if (parse_failed(state, element.get(item), field)) return false;
    if (ids.size() == 0x7fffffff) {
      fail(state, "Too many ids", field);
      return false;
    }
    if (!read_id(state, item, field, ids)) return false;
  }
  return true;
}

// One feature: its geometry, ids and attributes.
bool read_feature(pass_state& state, ondemand::value value) {
  json_reading& reading = *state.reading;
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type))) return false;
  if (type != ondemand::json_type::object) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state, "Not an object (a feature)", nullptr, at);
    return false;
  }
  ondemand::object object;
  if (parse_failed(state, value.get_object().get(object))) return false;
  int strings = -1;
  bool has_part_ids = false, has_ring_ids = false;
  const bool nested = !reading.attributes_key.empty();
  state.next_column = 0;
  gathered_geometry& gathered = reading.geometry;
  for (auto member : object) {
    ondemand::field entry;
    if (parse_failed(state, std::move(member).get(entry))) return false;
    std::string_view key;
    if (parse_failed(state, key_of(entry, key))) return false;
    if (key == reading.geometry_key) {
      if (!read_geometry(state, entry.value(), strings)) return false;
    } else if (key == "part_id") {
      has_part_ids = true;
      if (!read_ids(state, entry.value(), "part_id", gathered.feature_part_ids)) return false;
    } else if (key == "ring_id") {
      has_ring_ids = true;
      if (!read_ids(state, entry.value(), "ring_id", gathered.feature_ring_ids)) return false;
    } else if (nested && key == reading.attributes_key) {
      ondemand::value attributes = entry.value();
      ondemand::json_type attributes_type;
      if (parse_failed(state, attributes.type().get(attributes_type),
                       reading.attributes_key.c_str())) {
        return false;
      }
      if (attributes_type == ondemand::json_type::null) {
        bool null;
        if (parse_failed(state, attributes.is_null().get(null))) return false;
        continue;
      }
      if (attributes_type != ondemand::json_type::object) {
        std::string_view token;
        const char* at = token_of(attributes, token) ? nullptr : token.data();
        fail(state, "Not an object of attributes", reading.attributes_key.c_str(), at);
        return false;
      }
      ondemand::object inner;
      if (parse_failed(state, attributes.get_object().get(inner))) return false;
      for (auto inner_member : inner) {
        ondemand::field inner_entry;
        if (parse_failed(state, std::move(inner_member).get(inner_entry))) return false;
        std::string_view inner_key;
        if (parse_failed(state, key_of(inner_entry, inner_key))) return false;
        if (!read_attribute(state, inner_key, inner_entry.value())) return false;
      }
    } else {
      if (!read_attribute(state, key, entry.value())) return false;
    }
  }
  // Ids, where given, go with the strings one for one.
  const std::size_t string_count = strings < 0 ? 0 : static_cast<std::size_t>(strings);
  const std::size_t part_ids = gathered.feature_part_ids.size();
  const std::size_t ring_ids = gathered.feature_ring_ids.size();
  const bool parts_differ = has_part_ids && part_ids != string_count;
  if (parts_differ || (has_ring_ids && ring_ids != string_count)) {
    char what[160];
    std::snprintf(what, sizeof what, "%.0f ids for %.0f strings",
                  static_cast<double>(parts_differ ? part_ids : ring_ids),
                  static_cast<double>(string_count));
    fail(state, what, parts_differ ? "part_id" : "ring_id");
    return false;
  }
  gathered.feature_strings.push_back(strings);
  const auto append_ids = [string_count](bool has_ids, std::vector<int>& feature_ids,
                                         std::vector<int>& ids) {
    if (has_ids) {
      ids.insert(ids.end(), feature_ids.begin(), feature_ids.end());
    } else {
      for (std::size_t i = 0; i < string_count; ++i) ids.push_back(NA_INTEGER);
    }
    feature_ids.clear();
  };
  append_ids(has_part_ids, gathered.feature_part_ids, gathered.part_ids);
  append_ids(has_ring_ids, gathered.feature_ring_ids, gathered.ring_ids);
  state.string += string_count;
  return true;
}

bool read_text_field(pass_state& state, ondemand::value value, const char* field,
                     std::string& text) {
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type == ondemand::json_type::number) {
    std::string_view token;
    if (parse_failed(state, token_of(value, token), field)) return false;
    ondemand::number number;
    if (parse_failed(state, value.get_number().get(number), field)) return false;
    text = std::string(trimmed_token(token));
    return true;
  }
  std::string_view view;
  if (type != ondemand::json_type::string || string_of(value, view)) {
    fail(state, "Not a string", field);
    return false;
  }
  text = std::string(view);
  return true;
}

bool read_number_field(pass_state& state, ondemand::value value, const char* field,
                       std::vector<double>& numbers) {
  ondemand::json_type type;
  if (parse_failed(state, value.type().get(type), field)) return false;
  numbers.clear();
  double number = 0;
  if (type == ondemand::json_type::number) {
    if (parse_failed(state, value.get_double().get(number), field)) return false;
    numbers.push_back(number);
    return true;
  }
  ondemand::array array;
  if (type != ondemand::json_type::array || value.get_array().get(array)) {
    fail(state, "Not a number or an array of numbers", field);
    return false;
  }
  for (auto element : array) {
    ondemand::value item;
    if (parse_failed(state, element.get(item), field)) return false;
    if (item.get_double().get(number)) {
      fail(state, "Not a number or an array of numbers", field);
      return false;
    }
    numbers.push_back(number);
  }
  return true;
}

// The envelope's record of the columns' types: "name": "type" or
// "name": {"type": ..., "tz": ..., "levels": [...]}.
bool read_declared_columns(pass_state& state, ondemand::value value,
                           std::vector<declared_column>& declared) {
  const char* field = "columns";
  ondemand::object object;
  if (value.get_object().get(object)) {
    fail(state, "Not an object of column types", field);
    return false;
  }
  declared.clear();
  for (auto member : object) {
    ondemand::field entry;
    if (parse_failed(state, std::move(member).get(entry), field)) return false;
    std::string_view key;
    if (parse_failed(state, key_of(entry, key), field)) return false;
    declared_column column;
    column.name = std::string(key);
    ondemand::value description = entry.value();
    ondemand::json_type type;
    if (parse_failed(state, description.type().get(type), field)) return false;
    std::string_view text;
    if (type == ondemand::json_type::string) {
      if (parse_failed(state, string_of(description, text), field)) return false;
      column.type = std::string(text);
    } else if (type == ondemand::json_type::object) {
      ondemand::object details;
      if (parse_failed(state, description.get_object().get(details), field)) return false;
      for (auto detail_member : details) {
        ondemand::field detail;
        if (parse_failed(state, std::move(detail_member).get(detail), field)) return false;
        std::string_view name;
        if (parse_failed(state, key_of(detail, name), field)) return false;
        ondemand::value detail_value = detail.value();
        if (name == "type" || name == "tz") {
          if (string_of(detail_value, text)) {
            fail(state, "Not a column type (a string, or an object with a string \"type\")", field);
            return false;
          }
          if (name == "type") {
            column.type = std::string(text);
          } else {
            column.tz = std::string(text);
            column.has_tz = true;
          }
        } else if (name == "ordered") {
          if (detail_value.get_bool().get(column.ordered)) {
            fail(state, "Not a logical in \"ordered\"", field);
            return false;
          }
        } else if (name == "levels") {
          ondemand::array levels;
          if (detail_value.get_array().get(levels)) {
            fail(state, "Factor levels that are not an array of strings", field);
            return false;
          }
          for (auto level : levels) {
            if (string_of(level, text)) {
              fail(state, "Factor levels that are not an array of strings", field);
              return false;
            }
            column.levels.emplace_back(text);
          }
        } else if (!skip_value(state, detail_value, field)) {
          return false;
        }
      }
    } else {
      fail(state, "Not a column type (a string, or an object with a string \"type\")", field);
      return false;
    }
    declared.push_back(std::move(column));
  }
  return true;
}

// The page's envelope: the first page's fields are kept; a later page must
// agree on the crs and the geometry type.
bool read_envelope_field(pass_state& state, std::string_view key, ondemand::value value) {
  json_envelope& envelope = state.reading->envelope;
  if (key == "crs" || key == "geometryType") {
    const bool is_crs = key == "crs";
    const char* field = is_crs ? "crs" : "geometryType";
    ondemand::json_type type;
    if (parse_failed(state, value.type().get(type), field)) return false;
    if (type == ondemand::json_type::null) return skip_value(state, value, field);
    std::string text;
    if (!read_text_field(state, value, field, text)) return false;
    bool& has = is_crs ? envelope.has_crs : envelope.has_type;
    std::string& kept = is_crs ? envelope.crs : envelope.geometry_type;
    if (!has) {
      has = true;
      kept = std::move(text);
    } else if (kept != text) {
      std::string what = "A ";
      what += field;
      what += " (\"" + text + "\") other than the first page's (\"" + kept + "\")";
      fail(state, what.c_str(), field);
      return false;
    }
    return true;
  }
  if (key == "scale" || key == "valueScale") {
    const bool is_scale = key == "scale";
    const char* field = is_scale ? "scale" : "valueScale";
    ondemand::json_type type;
    if (parse_failed(state, value.type().get(type), field)) return false;
    if (type == ondemand::json_type::null) return skip_value(state, value, field);
    std::vector<double> numbers;
    if (!read_number_field(state, value, field, numbers)) return false;
    if (is_scale) {
      if (numbers.size() != 1) {
        fail(state, "Not a number", field);
        return false;
      }
      if (!envelope.has_scale) {
        envelope.has_scale = true;
        envelope.scale = numbers[0];
      }
    } else if (!envelope.has_value_scale) {
      envelope.has_value_scale = true;
      envelope.value_scale = std::move(numbers);
    }
    return true;
  }
  if (key == "columns") {
    if (envelope.has_columns) return skip_value(state, value, "columns");
    envelope.has_columns = true;
    return read_declared_columns(state, value, envelope.columns);
  }
  return skip_value(state, value, nullptr);
}

bool read_page(pass_state& state) {
  json_reading& reading = *state.reading;
  const page_text& page = reading.pages[state.page];
  state.document = nullptr;
  state.in_feature = false;
  ondemand::document& document = reading.document;
  simdjson::error_code error = simdjson::SUCCESS;
  // The first stage of the On-Demand parser does not check UTF-8.
  if (!simdjson::validate_utf8(reinterpret_cast<const char*>(reading.buffer + page.base),
                               page.length)) {
    error = simdjson::UTF8_ERROR;
  }
  if (!error) {
    error = reading.parser
                ->iterate(reinterpret_cast<const char*>(reading.buffer + page.base), page.length,
                          page.length + simdjson::SIMDJSON_PADDING)
                .get(document);
  }
  if (error) {
    const std::size_t offset = locate_text_problem(reading.buffer + page.base, page.length, error);
    fail(state, malformed(error).c_str(), nullptr,
         reinterpret_cast<const char*>(reading.buffer + page.base + offset));
    return false;
  }
  state.document = &document;
  ondemand::object root;
  error = document.get_object().get(root);
  if (error == simdjson::INCORRECT_TYPE) {
    fail(state, "Not a JSON object (an answer with its features)", nullptr,
         reinterpret_cast<const char*>(reading.buffer + page.base));
    return false;
  }
  if (error) {
    // Where simdjson does not say: text after the answer, or an answer left open.
    const unsigned char* text = reading.buffer + page.base;
    std::size_t end = root_end(text, page.length);
    if (end > page.length) end = page.length;
    if (end < page.length) {
      while (end < page.length && is_json_space(text[end])) ++end;
      if (end < page.length) error = simdjson::TRAILING_CONTENT;
    }
    fail(state, malformed(error).c_str(), nullptr, reinterpret_cast<const char*>(text + end));
    return false;
  }
  bool found_features = false;
  for (auto member : root) {
    ondemand::field entry;
    if (parse_failed(state, std::move(member).get(entry))) return false;
    std::string_view key;
    if (parse_failed(state, key_of(entry, key))) return false;
    if (key != reading.features_key) {
      if (!read_envelope_field(state, key, entry.value())) return false;
      continue;
    }
    const char* field = reading.features_key.c_str();
    if (found_features) {
      fail(state, "A second array of features", field);
      return false;
    }
    found_features = true;
    ondemand::value features_value = entry.value();
    ondemand::array features;
    ondemand::json_type type;
    if (parse_failed(state, features_value.type().get(type), field)) return false;
    if (type != ondemand::json_type::array) {
      std::string_view token;
      const char* at = token_of(features_value, token) ? nullptr : token.data();
      fail(state, "Not an array of features", field, at);
      return false;
    }
    if (parse_failed(state, features_value.get_array().get(features), field)) return false;
    for (auto element : features) {
      ondemand::value feature;
      state.in_feature = true;
      if (parse_failed(state, element.get(feature))) return false;
      if (!read_feature(state, feature)) return false;
      state.in_feature = false;
      ++state.feature;
      if ((state.feature & 4095u) == 0 && interrupt_pending()) {
        reading.interrupted = reading.failed = true;
        return false;
      }
    }
  }
  if (!document.at_end()) {
    fail(state, malformed(simdjson::TRAILING_CONTENT).c_str());
    return false;
  }
  if (!found_features) {
    std::string what = "No array \"" + reading.features_key + "\" of features";
    state.document = nullptr;
    fail(state, what.c_str(), nullptr, reinterpret_cast<const char*>(reading.buffer + page.base));
    return false;
  }
  return true;
}

// The pass over every page; false when it met a problem (in the reading).
// The memory it gathers into may run out: that is a problem too, never an
// exception through R.
bool read_pages(json_reading& reading) {
  try {
    reading.parser.reset(new ondemand::parser());
    pass_state state{};
    state.reading = &reading;
    for (state.page = 0; state.page < reading.pages.size(); ++state.page) {
      if (!read_page(state)) return false;
    }
    reading.features = state.feature;
    for (json_column& column : reading.columns) column.cells.resize(reading.features, null_cell);
    return true;
  } catch (const std::bad_alloc&) {
    reading.failed = true;
    reading.out_of_memory = true;
    return false;
  }
}

// The parser's memory (about the size of the text and its index) is given
// back before the result is made.
void free_parser(json_reading& reading) {
  reading.document = ondemand::document();
  reading.parser.reset();
}

// ---- Building the result ---------------------------------------------------

[[noreturn]] void raise_reading_error(const json_reading& reading) {
  if (reading.interrupted) {
    Rf_onintr();
  }
  if (reading.out_of_memory) Rf_error("Can't allocate memory to read the answer");
  wendlepath_r::raise_argument_error(reading.message.c_str());
}

SEXP make_string(const json_reading& reading, const json_cell& cell) {
  if (cell.length == cell_na) return NA_STRING;
  if (cell.length == cell_true) return Rf_mkChar("TRUE");
  if (cell.length == cell_false) return Rf_mkChar("FALSE");
  return Rf_mkCharLenCE(reinterpret_cast<const char*>(reading.buffer) + cell.offset, cell.length,
                        CE_UTF8);
}

// A character column whose values repeat (codes, categories) has each value
// made into an R string once: rows of the distinct values met so far are
// kept in an open-addressing table (R memory, `string_table_size` entries of
// row + 1, 0 empty). A column of mostly distinct values (names) gains
// nothing from it: past `string_table_trial` rows with more than half of
// them distinct, or when the table is half full, the rest go straight to R.
constexpr std::size_t string_table_size = std::size_t{1} << 16;
constexpr R_xlen_t string_table_trial = 1024;
constexpr R_xlen_t string_prefetch = 8;

inline void prefetch(const unsigned char* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

std::uint32_t string_hash(const unsigned char* first, int length) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (int i = 0; i < length; ++i) hash = (hash ^ first[i]) * 16777619u;
  return hash;
}

void fill_strings(const json_reading& reading, const json_column& column, SEXP values, int* table) {
  const R_xlen_t rows = XLENGTH(values);
  std::memset(table, 0, sizeof(int) * string_table_size);
  std::size_t distinct = 0;
  R_xlen_t texts = 0;
  bool use_table = rows <= INT_MAX - 1;
  for (R_xlen_t i = 0; i < rows; ++i) {
    const json_cell& cell = column.cells[static_cast<std::size_t>(i)];
    // The texts are spread over the whole answer: each is fetched while
    // earlier ones are made R strings.
    if (i + string_prefetch < rows) {
      prefetch(reading.buffer + column.cells[static_cast<std::size_t>(i + string_prefetch)].offset);
    }
    const int length = cell.length;
    if (length < 0 || !use_table) {
      SET_STRING_ELT(values, i, make_string(reading, cell));
      continue;
    }
    const unsigned char* text = reading.buffer + cell.offset;
    std::size_t slot = string_hash(text, length) & (string_table_size - 1);
    SEXP found = nullptr;
    while (table[slot] != 0) {
      const R_xlen_t row = table[slot] - 1;
      const json_cell& kept = column.cells[static_cast<std::size_t>(row)];
      if (kept.length == length &&
          std::memcmp(reading.buffer + kept.offset, text, static_cast<std::size_t>(length)) == 0) {
        found = STRING_ELT(values, row);
        break;
      }
      slot = (slot + 1) & (string_table_size - 1);
    }
    if (found != nullptr) {
      SET_STRING_ELT(values, i, found);
    } else {
      SET_STRING_ELT(values, i, make_string(reading, cell));
      table[slot] = static_cast<int>(i) + 1;
      ++distinct;
    }
    ++texts;
    if (distinct * 2 >= string_table_size ||
        (texts == string_table_trial && distinct * 2 > static_cast<std::size_t>(texts))) {
      use_table = false;
    }
  }
}

SEXP text_or_null(bool has, const std::string& text) {
  return has ? Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8) : NA_STRING;
}

SEXP envelope_list(const json_envelope& envelope) {
  const char* names[] = {"crs", "geometry_type", "scale", "value_scale", "columns", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  if (envelope.has_crs)
    SET_VECTOR_ELT(result, 0, Rf_ScalarString(text_or_null(true, envelope.crs)));
  if (envelope.has_type) {
    SET_VECTOR_ELT(result, 1, Rf_ScalarString(text_or_null(true, envelope.geometry_type)));
  }
  if (envelope.has_scale) SET_VECTOR_ELT(result, 2, Rf_ScalarReal(envelope.scale));
  if (envelope.has_value_scale) {
    SEXP scales = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(envelope.value_scale.size()));
    SET_VECTOR_ELT(result, 3, scales);
    for (std::size_t i = 0; i < envelope.value_scale.size(); ++i) {
      REAL(scales)[i] = envelope.value_scale[i];
    }
  }
  if (envelope.has_columns) {
    const R_xlen_t count = static_cast<R_xlen_t>(envelope.columns.size());
    SEXP columns = Rf_allocVector(VECSXP, count);
    SET_VECTOR_ELT(result, 4, columns);
    SEXP column_names = Rf_allocVector(STRSXP, count);
    Rf_setAttrib(columns, R_NamesSymbol, column_names);
    const char* fields[] = {"type", "tz", "levels", "ordered", ""};
    for (R_xlen_t i = 0; i < count; ++i) {
      const declared_column& declared = envelope.columns[static_cast<std::size_t>(i)];
      SET_STRING_ELT(column_names, i, text_or_null(true, declared.name));
      SEXP description = Rf_mkNamed(VECSXP, fields);
      SET_VECTOR_ELT(columns, i, description);
      SET_VECTOR_ELT(description, 0, Rf_ScalarString(text_or_null(true, declared.type)));
      if (declared.has_tz) {
        SET_VECTOR_ELT(description, 1, Rf_ScalarString(text_or_null(true, declared.tz)));
      }
      SET_VECTOR_ELT(description, 3, Rf_ScalarLogical(declared.ordered));
      SEXP levels = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(declared.levels.size()));
      SET_VECTOR_ELT(description, 2, levels);
      for (std::size_t k = 0; k < declared.levels.size(); ++k) {
        SET_STRING_ELT(levels, static_cast<R_xlen_t>(k), text_or_null(true, declared.levels[k]));
      }
    }
  }
  UNPROTECT(1);
  return result;
}

// An answer of many megabytes is copied into memory just taken from the
// system, which faults in a page at a time: where the system allows, huge
// pages (2 MB) make that a fault per 2 MB. Only advice: nothing changes
// where it is not taken.
void advise_huge_pages(unsigned char* first, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t huge = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(first) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(first) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)first;
  (void)size;
#endif
}

// The pages, one after another, each followed by simdjson's padding, in one
// raw vector. A page is a raw vector, a string of JSON, or (with `is_file`)
// list(path, size in bytes): the file is read straight into its place.
// A page's byte order mark is skipped, so byte offsets count from after it.
SEXP padded_pages(SEXP pages, SEXP is_file, json_reading& reading) {
  const R_xlen_t count = XLENGTH(pages);
  std::size_t total = 0;
  reading.pages.resize(static_cast<std::size_t>(count));
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP page = VECTOR_ELT(pages, i);
    std::size_t length = 0;
    if (LOGICAL(is_file)[i] == TRUE) {
      length = static_cast<std::size_t>(REAL(VECTOR_ELT(page, 1))[0]);
    } else if (TYPEOF(page) == RAWSXP) {
      length = static_cast<std::size_t>(XLENGTH(page));
    } else {
      length = static_cast<std::size_t>(LENGTH(STRING_ELT(page, 0)));
    }
    reading.pages[static_cast<std::size_t>(i)] = page_text{total, length};
    total += length + simdjson::SIMDJSON_PADDING;
  }
  SEXP buffer = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(total)));
  reading.buffer = RAW(buffer);
  advise_huge_pages(reading.buffer, total);
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP page = VECTOR_ELT(pages, i);
    const page_text& text = reading.pages[static_cast<std::size_t>(i)];
    unsigned char* place = reading.buffer + text.base;
    std::memset(place + text.length, 0, simdjson::SIMDJSON_PADDING);
    if (LOGICAL(is_file)[i] == TRUE) {
      wendlepath_r::read_json_file(STRING_ELT(VECTOR_ELT(page, 0), 0), place, text.length);
    } else if (TYPEOF(page) == RAWSXP) {
      if (text.length > 0) std::memcpy(place, RAW(page), text.length);
    } else {
      if (text.length > 0) std::memcpy(place, CHAR(STRING_ELT(page, 0)), text.length);
    }
  }
  // A page starts past its byte order mark: its text is left where it is.
  for (page_text& text : reading.pages) {
    const std::size_t mark =
        wendlepath_r::byte_order_mark_length(reading.buffer + text.base, text.length);
    text.base += mark;
    text.length -= mark;
  }
  UNPROTECT(1);
  return buffer;
}

// The features of a read answer as the feature walker reads them: ranges
// into the pages' buffer, which the geometry list keeps alive. An empty
// feature (`[]`) is one string of a scale and no point.
class json_source final : public wendlepath_r::feature_source {
 public:
  // `first_strings` (one per feature) is filled here: R memory the caller
  // keeps.
  json_source(SEXP geometry, R_xlen_t* first_strings)
      : buffer_(reinterpret_cast<const char*>(RAW(VECTOR_ELT(geometry, buffer_slot)))),
        counts_(INTEGER(VECTOR_ELT(geometry, counts_slot))),
        offsets_(REAL(VECTOR_ELT(geometry, offsets_slot))),
        lengths_(INTEGER(VECTOR_ELT(geometry, lengths_slot))),
        part_ids_(INTEGER(VECTOR_ELT(geometry, part_ids_slot))),
        ring_ids_(INTEGER(VECTOR_ELT(geometry, ring_ids_slot))),
        first_strings_(first_strings),
        features_(XLENGTH(VECTOR_ELT(geometry, counts_slot))) {
    R_xlen_t string = 0;
    for (R_xlen_t feature = 0; feature < features_; ++feature) {
      first_strings_[feature] = string;
      if (counts_[feature] > 0) string += counts_[feature];
    }
  }
  R_xlen_t features() const override { return features_; }
  R_xlen_t strings(R_xlen_t feature, char*) const override {
    const int count = counts_[feature];
    return count < 0 ? 0 : count == 0 ? 1 : count;
  }
  wendlepath_r::string_text text(R_xlen_t feature, R_xlen_t string) const override {
    if (counts_[feature] == 0) {
      return {empty_feature_text, empty_feature_text + std::strlen(empty_feature_text), false};
    }
    const R_xlen_t at = first_strings_[feature] + string;
    const char* first = buffer_ + static_cast<std::size_t>(offsets_[at]);
    return {first, first + lengths_[at], false};
  }
  wendlepath_r::feature_ids ids(R_xlen_t feature) const override {
    if (counts_[feature] <= 0) return {nullptr, nullptr};
    const R_xlen_t first = first_strings_[feature];
    return {part_ids_[first] == NA_INTEGER ? nullptr : part_ids_ + first,
            ring_ids_[first] == NA_INTEGER ? nullptr : ring_ids_ + first};
  }

 private:
  const char* buffer_;
  const int* counts_;
  const double* offsets_;
  const int* lengths_;
  const int* part_ids_;
  const int* ring_ids_;
  R_xlen_t* first_strings_;
  R_xlen_t features_;
};

static_assert(std::is_trivially_destructible<json_source>::value,
              "the source must be safe to abandon when R raises an error");

}  // namespace

extern "C" SEXP read_compressed_json_(SEXP pages, SEXP is_file, SEXP options) {
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, free_reading, TRUE);
  json_reading* owned = new (std::nothrow) json_reading();
  if (owned == nullptr) Rf_error("Can't allocate the JSON reader");
  R_SetExternalPtrAddr(holder, owned);
  json_reading& reading = *owned;
  reading.features_key = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(options, 0), 0));
  reading.geometry_key = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(options, 1), 0));
  if (VECTOR_ELT(options, 2) != R_NilValue) {
    reading.attributes_key = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(options, 2), 0));
  }
  SEXP buffer = PROTECT(padded_pages(pages, is_file, reading));

  if (!read_pages(reading)) raise_reading_error(reading);
  free_parser(reading);
  const gathered_geometry& gathered = reading.geometry;
  if (reading.features > static_cast<std::size_t>(R_XLEN_T_MAX) ||
      gathered.offsets.size() > static_cast<std::size_t>(R_XLEN_T_MAX)) {
    wendlepath_r::raise_argument_error("Too many features");
  }
  const R_xlen_t features = static_cast<R_xlen_t>(reading.features);
  const R_xlen_t strings = static_cast<R_xlen_t>(gathered.offsets.size());

  // Each column of the widest type its values need.
  const R_xlen_t column_count = static_cast<R_xlen_t>(reading.columns.size());
  SEXP columns = PROTECT(Rf_allocVector(VECSXP, column_count));
  SEXP column_names = PROTECT(Rf_allocVector(STRSXP, column_count));
  SEXP big = PROTECT(Rf_allocVector(LGLSXP, column_count));
  SEXP string_table = PROTECT(Rf_allocVector(INTSXP, string_table_size));
  for (R_xlen_t c = 0; c < column_count; ++c) {
    const json_column& column = reading.columns[static_cast<std::size_t>(c)];
    SET_STRING_ELT(column_names, c, text_or_null(true, column.name));
    LOGICAL(big)[c] = (column.kinds & kind_big) != 0;
    const json_cell* cells = column.cells.data();
    const column_type type = type_of(column.kinds);
    switch (type) {
      case type_logical:
      case type_integer: {
        const bool logical = type == type_logical;
        SEXP values = Rf_allocVector(logical ? LGLSXP : INTSXP, features);
        SET_VECTOR_ELT(columns, c, values);
        int* ints = logical ? LOGICAL(values) : INTEGER(values);
        // Logicals and integers within R's range: exact as ints.
        for (R_xlen_t i = 0; i < features; ++i) {
          ints[i] = cells[i].kind == kind_null ? NA_INTEGER : static_cast<int>(cells[i].number);
        }
        break;
      }
      case type_double: {
        SEXP values = Rf_allocVector(REALSXP, features);
        SET_VECTOR_ELT(columns, c, values);
        double* doubles = REAL(values);
        for (R_xlen_t i = 0; i < features; ++i) {
          doubles[i] = cells[i].kind == kind_null ? NA_REAL : cells[i].number;
        }
        break;
      }
      case type_character: {
        SEXP values = Rf_allocVector(STRSXP, features);
        SET_VECTOR_ELT(columns, c, values);
        fill_strings(reading, column, values, INTEGER(string_table));
        break;
      }
    }
  }
  Rf_setAttrib(columns, R_NamesSymbol, column_names);

  // The features' strings stay where they are, in the pages' buffer.
  SEXP geometry = PROTECT(Rf_allocVector(VECSXP, geometry_slots));
  SET_VECTOR_ELT(geometry, buffer_slot, buffer);
  SEXP feature_strings = Rf_allocVector(INTSXP, features);
  SET_VECTOR_ELT(geometry, counts_slot, feature_strings);
  if (features > 0) {
    std::memcpy(INTEGER(feature_strings), gathered.feature_strings.data(),
                sizeof(int) * static_cast<std::size_t>(features));
  }
  SEXP string_offsets = Rf_allocVector(REALSXP, strings);
  SET_VECTOR_ELT(geometry, offsets_slot, string_offsets);
  for (R_xlen_t i = 0; i < strings; ++i) {
    REAL(string_offsets)[i] = static_cast<double>(gathered.offsets[static_cast<std::size_t>(i)]);
  }
  const geometry_slot int_slots[] = {lengths_slot, part_ids_slot, ring_ids_slot};
  const std::vector<int>* int_values[] = {&gathered.lengths, &gathered.part_ids,
                                          &gathered.ring_ids};
  for (int k = 0; k < 3; ++k) {
    SEXP values = Rf_allocVector(INTSXP, strings);
    SET_VECTOR_ELT(geometry, int_slots[k], values);
    if (strings > 0) {
      std::memcpy(INTEGER(values), int_values[k]->data(),
                  sizeof(int) * static_cast<std::size_t>(strings));
    }
  }

  const char* names[] = {"columns", "geometry", "envelope", "big", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, columns);
  SET_VECTOR_ELT(result, 1, geometry);
  SET_VECTOR_ELT(result, 2, envelope_list(reading.envelope));
  SET_VECTOR_ELT(result, 3, big);
  // Done with the reading: free it now rather than at the next collection.
  free_reading(holder);
  UNPROTECT(8);
  return result;
}

extern "C" SEXP json_features_(SEXP geometry) {
  const unsigned char* buffer = RAW(VECTOR_ELT(geometry, buffer_slot));
  const int* counts = INTEGER(VECTOR_ELT(geometry, counts_slot));
  const double* offsets = REAL(VECTOR_ELT(geometry, offsets_slot));
  const int* lengths = INTEGER(VECTOR_ELT(geometry, lengths_slot));
  const int* part_ids = INTEGER(VECTOR_ELT(geometry, part_ids_slot));
  const int* ring_ids = INTEGER(VECTOR_ELT(geometry, ring_ids_slot));
  const R_xlen_t features = XLENGTH(VECTOR_ELT(geometry, counts_slot));

  SEXP result = PROTECT(Rf_allocVector(VECSXP, features));
  SEXP part_id_symbol = Rf_install("part_id");
  SEXP ring_id_symbol = Rf_install("ring_id");
  R_xlen_t string = 0;
  for (R_xlen_t feature = 0; feature < features; ++feature) {
    if (wendlepath_r::is_interrupt_point(feature)) R_CheckUserInterrupt();
    const int count = counts[feature];
    if (count < 0) {
      SET_VECTOR_ELT(result, feature, Rf_ScalarString(NA_STRING));
      continue;
    }
    if (count == 0) {
      SET_VECTOR_ELT(result, feature, Rf_mkString(empty_feature_text));
      continue;
    }
    SEXP texts = Rf_allocVector(STRSXP, count);
    SET_VECTOR_ELT(result, feature, texts);
    for (int i = 0; i < count; ++i) {
      SET_STRING_ELT(texts, i,
                     Rf_mkCharLenCE(reinterpret_cast<const char*>(buffer) +
                                        static_cast<std::size_t>(offsets[string + i]),
                                    lengths[string + i], CE_UTF8));
    }
    if (count > 1) {
      // The ids as given: every reader checks them as the feature walker does.
      if (part_ids[string] != NA_INTEGER) {
        SEXP ids = Rf_allocVector(INTSXP, count);
        Rf_setAttrib(texts, part_id_symbol, ids);
        std::memcpy(INTEGER(ids), part_ids + string, sizeof(int) * static_cast<std::size_t>(count));
      }
      if (ring_ids[string] != NA_INTEGER) {
        SEXP ids = Rf_allocVector(INTSXP, count);
        Rf_setAttrib(texts, ring_id_symbol, ids);
        std::memcpy(INTEGER(ids), ring_ids + string, sizeof(int) * static_cast<std::size_t>(count));
      }
    }
    string += count;
  }
  UNPROTECT(1);
  return result;
}

extern "C" SEXP json_sfc_(SEXP geometry, SEXP reading, SEXP crs) {
  const R_xlen_t features = XLENGTH(VECTOR_ELT(geometry, counts_slot));
  SEXP first_strings =
      PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(sizeof(R_xlen_t)) * features));
  const json_source source(geometry, reinterpret_cast<R_xlen_t*>(RAW(first_strings)));
  SEXP sfc =
      wendlepath_r::build_sfc(source, wendlepath_r::reading_options_of(reading), crs, R_NilValue);
  UNPROTECT(1);
  return sfc;
}
