// The JSON reader's rules, R-free (see json_reader.h): one pass of simdjson's
// On-Demand parser over each page gathers every value into the reading's
// own memory. Strings are ranges into the pages' buffer, or, where they
// held escapes, into the reading's own store of unescaped strings: the
// text is never written to, so every later problem is found where it is.

#include "json_reader.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "r_simdjson.h"

namespace wendlepath_json {

struct json_parser {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
};

json_reading::json_reading() = default;
json_reading::~json_reading() = default;

namespace {

namespace ondemand = simdjson::ondemand;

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
// A key as it is in the text where it has no escape (most keys), with no
// copy; `at` is where it is in the text.
simdjson::error_code key_of(ondemand::field& entry, std::string_view& key, const char*& at) {
  const std::string_view escaped = entry.escaped_key();
  at = escaped.data();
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

// The caller's poll is asked after this many values or bytes of text.
constexpr unsigned poll_values = 4096;
constexpr std::size_t poll_bytes = std::size_t{1} << 20;

// What a pass is doing, for its messages.
struct pass_state {
  json_reading* reading;
  std::size_t page;
  ondemand::document* document;
  std::size_t feature;  // 0-based, across pages
  bool in_feature;
  std::size_t string;       // next string across pages
  std::size_t next_column;  // where the next key is likely to be found
  unsigned values_since_poll;
  std::size_t polled_at;  // offset in the page
  // The layout's pointers from a feature: those with keys, the object of
  // attributes that is the feature itself, and the ids' (-1: none).
  std::uint64_t feature_pointers;
  int self_attributes;
  int part_id_pointer;
  int ring_id_pointer;
};

const unsigned char* page_start(const pass_state& state) {
  return state.reading->buffer + state.reading->pages[state.page].base;
}

std::size_t offset_in_page(const pass_state& state, const char* at) {
  return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(at) - page_start(state));
}

void fail(pass_state& state, const char* what, const char* field = nullptr,
          const char* at = nullptr) {
  json_reading& reading = *state.reading;
  if (reading.status != json_status::ok) return;
  reading.status = json_status::malformed;
  std::size_t offset = reading.pages[state.page].length;
  if (at != nullptr) {
    offset = offset_in_page(state, at);
  } else if (state.document != nullptr) {
    const char* location = nullptr;
    if (!state.document->current_location().get(location)) offset = offset_in_page(state, location);
  }
  const text_position position = position_in(reading, state.page, offset);
  json_place& place = reading.place;
  place.byte = position.offset + 1;
  place.line = position.line;
  place.page = state.page + 1;
  place.feature = state.in_feature ? state.feature + 1 : 0;
  place.has_field = field != nullptr;
  if (field != nullptr) place.field = field;
  reading.problem = what;
}

// Asks the caller's poll whether to stop, every poll_values values or
// poll_bytes of text (`at`, where the walk is, when known); true when it
// says so, and the reading is then interrupted.
bool stopped(pass_state& state, const char* at = nullptr) {
  json_reading& reading = *state.reading;
  const std::size_t offset = at != nullptr ? offset_in_page(state, at) : state.polled_at;
  if (++state.values_since_poll < poll_values && offset - state.polled_at < poll_bytes &&
      offset >= state.polled_at) {
    return false;
  }
  state.values_since_poll = 0;
  state.polled_at = offset;
  if (reading.poll.stop == nullptr || !reading.poll.stop(reading.poll.context)) return false;
  if (reading.status == json_status::ok) reading.status = json_status::interrupted;
  return true;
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
  json_reading& reading = *state.reading;
  if (error == simdjson::MEMALLOC) {
    if (reading.status == json_status::ok) reading.status = json_status::out_of_memory;
    return true;
  }
  if (error == simdjson::TAPE_ERROR || error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
    // simdjson finds a text cut short where its structure first fails:
    // say so when the answer does not close.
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

// A key, refused when it holds a NUL (which R's names cannot); `at` is
// where it is in the text (an unescaped key is elsewhere).
bool read_key(pass_state& state, ondemand::field& entry, std::string_view& key, const char*& at,
              const char* field = nullptr) {
  if (parse_failed(state, key_of(entry, key, at), field)) return false;
  if (std::memchr(key.data(), '\0', key.size()) != nullptr) {
    fail(state, "A key holding a NUL character (which R's names cannot)", field, at);
    return false;
  }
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

// A JSON string's range (see json_reading::text_at()): where its text is,
// or, for a string with escapes, where it was unescaped to. Refuses a
// string holding a NUL, which R strings cannot.
bool read_string(pass_state& state, ondemand::value& value, const char* field, std::size_t& offset,
                 int& length) {
  json_reading& reading = *state.reading;
  std::string_view text;
  if (plain_string(value, text)) {
    offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(text.data()) -
                                      reading.buffer);
  } else {
    const std::string_view token = value.raw_json_token();
    if (parse_failed(state, string_of(value, text), field)) return false;
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
      fail(state, "A string holding a NUL character (which R strings cannot)", field, token.data());
      return false;
    }
    offset = reading.buffer_size + reading.unescaped.size();
    reading.unescaped.append(text.data(), text.size());
  }
  if (text.size() > 0x7fffffffu) {
    fail(state, "A string longer than R's strings", field, value.raw_json_token().data());
    return false;
  }
  length = static_cast<int>(text.size());
  return true;
}

// A value of none of the other kinds: null, or malformed JSON.
bool read_null(pass_state& state, ondemand::value& value, const char* field) {
  bool null = false;
  if (parse_failed(state, value.is_null().get(null), field)) return false;
  if (!null) {
    fail(state, "Malformed JSON (not a value)", field);
    return false;
  }
  return true;
}

// Whether `token` is a number as JSON writes one.
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  const std::size_t n = token.size();
  const auto digits = [&]() {
    const std::size_t start = i;
    while (i < n && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && token[i] == '-') ++i;
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// A number as JSON writes it that simdjson refuses, one beyond a double's
// range: infinite where its exponent is positive, else 0.
double beyond_range(std::string_view token, bool& infinite) {
  const bool negative = !token.empty() && token[0] == '-';
  std::size_t e = 0;
  while (e < token.size() && token[e] != 'e' && token[e] != 'E') ++e;
  infinite = e + 1 < token.size() && token[e + 1] != '-';
  const double magnitude = infinite ? HUGE_VAL : 0.0;
  return negative ? -magnitude : magnitude;
}

// Walks a value nobody reads, so that malformed JSON inside it is found.
// `depth` counts the arrays and objects around it; deeper than max_depth
// is refused, so the walk's recursion is bounded.
bool skip_value(pass_state& state, ondemand::value value, const char* field, std::size_t depth) {
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type), field)) return false;
  if ((type == ondemand::json_type::array || type == ondemand::json_type::object) &&
      depth >= max_depth) {
    char what[96];
    std::snprintf(what, sizeof what, "Arrays or objects nested deeper than %u levels",
                  static_cast<unsigned>(max_depth));
    fail(state, what, field, value.raw_json_token().data());
    return false;
  }
  switch (type) {
    case ondemand::json_type::array: {
      ondemand::array array;
      if (parse_failed(state, value.get_array().get(array), field)) return false;
      for (auto element : array) {
        ondemand::value item;
        if (parse_failed(state, element.get(item), field)) return false;
        if (stopped(state, item.raw_json_token().data())) return false;
        if (!skip_value(state, item, field, depth + 1)) return false;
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
        const char* at = nullptr;
        if (!read_key(state, entry, key, at, field)) return false;
        if (stopped(state, at)) return false;
        if (!skip_value(state, entry.value(), field, depth + 1)) return false;
      }
      return true;
    }
    case ondemand::json_type::number: {
      ondemand::number number;
      const simdjson::error_code error = value.get_number().get(number);
      if (error == simdjson::NUMBER_ERROR &&
          is_json_number(trimmed_token(value.raw_json_token()))) {
        return true;  // beyond a double's range, read by nobody
      }
      return !parse_failed(state, error, field);
    }
    case ondemand::json_type::string: {
      std::string_view text;
      return !parse_failed(state, string_of(value, text), field);
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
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

// The text of a pointer, for a message: `""` for the feature itself.
std::string shown_pointer(const layout_pointer& pointer) {
  return pointer.text.empty() ? std::string("\"\" (the feature itself)")
                              : "\"" + pointer.text + "\"";
}

// An array or object as an attribute value: its JSON text, checked by the
// walk over it, in the cell; or refused.
bool read_nested_value(pass_state& state, ondemand::value value, const char* field,
                       ondemand::json_type type, json_cell& cell) {
  json_reading& reading = *state.reading;
  std::string_view token;
  const char* at = token_of(value, token) ? nullptr : token.data();
  if (!reading.layout.keep_nested || at == nullptr) {
    fail(state,
         type == ondemand::json_type::array
             ? "An array where an attribute value (a string, number, logical or null) belongs"
             : "An object where an attribute value (a string, number, logical or null) belongs",
         field, at);
    return false;
  }
  if (!skip_value(state, value, field, 1)) return false;
  const unsigned char* first = reinterpret_cast<const unsigned char*>(at);
  const unsigned char* page_end = page_start(state) + reading.pages[state.page].length;
  const std::size_t end = root_end(first, static_cast<std::size_t>(page_end - first));
  if (end > static_cast<std::size_t>(page_end - first) || end > 0x7fffffffu) {
    fail(state, "A value longer than R's strings", field, at);
    return false;
  }
  cell.offset = static_cast<std::size_t>(first - reading.buffer);
  cell.length = static_cast<int>(end);
  return true;
}

// One attribute value, into its column's cell of the feature being read
// (`source`: the layout's object of attributes it is in). A key the feature
// has given already is refused: no value is dropped. A member the layout
// does not choose is checked and skipped.
bool read_attribute(pass_state& state, std::string_view key, const char* at, ondemand::value value,
                    int source) {
  json_reading& reading = *state.reading;
  if (!reading.layout.chosen.empty() &&
      reading.layout.chosen.find(std::string(key)) == reading.layout.chosen.end()) {
    return skip_value(state, value, nullptr, 1);
  }
  const int index = column_of(state, key);
  json_column& column = reading.columns[static_cast<std::size_t>(index)];
  const char* field = column.name.c_str();
  if (column.given_in == state.feature + 1) {
    if (column.given_by == source) {
      fail(state, "A key given twice", field, at);
    } else {
      const std::vector<layout_pointer>& pointers = reading.layout.feature;
      const std::string what = "A key given both in " +
                               shown_pointer(pointers[static_cast<std::size_t>(column.given_by)]) +
                               " and in " +
                               shown_pointer(pointers[static_cast<std::size_t>(source)]);
      fail(state, what.c_str(), field, at);
    }
    return false;
  }
  column.given_in = state.feature + 1;
  column.given_by = source;
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type), field)) return false;

