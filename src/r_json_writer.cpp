// R boundary of the JSON writer: an sf geometry list and a data frame's
// columns to one JSON answer (an envelope and an array of features), the
// geometries written by the writing core straight into the text, one string
// per part or ring.
//
// Every R API call here may longjmp, so nothing here has a non-trivial
// destructor and all scratch memory is R's (r_writing.h). The text grows in
// one scratch buffer: before each piece is written, room for its longest
// text is reserved, then the piece is written into it.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "r_named_list.h"
#include "r_wk_collector.h"
#include "r_write_walk.h"
#include "r_writing.h"

namespace {

using namespace wendlepath_r;  // the writers' shared names (r_writing.h)

// How a column's values are written; the R layer chose it from the
// column's class.
enum column_kind {
  kind_logical = 0,
  kind_integer = 1,
  kind_double = 2,
  kind_character = 3,
  kind_date = 4,     // numbers: days since 1970-01-01
  kind_posixct = 5,  // numbers: seconds since 1970-01-01
  kind_factor = 6,   // the levels' text; the values are the codes
  kind_json = 7,     // JSON text, written as it is
};

enum json_slot { text_slot, keys_slot, ids_slot, json_slot_count };

// The longest text of one number: a sign, 17 digits, a point and an
// exponent, with room to spare.
constexpr std::size_t number_room = 32;

// The text written so far, in scratch memory, and how many of the
// features it holds.
struct json_text {
  scratch buffer;
  std::size_t used;
  std::size_t features_written;
  std::size_t feature_count;
};

static_assert(std::is_trivially_destructible<json_text>::value,
              "the text must be safe to abandon when R raises an error");

// Grows the text to hold `size` bytes: to what the features written so far
// say the whole text takes, with an eighth to spare, and by half at least
// (so that text longer than the first features foretell grows in few
// steps). Doubling held most of a second copy of a text of hundreds of
// megabytes in vain.
[[gnu::noinline]] char* grow(json_text& text, std::size_t size) {
  double capacity = 1.5 * static_cast<double>(size);
  if (text.features_written > 0) {
    const double projected = static_cast<double>(text.used) /
                             static_cast<double>(text.features_written) *
                             static_cast<double>(text.feature_count) * 1.125;
    if (projected > capacity) capacity = projected;
  }
  const double largest = static_cast<double>(R_XLEN_T_MAX);
  const std::size_t bytes = capacity < largest ? static_cast<std::size_t>(capacity) : R_XLEN_T_MAX;
  return replace_scratch(text.buffer, bytes < size ? size : bytes, text.used);
}

// Room for `size` more bytes at the end of the text.
inline char* room_for(json_text& text, std::size_t size) {
  const std::size_t needed = text.used + size;
  char* bytes = needed <= text.buffer.capacity ? text.buffer.bytes : grow(text, needed);
  return bytes + text.used;
}

inline void append(json_text& text, const char* bytes, std::size_t size) {
  std::memcpy(room_for(text, size), bytes, size);
  text.used += size;
}

inline void append(json_text& text, const char* bytes) { append(text, bytes, std::strlen(bytes)); }

inline void append(json_text& text, char byte) {
  *room_for(text, 1) = byte;
  ++text.used;
}

// The longest escape of one byte: \u001f.
constexpr std::size_t escape_room = 6;

// `bytes` (UTF-8) as a JSON string, quoted: quotes, backslashes and control
// characters escaped, everything else passed through.
void append_string(json_text& text, const char* bytes, std::size_t size) {
  char* out = room_for(text, size * escape_room + 2);
  char* start = out;
  *out++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      *out++ = static_cast<char>(byte);
      continue;
    }
    *out++ = '\\';
    switch (byte) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default: {
        static const char hex[] = "0123456789abcdef";
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[byte >> 4];
        *out++ = hex[byte & 15];
      }
    }
  }
  *out++ = '"';
  text.used += static_cast<std::size_t>(out - start);
}

bool is_ascii(const char* bytes, std::size_t size) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return any < 0x80;
}