  if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
    json_cell cell{0, 0, 0, static_cast<std::uint32_t>(state.feature)};
    if (!read_nested_value(state, value, field, type, cell)) return false;
    column.kinds |= kind_json;
    column.cells.push_back(cell);
    return true;
  }

  json_cell cell{0, 0, 0, static_cast<std::uint32_t>(state.feature)};
  unsigned kind = kind_null;
  switch (type) {
    case ondemand::json_type::string:
      kind = kind_string;
      if (!read_string(state, value, field, cell.offset, cell.length)) return false;
      break;
    case ondemand::json_type::boolean: {
      bool flag = false;
      if (parse_failed(state, value.get_bool().get(flag), field)) return false;
      kind = kind_bool;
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
        kind = kind_int;
        // -0 keeps its sign for a column recorded as double.
        cell.number =
            whole == 0 && !token.empty() && token[0] == '-' ? -0.0 : static_cast<double>(whole);
        break;
      }
      ondemand::number_type number_type{};
      if (parse_failed(state, value.get_number_type().get(number_type), field)) return false;
      if (number_type == ondemand::number_type::big_integer) {
        kind = kind_big;  // beyond 64 bits
        break;
      }
      ondemand::number number;
      const simdjson::error_code error = value.get_number().get(number);
      if (error == simdjson::NUMBER_ERROR && is_json_number(token)) {
        // Valid JSON beyond a double's range: Inf or -Inf, as jsonlite reads it.
        bool infinite = false;
        kind = kind_double;
        cell.number = beyond_range(token, infinite);
        if (infinite && reading.out_of_range++ == 0) {
          reading.out_of_range_column = column.name;
          reading.out_of_range_feature = state.feature + 1;
        }
        break;
      }
      if (parse_failed(state, error, field)) return false;
      if (number.is_int64()) {
        const std::int64_t v = number.get_int64();
        kind = (v >= -2147483647 && v <= 2147483647)                   ? kind_int
               : (v >= -(INT64_C(1) << 53) && v <= (INT64_C(1) << 53)) ? kind_double
                                                                       : kind_big;
        cell.number = static_cast<double>(v);
      } else if (number.is_uint64()) {
        kind = kind_big;  // beyond 2^63
      } else {
        kind = kind_double;
        cell.number = number.get_double();
      }
      break;
    }
    default:
      if (!read_null(state, value, field)) return false;
      break;
  }
  column.kinds |= kind;
  if (kind != kind_null) column.cells.push_back(cell);
  return true;
}

// The strings of the geometry field: a string, an array of strings, or null.
bool read_geometry(pass_state& state, ondemand::value value, const char* field, int& strings) {
  json_reading& reading = *state.reading;
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type == ondemand::json_type::null) {
    bool null = false;
    if (parse_failed(state, value.is_null().get(null), field)) return false;
    strings = -1;
    return true;
  }
  gathered_geometry& gathered = reading.geometry;
  if (type == ondemand::json_type::string) {
    std::size_t offset = 0;
    int length = 0;
    if (!read_string(state, value, field, offset, length)) return false;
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
    ondemand::json_type item_type{};
    if (parse_failed(state, item.type().get(item_type), field)) return false;
    if (item_type != ondemand::json_type::string) {
      std::string_view token;
      const char* at = token_of(item, token) ? nullptr : token.data();
      fail(state, "An array holding something other than strings", field, at);
      return false;
    }
    if (stopped(state, item.raw_json_token().data())) return false;
    std::size_t offset = 0;
    int length = 0;
    if (!read_string(state, item, field, offset, length)) return false;
    if (strings == 0x7fffffff) {
      fail(state, "Too many strings", field);
      return false;
    }
    gathered.offsets.push_back(offset);
    gathered.lengths.push_back(length);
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

// An array of ids (part or ring), appended to `ids`.
bool read_ids(pass_state& state, ondemand::value value, const char* field, std::vector<int>& ids) {
  ondemand::json_type type{};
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
  std::size_t count = 0;
  for (auto element : array) {
    ondemand::value item;
    if (parse_failed(state, element.get(item), field)) return false;
    if (count++ == 0x7fffffff) {
      fail(state, "Too many ids", field);
      return false;
    }
    if (stopped(state, item.raw_json_token().data())) return false;
    if (!read_id(state, item, field, ids)) return false;
  }
  return true;
}

// ---- The layout ----------------------------------------------------------

// What the walk of one feature, or of a page's root, has met.
struct layout_walk {
  const std::vector<layout_pointer>* pointers;
  std::uint64_t found;                         // one bit per pointer whose value was met
  int strings;                                 // the feature's, -1 for none
  std::unordered_set<std::string>* root_keys;  // the root's keys, each refused twice
};

constexpr std::uint64_t bit_of(std::size_t index) { return std::uint64_t{1} << index; }

std::size_t lowest(std::uint64_t bits) {
  std::size_t index = 0;
  while ((bits & bit_of(index)) == 0) ++index;
  return index;
}

bool walk_layout_object(pass_state& state, layout_walk& walk, ondemand::object object,
                        std::size_t depth, std::uint64_t candidates, int source);

// A value where pointers (`candidates`) go on: an object, or null, where
// none of them finds anything.
bool walk_deeper(pass_state& state, layout_walk& walk, ondemand::value value, std::size_t depth,
                 std::uint64_t candidates, int source) {
  const char* field = (*walk.pointers)[lowest(candidates)].text.c_str();
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type == ondemand::json_type::null) return read_null(state, value, field);
  if (type != ondemand::json_type::object) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state, "Not an object, where the layout's pointer goes on", field, at);
    return false;
  }
  ondemand::object object;
  if (parse_failed(state, value.get_object().get(object), field)) return false;
  return walk_layout_object(state, walk, object, depth, candidates, source);
}