// Whether `bytes` is UTF-8 as the standard has it: no overlong form, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
bool is_valid_utf8(const char* bytes, std::size_t size) {
  const auto* byte = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < size) {
    const unsigned lead = byte[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (size - i < length || byte[i + 1] < low || byte[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte[i + k] & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// An R string of a column as a JSON string, in UTF-8: false, writing
// nothing, when it is not valid text in its encoding. Text in UTF-8 (or in
// a UTF-8 native encoding) is checked here; other native text is checked by
// the R layer, and latin1 is always valid.
bool append_column_string(json_text& text, SEXP string, bool native_is_utf8) {
  const char* bytes = R_CHAR(string);
  const auto size = static_cast<std::size_t>(LENGTH(string));
  if (is_ascii(bytes, size)) {
    append_string(text, bytes, size);
    return true;
  }
  const cetype_t encoding = Rf_getCharCE(string);
  if (encoding == CE_BYTES) return false;
  if (encoding == CE_UTF8 || (encoding == CE_NATIVE && native_is_utf8)) {
    if (!is_valid_utf8(bytes, size)) return false;
    append_string(text, bytes, size);
    return true;
  }
  // The translation lives on R's transient stack, released here so that a
  // column of many such strings does not hold them all.
  const void* transient = vmaxget();
  const char* translated = Rf_translateCharUTF8(string);
  append_string(text, translated, std::strlen(translated));
  vmaxset(transient);
  return true;
}

// An R string the R layer has checked (a name, a level, the crs) as a JSON
// string, in UTF-8.
void append_r_string(json_text& text, SEXP string) {
  const char* bytes = R_CHAR(string);
  const auto size = static_cast<std::size_t>(LENGTH(string));
  if (Rf_getCharCE(string) == CE_UTF8 || is_ascii(bytes, size)) {
    append_string(text, bytes, size);
    return;
  }
  // The translation lives on R's transient stack, released here so that a
  // column of many such strings does not hold them all.
  const void* transient = vmaxget();
  const char* translated = Rf_translateCharUTF8(string);
  append_string(text, translated, std::strlen(translated));
  vmaxset(transient);
}

void append_integer(json_text& text, long long value) {
  char* out = room_for(text, number_room);
  const std::to_chars_result written = std::to_chars(out, out + number_room, value);
  text.used += static_cast<std::size_t>(written.ptr - out);
}

// Whole numbers below 10^15 in magnitude as their digits (a count of
// 1000000 reads as people write it, not 1e+06), every other value as the
// shortest text that reads back as `value` bit for bit. Such text without
// a point or an exponent (-0, whole numbers from 2^53) gets ".0": a reader
// takes digits alone for an integer, which loses -0's sign and makes
// integers past 2^53 text.
void append_double(json_text& text, double value) {
  const bool negative_zero = value == 0 && std::signbit(value);
  if (std::fabs(value) < 1e15 && value == std::trunc(value) && !negative_zero) {
    append_integer(text, static_cast<long long>(value));
    return;
  }
  char* out = room_for(text, number_room);
  const std::to_chars_result written = std::to_chars(out, out + number_room - 2, value);
  char* end = written.ptr;
  if (std::memchr(out, '.', static_cast<std::size_t>(end - out)) == nullptr &&
      std::memchr(out, 'e', static_cast<std::size_t>(end - out)) == nullptr) {
    *end++ = '.';
    *end++ = '0';
  }
  text.used += static_cast<std::size_t>(end - out);
}

// Writes a number, or null for NA; NaN and infinities, which JSON cannot
// hold, are null too and counted in `lost`.
void append_double_or_null(json_text& text, double value, int& lost) {
  if (std::isfinite(value)) {
    append_double(text, value);
    return;
  }
  if (!R_IsNA(value)) ++lost;
  append(text, "null", 4);
}

// The geometry of one feature as the write walk gives it: one string, or
// an array of strings followed by their ids. `ids` holds each string's
// part id then ring id until the last string is written.
struct json_geometry_sink {
  json_text* text;
  scratch* ids;
  SEXP part_id_key;  // `,"key":` of the ids beside the geometry
  SEXP ring_id_key;
  R_xlen_t count;
  R_xlen_t written;
  bool has_ring_ids;

  void null_feature() { append(*text, "null", 4); }
  void begin(R_xlen_t string_count, bool ring_ids) {
    count = string_count;
    written = 0;
    has_ring_ids = ring_ids;
    if (count > 1) {
      append(*text, '[');
      reserve(*ids, static_cast<std::size_t>(count) * 2 * sizeof(int), 0);
    }
  }
  char* room(std::size_t size) {
    char* out = room_for(*text, size + 2);
    if (written > 0) *out++ = ',';
    *out = '"';
    return out + 1;
  }
  void commit(char* end, int part_id, int ring_id) {
    *end = '"';
    text->used = static_cast<std::size_t>(end + 1 - text->buffer.bytes);
    if (count > 1) {
      int* id = reinterpret_cast<int*>(ids->bytes) + 2 * written;
      id[0] = part_id;
      id[1] = ring_id;
    }
    ++written;
  }
  void append_ids(SEXP key, int which) {
    append(*text, R_CHAR(key), static_cast<std::size_t>(LENGTH(key)));
    append(*text, '[');
    const int* id = reinterpret_cast<const int*>(ids->bytes);
    for (R_xlen_t i = 0; i < count; ++i) {
      if (i > 0) append(*text, ',');
      append_integer(*text, id[2 * i + which]);
    }
    append(*text, ']');
  }
  void end() {
    if (count <= 1) return;
    append(*text, ']');
    append_ids(part_id_key, 0);
    if (has_ring_ids) append_ids(ring_id_key, 1);
  }
};

static_assert(std::is_trivially_destructible<json_geometry_sink>::value,
              "state must be safe to abandon when R raises an error");

// Counts the text written since the last count on the meter, and checks
// for an interrupt when due. May not return.
void count_text(const json_text& text, work_meter& meter, std::size_t& counted) {
  meter.add(text.used - counted, 0);
  counted = text.used;
  meter.check();
}

// Value `row` of a column of `kind` at the end of the text; false for text
// that is not valid in its encoding.
bool append_value(json_text& text, SEXP column, int kind, R_xlen_t row, SEXP levels, int& lost,
                  bool native_is_utf8) {
  switch (kind) {
    case kind_logical: {
      const int value = LOGICAL(column)[row];
      if (value == NA_LOGICAL) {
        append(text, "null", 4);
      } else {
        append(text, value ? "true" : "false");
      }
      return true;
    }
    case kind_character: {
      SEXP value = STRING_ELT(column, row);
      if (value == NA_STRING) {
        append(text, "null", 4);
        return true;
      }
      return append_column_string(text, value, native_is_utf8);
    }
    case kind_json: {
      SEXP value = STRING_ELT(column, row);
      if (value == NA_STRING) {
        append(text, "null", 4);
      } else {
        append(text, R_CHAR(value), static_cast<std::size_t>(LENGTH(value)));
      }
      return true;
    }
    case kind_factor: {
      const int code = INTEGER(column)[row];
      if (code == NA_INTEGER || code < 1 || code > XLENGTH(levels) ||
          STRING_ELT(levels, code - 1) == NA_STRING) {
        append(text, "null", 4);
      } else {
        append_r_string(text, STRING_ELT(levels, code - 1));
      }
      return true;
    }
    default:  // numbers of every kind, stored as integers or doubles
      if (TYPEOF(column) == INTSXP) {
        const int value = INTEGER(column)[row];
        if (value == NA_INTEGER) {
          append(text, "null", 4);
        } else {
          append_integer(text, value);
        }
      } else {
        append_double_or_null(text, REAL(column)[row], lost);
      }
      return true;
  }
}

// The envelope's description of the columns: each column's R type.
void append_column_types(json_text& text, SEXP keys, SEXP kinds, SEXP time_zones, SEXP levels,
                         SEXP ordered, SEXP geometry_name) {
  append(text, '{');
  for (R_xlen_t i = 0; i < XLENGTH(kinds); ++i) {
    if (i > 0) append(text, ',');
    SEXP key = STRING_ELT(keys, i);
    append(text, R_CHAR(key), static_cast<std::size_t>(LENGTH(key)));
    switch (INTEGER(kinds)[i]) {
      case kind_logical:
        append(text, "\"logical\"");
        break;
      case kind_integer:
        append(text, "\"integer\"");
        break;
      case kind_double:
        append(text, "\"double\"");
        break;
      case kind_character:
        append(text, "\"character\"");
        break;
      case kind_date:
        append(text, "\"Date\"");
        break;
      case kind_json:
        append(text, "\"json\"");
        break;
      case kind_posixct:
        // A column without a time zone has no "tz".
        append(text, "{\"type\":\"POSIXct\"");
        if (STRING_ELT(time_zones, i) != NA_STRING) {
          append(text, ",\"tz\":");
          append_r_string(text, STRING_ELT(time_zones, i));
        }
        append(text, '}');
        break;
      case kind_factor: {
        append(text, "{\"type\":\"factor\",\"levels\":[");
        SEXP column_levels = VECTOR_ELT(levels, i);
        for (R_xlen_t level = 0; level < XLENGTH(column_levels); ++level) {
          if (level > 0) append(text, ',');
          SEXP level_text = STRING_ELT(column_levels, level);
          // An NA level is null, as are the values at it (the R layer
          // refuses a factor that also holds NA values).
          if (level_text == NA_STRING) {
            append(text, "null", 4);
          } else {
            append_r_string(text, level_text);
          }
        }
        append(text, ']');
        if (LOGICAL(ordered)[i] == TRUE) append(text, ",\"ordered\":true");
        append(text, '}');
        break;
      }
    }
  }
  // The geometry column's name, where it is not the geometry's key.
  if (geometry_name != NA_STRING) {
    if (XLENGTH(kinds) > 0) append(text, ',');
    append_r_string(text, geometry_name);
    append(text, ":\"geometry\"");
  }
  append(text, '}');
}

// What a layout's template (see json_templates() in R/json_write.R) does
// at each step: open or close an object, or write a value of the answer.
enum template_step {
  step_open = 0,
  step_close = 1,
  step_crs = 2,
  step_geometry_type = 3,
  step_scale = 4,
  step_value_scale = 5,
  step_columns = 6,
  step_features = 7,
  step_attributes = 8,
  step_geometry = 9
};

// The objects a template is inside, each with whether a member was
// written in it (for the commas).
constexpr int max_template_depth = 256;
struct template_objects {
  int depth;
  bool written[max_template_depth];
};

// Starts a member: its comma where one was written before, and its key.
void start_member(json_text& text, template_objects& objects, SEXP key) {
  if (objects.written[objects.depth]) append(text, ',');
  objects.written[objects.depth] = true;
  append(text, R_CHAR(key), static_cast<std::size_t>(LENGTH(key)));
}

void open_object(json_text& text, template_objects& objects, SEXP key) {
  if (key != R_NilValue) start_member(text, objects, key);
  append(text, '{');
  if (objects.depth + 1 >= max_template_depth) raise_argument_error("The layout nests too deep");
  objects.written[++objects.depth] = false;
}

// `name` as a JSON key, `"name":`, made in the text's buffer and kept as
// an R string: keys are written once per feature.
SEXP make_key(json_text& text, SEXP name) {
  text.used = 0;
  append_r_string(text, name);
  append(text, ':');
  return Rf_mkCharLenCE(text.buffer.bytes, static_cast<int>(text.used), CE_UTF8);
}

// Refuses a column that is not one value per feature of the storage its
// kind reads: the writer indexes every column by feature.
void check_column(SEXP column, int kind, SEXP name, R_xlen_t features) {
  const int type = TYPEOF(column);
  const bool text = kind == kind_character || kind == kind_json;
  const bool stored_as_kind = kind == kind_logical  ? type == LGLSXP
                              : text                ? type == STRSXP
                              : kind == kind_factor ? type == INTSXP
                                                    : type == INTSXP || type == REALSXP;
  char message[message_size];
  if (!stored_as_kind) {
    std::snprintf(message, sizeof message, "The column `%.200s` is not stored as its kind says",
                  R_CHAR(name));
    raise_argument_error(message);
  }
  if (XLENGTH(column) != features) {
    std::snprintf(message, sizeof message,
                  "The column `%.200s` has %.0f value%s for %.0f rows: each column of a data "
                  "frame holds one value per row",
                  R_CHAR(name), static_cast<double>(XLENGTH(column)),
                  XLENGTH(column) == 1 ? "" : "s", static_cast<double>(features));
    raise_argument_error(message);
  }
}

// What write_compressed_json() gives the writer besides the columns, by
// name (r_named_list.h): the `crs` (or NA) and the `geometry_type`
// written; the answer's template (`root_steps` and their `root_keys`,
// `"key":`); the feature's template (`feature_template`, by
// template_field); whether any feature has z or m (`value_scales`);
// whether to return raw bytes (`as_raw`); an estimate of the text's length (`estimated_length`); whether the
// native encoding is UTF-8 (`native_utf8`); and the geometry column's name
// or NA (`geometry_name`).
enum write_setting {
  setting_crs,
  setting_geometry_type,
  setting_root_steps,
  setting_root_keys,
  setting_feature_template,
  setting_value_scales,
  setting_as_raw,
  setting_estimated_length,
  setting_native_utf8,
  setting_geometry_name,
  write_setting_count
};

const char* const write_setting_names[write_setting_count] = {
    "crs",           "geometry_type",    "root_steps",  "root_keys",
    "feature_template", "value_scales",  "as_raw",
    "estimated_length", "native_utf8",   "geometry_name"};

// The feature's template: its `steps` and their `keys`, and the part
// ids' and ring ids' `,"key":` (`part_id`, `ring_id`).
enum template_field { template_steps, template_keys, template_part_id, template_ring_id,
                      template_field_count };

const char* const template_field_names[template_field_count] = {"steps", "keys", "part_id",
                                                                "ring_id"};

// What the writer returns, by name: the `text` (or its bytes), and the
// number of NaN and infinite values written as null in each column
// (`lost`).
enum written_field { written_text, written_lost, written_field_count };

const char* const written_field_names[written_field_count] = {"text", "lost"};

}  // namespace

// `geometry`: an sf geometry list (nulls as NULL or empty geometry
// collections) or a collection of wk's features (r_wk_collector.h).
// `columns`: the attribute columns as stored (factors as their codes),
// with `names` their names, `kinds` their column_kind, `time_zones` and
// `levels` what POSIXct and factor columns need, `ordered` which factors
// are ordered. `settings`: the named list of write_setting_names.
// `scales`: x, y, z and m. Returns the named list of written_field_names.
extern "C" SEXP write_compressed_json_(SEXP geometry, SEXP columns, SEXP names, SEXP kinds,
                                       SEXP time_zones, SEXP levels, SEXP ordered, SEXP settings,
                                       SEXP scales) {
  const bool collected = is_collection(geometry);
  if (!collected && TYPEOF(geometry) != VECSXP) {
    raise_argument_error("The geometry must be an sf geometry list or a collection of features");
  }
  collected_source features = collected ? collected_source::of(geometry) : collected_source{};
  sfc_source sf_features{geometry, R_NilValue, sfg_null};
  const R_xlen_t feature_count = collected ? features.feature_count() : sf_features.feature_count();
  const R_xlen_t column_count = XLENGTH(columns);
  SEXP setting[write_setting_count];
  wendlepath_r::named_fields(settings, write_setting_names, write_setting_count, setting,
                             "The writer's settings");
  SEXP feature_template[template_field_count];
  wendlepath_r::named_fields(setting[setting_feature_template], template_field_names,
                             template_field_count, feature_template, "The feature's template");
  SEXP crs = STRING_ELT(setting[setting_crs], 0);
  SEXP geometry_type = STRING_ELT(setting[setting_geometry_type], 0);
  SEXP root_steps = setting[setting_root_steps];
  SEXP root_keys = setting[setting_root_keys];
  const bool value_scales = LOGICAL(setting[setting_value_scales])[0] == TRUE;
  const bool as_raw = LOGICAL(setting[setting_as_raw])[0] == TRUE;
  const bool native_is_utf8 = LOGICAL(setting[setting_native_utf8])[0] == TRUE;
  if (XLENGTH(names) != column_count || XLENGTH(kinds) != column_count ||
      XLENGTH(levels) != column_count) {
    raise_argument_error("The columns' names, kinds and levels must be one per column");
  }
  for (R_xlen_t column = 0; column < column_count; ++column) {
    check_column(VECTOR_ELT(columns, column), INTEGER(kinds)[column], STRING_ELT(names, column),
                 feature_count);
  }

  SEXP holder = PROTECT(Rf_allocVector(VECSXP, json_slot_count));
  SEXP lost_counts = PROTECT(Rf_allocVector(INTSXP, column_count));
  int* lost = INTEGER(lost_counts);
  for (R_xlen_t i = 0; i < column_count; ++i) lost[i] = 0;

  // The columns' keys.
  json_text text{{holder, text_slot, nullptr, 0}, 0, 0, static_cast<std::size_t>(feature_count)};
  SEXP keys = PROTECT(Rf_allocVector(STRSXP, column_count));
  for (R_xlen_t i = 0; i < column_count; ++i) {
    SET_STRING_ELT(keys, i, make_key(text, STRING_ELT(names, i)));
  }

  text.used = 0;
  // The R layer's estimate of the whole text, so that it seldom grows.
  replace_scratch(text.buffer, static_cast<std::size_t>(REAL(setting[setting_estimated_length])[0]) + 4096,
                  0);

  const int* column_kinds = INTEGER(kinds);
  work_meter meter;
  std::size_t counted = 0;
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  write_walk walk = start_walk(REAL(scales), R_NilValue, &interrupts, &meter);
  scratch ids{holder, ids_slot, nullptr, 0};
  json_geometry_sink sink{&text,
                          &ids,
                          STRING_ELT(feature_template[template_part_id], 0),
                          STRING_ELT(feature_template[template_ring_id], 0),
                          0,
                          0,
                          false};
  const int* feature_steps = INTEGER(feature_template[template_steps]);
  const R_xlen_t feature_step_count = XLENGTH(feature_template[template_steps]);
  SEXP feature_keys = feature_template[template_keys];

  template_objects root{};
  append(text, '{');
  for (R_xlen_t step = 0; step < XLENGTH(root_steps); ++step) {
    SEXP key = STRING_ELT(root_keys, step);
    switch (INTEGER(root_steps)[step]) {
      case step_open:
        open_object(text, root, key);
        continue;
      case step_close:
        append(text, '}');
        --root.depth;
        continue;
      case step_crs:
        if (crs == NA_STRING) continue;
        start_member(text, root, key);
        append_r_string(text, crs);
        continue;
      case step_geometry_type:
        start_member(text, root, key);
        append_r_string(text, geometry_type);
        continue;
      case step_scale:
        // Scales are whole numbers below 2^31, written as such.
        start_member(text, root, key);
        append_integer(text, static_cast<long long>(REAL(scales)[0]));
        continue;
      case step_value_scale:
        if (!value_scales) continue;
        start_member(text, root, key);
        append(text, '[');
        append_integer(text, static_cast<long long>(REAL(scales)[2]));
        append(text, ',');
        append_integer(text, static_cast<long long>(REAL(scales)[3]));
        append(text, ']');
        continue;
      case step_columns:
        start_member(text, root, key);
        append_column_types(text, keys, kinds, time_zones, levels, ordered,
                            STRING_ELT(setting[setting_geometry_name], 0));
        continue;
      default:
        break;  // the features
    }
    start_member(text, root, key);
    append(text, "[\n", 2);
    counted = text.used;
    for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
      walk.feature = feature;
      if (feature > 0) append(text, ",\n", 2);
      template_objects objects{};
      append(text, '{');
      for (R_xlen_t feature_step = 0; feature_step < feature_step_count; ++feature_step) {
        SEXP feature_key = STRING_ELT(feature_keys, feature_step);
        switch (feature_steps[feature_step]) {
          case step_open:
            open_object(text, objects, feature_key);
            break;
          case step_close:
            append(text, '}');
            --objects.depth;
            break;
          case step_attributes:
            for (R_xlen_t column = 0; column < column_count; ++column) {
              start_member(text, objects, STRING_ELT(keys, column));
              if (!append_value(text, VECTOR_ELT(columns, column), column_kinds[column], feature,
                                VECTOR_ELT(levels, column), lost[column], native_is_utf8)) {
                char message[message_size];
                std::snprintf(message, sizeof message,
                              "The column `%.200s` holds text that is not valid in its encoding "
                              "(at %.0f): fix it or convert it with iconv()",
                              R_CHAR(STRING_ELT(names, column)), static_cast<double>(feature) + 1);
                raise_argument_error(message);
              }
            }
            break;
          default:  // the geometry and its ids
            if (objects.written[objects.depth]) append(text, ',');
            objects.written[objects.depth] = true;
            append(text, R_CHAR(feature_key), static_cast<std::size_t>(LENGTH(feature_key)));
            if (collected) {
              walk_feature(walk, features, sink);
            } else {
              walk_feature(walk, sf_features, sink);
            }
        }
      }
      append(text, '}');
      ++text.features_written;
      meter.add(1, 0);  // the feature itself, so that empty features count
      count_text(text, meter, counted);
    }
    append(text, "\n]", 2);
  }
  append(text, '}');

  SEXP result = PROTECT(wendlepath_r::make_named_list(written_field_names, written_field_count));
  if (as_raw) {
    SEXP bytes = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(text.used));
    SET_VECTOR_ELT(result, written_text, bytes);
    std::memcpy(RAW(bytes), text.buffer.bytes, text.used);
  } else {
    if (text.used > static_cast<std::size_t>(INT_MAX)) {
      raise_argument_error(
          "The JSON text would be longer than an R string can hold (2^31 - 1 bytes): "
          "give `file` to write it to a file");
    }
    SEXP string = PROTECT(Rf_mkCharLenCE(text.buffer.bytes, static_cast<int>(text.used), CE_UTF8));
    SET_VECTOR_ELT(result, written_text, Rf_ScalarString(string));
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(result, written_lost, lost_counts);
  UNPROTECT(5);
  return result;
}