bool read_features(pass_state& state, ondemand::value value, const char* field);
bool read_envelope_value(pass_state& state, layout_role role, const char* field,
                         ondemand::value value);

// The value a pointer finds; `deeper`: the pointers that go on inside it
// (an object of attributes may hold others).
bool read_layout_value(pass_state& state, layout_walk& walk, std::size_t index,
                       ondemand::value value, std::size_t depth, std::uint64_t deeper) {
  const layout_pointer& pointer = (*walk.pointers)[index];
  const char* field = pointer.text.c_str();
  gathered_geometry& gathered = state.reading->geometry;
  switch (pointer.role) {
    case layout_role::geometry:
      return read_geometry(state, value, field, walk.strings);
    case layout_role::part_id:
      return read_ids(state, value, field, gathered.part_ids);
    case layout_role::ring_id:
      return read_ids(state, value, field, gathered.ring_ids);
    case layout_role::attributes: {
      ondemand::json_type type{};
      if (parse_failed(state, value.type().get(type), field)) return false;
      if (type != ondemand::json_type::object && type != ondemand::json_type::null) {
        std::string_view token;
        const char* at = token_of(value, token) ? nullptr : token.data();
        fail(state, "Not an object of attributes", field, at);
        return false;
      }
      return walk_deeper(state, walk, value, depth, deeper | bit_of(index),
                         static_cast<int>(index));
    }
    case layout_role::features:
      return read_features(state, value, field);
    default:
      return read_envelope_value(state, pointer.role, field, value);
  }
}

// An object on the way of the pointers `candidates`, whose first `depth`
// keys led here. Its other members are attributes of the object of
// attributes `source`, or, where it is -1, checked and skipped.
bool walk_layout_object(pass_state& state, layout_walk& walk, ondemand::object object,
                        std::size_t depth, std::uint64_t candidates, int source) {
  const std::vector<layout_pointer>& pointers = *walk.pointers;
  if (source >= 0) candidates &= ~bit_of(static_cast<std::size_t>(source));
  std::uint64_t met = 0;
  for (auto member : object) {
    ondemand::field entry;
    if (parse_failed(state, std::move(member).get(entry))) return false;
    std::string_view key;
    const char* at = nullptr;
    if (!read_key(state, entry, key, at)) return false;
    if (stopped(state, at)) return false;
    std::uint64_t on_way = 0;
    std::size_t exact = max_pointers;
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      if ((candidates & bit_of(i)) == 0) continue;
      const std::vector<std::string>& keys = pointers[i].keys;
      if (keys.size() > depth && keys[depth] == key) {
        on_way |= bit_of(i);
        if (keys.size() == depth + 1) exact = i;
      }
    }
    if (on_way == 0) {
      if (walk.root_keys != nullptr && depth == 0 && !walk.root_keys->emplace(key).second) {
        const std::string field(key);
        fail(state, "A key given twice", field.c_str(), at);
        return false;
      }
      const bool read = source >= 0 ? read_attribute(state, key, at, entry.value(), source)
                                    : skip_value(state, entry.value(), nullptr, depth + 1);
      if (!read) return false;
      continue;
    }
    if ((met & on_way) != 0) {
      const layout_pointer& again = pointers[lowest(met & on_way)];
      fail(state,
           again.role == layout_role::features ? "A second array of features" : "A key given twice",
           again.text.c_str(), at);
      return false;
    }
    met |= on_way;
    if (exact == max_pointers) {
      if (!walk_deeper(state, walk, entry.value(), depth + 1, on_way, -1)) return false;
      continue;
    }
    walk.found |= bit_of(exact);
    if (!read_layout_value(state, walk, exact, entry.value(), depth + 1, on_way & ~bit_of(exact))) {
      return false;
    }
  }
  return true;
}

// One feature: its geometry, ids and attributes, where the layout says.
bool read_feature(pass_state& state, ondemand::value value) {
  json_reading& reading = *state.reading;
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type))) return false;
  if (type != ondemand::json_type::object) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state, "Not an object (a feature)", nullptr, at);
    return false;
  }
  ondemand::object object;
  if (parse_failed(state, value.get_object().get(object))) return false;
  const std::vector<layout_pointer>& pointers = reading.layout.feature;
  layout_walk walk{&pointers, 0, -1, nullptr};
  state.next_column = 0;
  gathered_geometry& gathered = reading.geometry;
  const std::size_t first_string = gathered.offsets.size();
  const std::size_t first_part_id = gathered.part_ids.size();
  const std::size_t first_ring_id = gathered.ring_ids.size();
  if (!walk_layout_object(state, walk, object, 0, state.feature_pointers, state.self_attributes)) {
    return false;
  }
  const bool has_part_ids =
      state.part_id_pointer >= 0 && (walk.found & bit_of(state.part_id_pointer)) != 0;
  const bool has_ring_ids =
      state.ring_id_pointer >= 0 && (walk.found & bit_of(state.ring_id_pointer)) != 0;
  const char* part_field = has_part_ids ? pointers[state.part_id_pointer].text.c_str() : "";
  const char* ring_field = has_ring_ids ? pointers[state.ring_id_pointer].text.c_str() : "";
  // Ids, where given, go with the strings one for one.
  const std::size_t string_count = gathered.offsets.size() - first_string;
  const std::size_t part_ids = gathered.part_ids.size() - first_part_id;
  const std::size_t ring_ids = gathered.ring_ids.size() - first_ring_id;
  const bool parts_differ = has_part_ids && part_ids != string_count;
  if (parts_differ || (has_ring_ids && ring_ids != string_count)) {
    char what[160];
    std::snprintf(what, sizeof what, "%.0f ids for %.0f strings",
                  static_cast<double>(parts_differ ? part_ids : ring_ids),
                  static_cast<double>(string_count));
    fail(state, what, parts_differ ? part_field : ring_field);
    return false;
  }
  gathered.feature_strings.push_back(walk.strings);
  if (!has_part_ids) gathered.part_ids.resize(first_part_id + string_count, no_id);
  if (!has_ring_ids) gathered.ring_ids.resize(first_ring_id + string_count, no_id);
  state.string += string_count;
  return true;
}

// Text of the envelope holding a NUL, which R strings cannot: refused,
// naming where it is (`at`, the string in the text).
bool holds_nul(pass_state& state, std::string_view text, const char* field, const char* at) {
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) return false;
  fail(state, "A string holding a NUL character (which R strings cannot)", field, at);
  return true;
}

bool read_text_field(pass_state& state, ondemand::value value, const char* field,
                     std::string& text) {
  ondemand::json_type type{};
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
  const char* at = value.raw_json_token().data();
  if (type != ondemand::json_type::string || string_of(value, view)) {
    fail(state, "Not a string", field);
    return false;
  }
  if (holds_nul(state, view, field, at)) return false;
  text = std::string(view);
  return true;
}

bool read_number_field(pass_state& state, ondemand::value value, const char* field,
                       std::vector<double>& numbers) {
  ondemand::json_type type{};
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
    if (stopped(state, item.raw_json_token().data())) return false;
    numbers.push_back(number);
  }
  return true;
}

// The envelope's record of the columns' types: "name": "type" or
// "name": {"type": ..., "tz": ..., "levels": [...]}.
bool read_declared_columns(pass_state& state, ondemand::value value, const char* field,
                           std::vector<declared_column>& declared) {
  ondemand::object object;
  if (value.get_object().get(object)) {
    fail(state, "Not an object of column types", field);
    return false;
  }
  declared.clear();
  std::unordered_set<std::string> names;
  for (auto member : object) {
    ondemand::field entry;
    if (parse_failed(state, std::move(member).get(entry), field)) return false;
    std::string_view key;
    const char* at = nullptr;
    if (!read_key(state, entry, key, at, field)) return false;
    if (stopped(state, at)) return false;
    declared_column column;
    column.name = std::string(key);
    if (!names.insert(column.name).second) {
      fail(state, "A column's type given twice", field, at);
      return false;
    }
    ondemand::value description = entry.value();
    ondemand::json_type type{};
    if (parse_failed(state, description.type().get(type), field)) return false;
    std::string_view text;
    if (type == ondemand::json_type::string) {
      const char* text_at = description.raw_json_token().data();
      if (parse_failed(state, string_of(description, text), field)) return false;
      if (holds_nul(state, text, field, text_at)) return false;
      column.type = std::string(text);
    } else if (type == ondemand::json_type::object) {
      ondemand::object details;
      if (parse_failed(state, description.get_object().get(details), field)) return false;
      // Each detail once: a second one would replace or add to the first.
      bool has_type = false, has_levels = false, has_ordered = false;
      for (auto detail_member : details) {
        ondemand::field detail;
        if (parse_failed(state, std::move(detail_member).get(detail), field)) return false;
        std::string_view name;
        const char* name_at = nullptr;
        if (!read_key(state, detail, name, name_at, field)) return false;
        bool* given = name == "type"      ? &has_type
                      : name == "tz"      ? &column.has_tz
                      : name == "levels"  ? &has_levels
                      : name == "ordered" ? &has_ordered
                                          : nullptr;
        if (given != nullptr) {
          if (*given) {
            fail(state, "A key given twice in a column's type", field, name_at);
            return false;
          }
          *given = true;
        }
        ondemand::value detail_value = detail.value();
        if (name == "type" || name == "tz") {
          const char* text_at = detail_value.raw_json_token().data();
          if (string_of(detail_value, text)) {
            fail(state, "Not a column type (a string, or an object with a string \"type\")", field);
            return false;
          }
          if (holds_nul(state, text, field, text_at)) return false;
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
            ondemand::value level_value;
            bool null = false;
            if (level.get(level_value)) {
              fail(state, "Factor levels that are not an array of strings", field);
              return false;
            }
            // null is R's NA level.
            if (string_of(level_value, text)) {
              if (level_value.is_null().get(null) || !null) {
                fail(state, "Factor levels that are not an array of strings", field);
                return false;
              }
              text = std::string_view();
              column.null_levels.push_back(column.levels.size());
            } else if (holds_nul(state, text, field, level_value.raw_json_token().data())) {
              return false;
            }
            if (stopped(state)) return false;
            column.levels.emplace_back(text);
          }
        } else if (!skip_value(state, detail_value, field, 3)) {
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
bool read_envelope_value(pass_state& state, layout_role role, const char* field,
                         ondemand::value value) {
  json_envelope& envelope = state.reading->envelope;
  if (role == layout_role::crs || role == layout_role::geometry_type) {
    const bool is_crs = role == layout_role::crs;
    ondemand::json_type type{};
    if (parse_failed(state, value.type().get(type), field)) return false;
    if (type == ondemand::json_type::null) return skip_value(state, value, field, 1);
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
  if (role == layout_role::scale || role == layout_role::value_scale) {
    const bool is_scale = role == layout_role::scale;
    ondemand::json_type type{};
    if (parse_failed(state, value.type().get(type), field)) return false;
    if (type == ondemand::json_type::null) return skip_value(state, value, field, 1);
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
  if (envelope.has_columns) return skip_value(state, value, field, 1);
  envelope.has_columns = true;
  return read_declared_columns(state, value, field, envelope.columns);
}

// The array of features.
bool read_features(pass_state& state, ondemand::value value, const char* field) {
  ondemand::array features;
  ondemand::json_type type{};
  if (parse_failed(state, value.type().get(type), field)) return false;
  if (type != ondemand::json_type::array) {
    std::string_view token;
    const char* at = token_of(value, token) ? nullptr : token.data();
    fail(state, "Not an array of features", field, at);
    return false;
  }
  if (parse_failed(state, value.get_array().get(features), field)) return false;
  for (auto element : features) {
    ondemand::value feature;
    state.in_feature = true;
    if (parse_failed(state, element.get(feature))) return false;
    if (state.feature == max_features) {
      fail(state, "More features than this reader holds (4294967295)");
      return false;
    }
    if (!read_feature(state, feature)) return false;
    state.in_feature = false;
    ++state.feature;
    if (stopped(state, feature.raw_json_token().data())) return false;
  }
  return true;
}

bool read_page(pass_state& state) {
  json_reading& reading = *state.reading;
  const page_text& page = reading.pages[state.page];
  state.document = nullptr;
  state.in_feature = false;
  state.polled_at = 0;
  ondemand::document& document = reading.parser->document;
  simdjson::error_code error = simdjson::SUCCESS;
  // The first stage of the On-Demand parser does not check UTF-8.
  if (!simdjson::validate_utf8(reinterpret_cast<const char*>(reading.buffer + page.base),
                               page.length)) {
    error = simdjson::UTF8_ERROR;
  }
  if (!error) {
    error = reading.parser->parser
                .iterate(reinterpret_cast<const char*>(reading.buffer + page.base), page.length,
                         page.length + simdjson::SIMDJSON_PADDING)
                .get(document);
  }
  if (error == simdjson::MEMALLOC || error == simdjson::CAPACITY) {
    reading.status = json_status::out_of_memory;
    return false;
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
  const std::vector<layout_pointer>& pointers = reading.layout.root;
  std::unordered_set<std::string> root_keys;
  layout_walk walk{&pointers, 0, -1, &root_keys};
  const std::uint64_t all =
      pointers.size() == max_pointers ? ~std::uint64_t{0} : bit_of(pointers.size()) - 1;
  if (!walk_layout_object(state, walk, root, 0, all, -1)) return false;
  if (!document.at_end()) {
    fail(state, malformed(simdjson::TRAILING_CONTENT).c_str());
    return false;
  }
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    if (pointers[i].role != layout_role::features || (walk.found & bit_of(i)) != 0) continue;
    state.document = nullptr;
    fail(state, "No array of features", pointers[i].text.c_str(),
         reinterpret_cast<const char*>(reading.buffer + page.base));
    return false;
  }
  return true;
}

// The pass over every page. The memory it gathers into may run out: that
// is a status too, never an exception through the caller.
json_status read_pages(json_reading& reading) {
  try {
    reading.parser.reset(new json_parser());
    pass_state state{};
    state.reading = &reading;
    state.self_attributes = state.part_id_pointer = state.ring_id_pointer = -1;
    const std::vector<layout_pointer>& pointers = reading.layout.feature;
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      const int index = static_cast<int>(i);
      if (pointers[i].keys.empty()) {
        state.self_attributes = index;
      } else {
        state.feature_pointers |= bit_of(i);
      }
      if (pointers[i].role == layout_role::part_id) state.part_id_pointer = index;
      if (pointers[i].role == layout_role::ring_id) state.ring_id_pointer = index;
    }
    for (state.page = 0; state.page < reading.pages.size(); ++state.page) {
      if (!read_page(state)) return reading.status;
    }
    reading.features = state.feature;
    return json_status::ok;
  } catch (const std::bad_alloc&) {
    reading.status = json_status::out_of_memory;
    return reading.status;
  }
}

// A column that holds arrays or objects holds JSON text: its strings and
// logicals become theirs too (a plain string's text, quotes included, is
// just around it in the answer; a string that had escapes is escaped
// again, into the store of unescaped strings).
void as_json_texts(json_reading& reading, json_column& column) {
  std::string& store = reading.unescaped;
  for (json_cell& cell : column.cells) {
    const std::size_t offset = reading.buffer_size + store.size();
    if (cell.length == cell_true || cell.length == cell_false) {
      store += cell.length == cell_true ? "true" : "false";
      cell.length = cell.length == cell_true ? 4 : 5;
      cell.offset = offset;
      continue;
    }
    if (cell.offset < reading.buffer_size) {
      // A plain string; a number's token, or an array's or object's text,
      // never follows a quote.
      if (cell.offset > 0 && reading.buffer[cell.offset - 1] == '"') {
        cell.offset -= 1;
        cell.length += 2;
      }
      continue;
    }
    std::string text = "\"";
    const std::string_view content(store.data() + (cell.offset - reading.buffer_size),
                                   static_cast<std::size_t>(cell.length));
    for (const char byte : content) {
      const unsigned char code = static_cast<unsigned char>(byte);
      if (byte == '"' || byte == '\\') {
        text += '\\';
        text += byte;
      } else if (code < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        text += escaped;
      } else {
        text += byte;
      }
    }
    text += '"';
    if (text.size() > 0x7fffffffu) continue;  // kept as the string it was
    store += text;
    cell.offset = offset;
    cell.length = static_cast<int>(text.size());
  }
}

}  // namespace

bool parse_pointer(const std::string& text, std::vector<std::string>& keys) {
  keys.clear();
  if (text.empty()) return true;
  if (text[0] != '/') return false;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == 1 || text[i - 1] == '/') keys.emplace_back();
    if (i == text.size()) break;
    const char byte = text[i];
    if (byte == '/') continue;
    if (byte != '~') {
      keys.back() += byte;
      continue;
    }
    if (i + 1 == text.size() || (text[i + 1] != '0' && text[i + 1] != '1')) return false;
    keys.back() += text[i + 1] == '0' ? '~' : '/';
    ++i;
  }
  return true;
}

bool add_pointer(json_layout& layout, layout_role role, const std::string& text) {
  const bool from_root = role == layout_role::features || role == layout_role::crs ||
                         role == layout_role::geometry_type || role == layout_role::scale ||
                         role == layout_role::value_scale || role == layout_role::columns;
  std::vector<layout_pointer>& pointers = from_root ? layout.root : layout.feature;
  layout_pointer pointer{role, text, {}};
  if (pointers.size() == max_pointers || !parse_pointer(text, pointer.keys)) return false;
  // Only the feature's own attributes may be the whole value; only an
  // object of attributes may hold a value that another pointer finds.
  if (pointer.keys.empty() && role != layout_role::attributes) return false;
  for (const layout_pointer& other : pointers) {
    const layout_pointer& outer = other.keys.size() <= pointer.keys.size() ? other : pointer;
    const layout_pointer& inner = &outer == &other ? pointer : other;
    bool prefix = true;
    for (std::size_t k = 0; k < outer.keys.size() && prefix; ++k) {
      prefix = outer.keys[k] == inner.keys[k];
    }
    if (prefix &&
        (outer.keys.size() == inner.keys.size() || outer.role != layout_role::attributes)) {
      return false;
    }
  }
  pointers.push_back(std::move(pointer));
  return true;
}

json_layout default_layout() {
  json_layout layout;
  add_pointer(layout, layout_role::features, "/features");
  add_pointer(layout, layout_role::crs, "/crs");
  add_pointer(layout, layout_role::geometry_type, "/geometryType");
  add_pointer(layout, layout_role::scale, "/scale");
  add_pointer(layout, layout_role::value_scale, "/valueScale");
  add_pointer(layout, layout_role::columns, "/columns");
  add_pointer(layout, layout_role::attributes, "");
  add_pointer(layout, layout_role::geometry, "/geometry");
  add_pointer(layout, layout_role::part_id, "/part_id");
  add_pointer(layout, layout_role::ring_id, "/ring_id");
  return layout;
}

json_status read_json(json_reading& reading) {
  reading.status = json_status::ok;
  read_pages(reading);
  try {
    for (json_column& column : reading.columns) {
      if ((column.kinds & kind_json) != 0 && (column.kinds & (kind_string | kind_bool)) != 0 &&
          reading.status == json_status::ok) {
        as_json_texts(reading, column);
      }
    }
  } catch (const std::bad_alloc&) {
    reading.status = json_status::out_of_memory;
  }
  // The parser's memory (about the size of the text and its index) is
  // given back before the caller makes its result.
  reading.parser.reset();
  return reading.status;
}

}  // namespace wendlepath_json
