// R boundary: a service's JSON answer (one page or several) to attribute
// columns and the strings of each feature, in one call. The walk is the
// R-free core's (json_reader.h); this file gives it the pages and makes
// the R vectors of what it gathered.
//
// The core's reading allocates and has destructors, so it is never a local
// of a frame that makes an R call: it is owned by an external pointer,
// whose finalizer frees it should an R error end the call. The core makes
// no R call but its poll, which holds any jump R starts
// (r_interrupt.h); the jump is resumed once the reading is freed.
//
// 1. The pages are copied into one padded buffer, an R raw vector; the
//    core walks them, keeping each present attribute value (its row, its
//    number and where its text is) and the range and ids of every string
//    of the features.
// 2. With the parser freed, the result is allocated at its exact size and
//    filled from what was gathered: each column of the widest type its
//    values need, its strings made R strings.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "json_reader.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "r_feature_walker.h"
#include "r_interrupt.h"
#include "r_json_implementation.h"
#include "r_json_input.h"
#include "r_routines.h"
#include "r_sfc_builder.h"
#include "r_simdjson.h"

namespace {

using wendlepath_json::cell_false;
using wendlepath_json::cell_true;
using wendlepath_json::column_type;
using wendlepath_json::declared_column;
using wendlepath_json::gathered_geometry;
using wendlepath_json::json_cell;
using wendlepath_json::json_column;
using wendlepath_json::json_envelope;
using wendlepath_json::json_reading;
using wendlepath_json::json_status;
using wendlepath_json::kind_big;
using wendlepath_json::kind_bool;
using wendlepath_json::kind_string;
using wendlepath_json::page_text;
using wendlepath_json::type_character;
using wendlepath_json::type_double;
using wendlepath_json::type_integer;
using wendlepath_json::type_logical;
using wendlepath_json::type_of;

// R's NA_INTEGER is INT_MIN: the ids are copied as they are.
static_assert(wendlepath_json::no_id == INT_MIN, "a missing id is R's NA");

// The features' strings as the reading leaves them for the geometry
// builders: list(buffer, strings of each feature (-1 for a null feature, 0
// for an empty one), offset and length of each string, part ids, ring ids
// (NA where a feature gives none), the strings that held escapes,
// unescaped). An offset past the buffer's length is among the unescaped
// strings.
enum geometry_slot {
  buffer_slot,
  counts_slot,
  offsets_slot,
  lengths_slot,
  part_ids_slot,
  ring_ids_slot,
  unescaped_slot,
  geometry_slots
};

// A string of the features where it is: in the pages' buffer or among the
// unescaped strings.
class geometry_texts {
 public:
  explicit geometry_texts(SEXP geometry)
      : buffer_(reinterpret_cast<const char*>(RAW(VECTOR_ELT(geometry, buffer_slot)))),
        buffer_size_(static_cast<std::size_t>(XLENGTH(VECTOR_ELT(geometry, buffer_slot)))),
        unescaped_(reinterpret_cast<const char*>(RAW(VECTOR_ELT(geometry, unescaped_slot)))) {}
  const char* at(double offset) const {
    const std::size_t place = static_cast<std::size_t>(offset);
    return place < buffer_size_ ? buffer_ + place : unescaped_ + (place - buffer_size_);
  }

 private:
  const char* buffer_;
  std::size_t buffer_size_;
  const char* unescaped_;
};

// An empty feature (`[]`) as a string: a scale and no point.
constexpr const char* empty_feature_text = "+1";

void free_reading(SEXP pointer) {
  delete static_cast<json_reading*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// The core's poll: an interrupt or a time limit, held in the token.
bool jump_started(void* token) { return wendlepath_r::jump_pending(static_cast<SEXP>(token)); }

// ---- Raising a problem -----------------------------------------------------

SEXP count_or_na(std::size_t count) {
  return Rf_ScalarReal(count == 0 ? NA_REAL : static_cast<double>(count));
}

// Calls the package's R function `name` with `arguments` (protected by the
// caller); it raises the condition.
[[noreturn]] void call_package(const char* name, SEXP arguments) {
  SEXP namespace_name = PROTECT(Rf_mkString("wendlepath"));
  SEXP package = PROTECT(R_FindNamespace(namespace_name));
  SEXP call = PROTECT(Rf_lcons(Rf_install(name), arguments));
  Rf_eval(call, package);
  Rf_error("%s() returned", name);
}

// The reading's problem as R's condition, once the reading is freed: the
// caller's `holder` owns it, and `token` holds a jump R started.
[[noreturn]] void raise_reading_problem(SEXP holder, SEXP token) {
  json_reading& reading = *static_cast<json_reading*>(R_ExternalPtrAddr(holder));
  const json_status status = reading.status;
  if (status == json_status::interrupted) {
    free_reading(holder);
    wendlepath_r::resume_jump(token);
  }
  if (status == json_status::out_of_memory) {
    free_reading(holder);
    call_package("stop_memory", PROTECT(Rf_cons(Rf_mkString("read the answer"), R_NilValue)));
  }
  const wendlepath_json::json_place& place = reading.place;
  SEXP arguments = PROTECT(Rf_allocList(7));
  SEXP argument = arguments;
  SETCAR(argument,
         Rf_mkCharLenCE(reading.problem.data(), static_cast<int>(reading.problem.size()), CE_UTF8));
  SETCAR(argument, Rf_ScalarString(CAR(argument)));
  argument = CDR(argument);
  const std::size_t counts[] = {place.byte, place.line, place.page, place.feature};
  for (std::size_t count : counts) {
    SETCAR(argument, count_or_na(count));
    argument = CDR(argument);
  }
  SETCAR(argument,
         Rf_ScalarString(
             place.has_field
                 ? Rf_mkCharLenCE(place.field.data(), static_cast<int>(place.field.size()), CE_UTF8)
                 : NA_STRING));
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(static_cast<double>(reading.pages.size())));
  SET_TAG(argument, Rf_install("pages"));
  free_reading(holder);
  call_package("stop_json", arguments);
}

// ---- Building the result ---------------------------------------------------

SEXP make_string(const json_reading& reading, const json_cell& cell) {
  if (cell.length == cell_true) return Rf_mkChar("TRUE");
  if (cell.length == cell_false) return Rf_mkChar("FALSE");
  return Rf_mkCharLenCE(reinterpret_cast<const char*>(reading.text_at(cell.offset)), cell.length,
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

// The column's present cells into `values`, whose other rows are NA.
void fill_strings(const json_reading& reading, const json_column& column, SEXP values, int* table) {
  const std::vector<json_cell>& cells = column.cells;
  const R_xlen_t count = static_cast<R_xlen_t>(cells.size());
  if (count < XLENGTH(values)) {
    for (R_xlen_t i = 0; i < XLENGTH(values); ++i) SET_STRING_ELT(values, i, NA_STRING);
  }
  std::memset(table, 0, sizeof(int) * string_table_size);
  std::size_t distinct = 0;
  R_xlen_t texts = 0;
  bool use_table = count <= INT_MAX - 1;
  // Making R strings of long texts takes as long as reading them: checked
  // by the text made, like every other loop (nothing here has a destructor).
  wendlepath_r::work_meter meter;
  for (R_xlen_t i = 0; i < count; ++i) {
    const json_cell& cell = cells[static_cast<std::size_t>(i)];
    meter.add(cell.length > 0 ? static_cast<std::size_t>(cell.length) + 1 : 1, 0);
    meter.check();
    // The texts are spread over the whole answer: each is fetched while
    // earlier ones are made R strings.
    if (i + string_prefetch < count) {
      prefetch(reading.text_at(cells[static_cast<std::size_t>(i + string_prefetch)].offset));
    }
    const int length = cell.length;
    if (length < 0 || !use_table) {
      SET_STRING_ELT(values, cell.row, make_string(reading, cell));
      continue;
    }
    const unsigned char* text = reading.text_at(cell.offset);
    std::size_t slot = string_hash(text, length) & (string_table_size - 1);
    SEXP found = nullptr;
    while (table[slot] != 0) {
      const json_cell& kept = cells[static_cast<std::size_t>(table[slot] - 1)];
      if (kept.length == length &&
          std::memcmp(reading.text_at(kept.offset), text, static_cast<std::size_t>(length)) == 0) {
        found = STRING_ELT(values, kept.row);
        break;
      }
      slot = (slot + 1) & (string_table_size - 1);
    }
    if (found != nullptr) {
      SET_STRING_ELT(values, cell.row, found);
    } else {
      SET_STRING_ELT(values, cell.row, make_string(reading, cell));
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

bool is_declared_double(const json_envelope& envelope, const std::string& name) {
  for (const declared_column& declared : envelope.columns) {
    if (declared.name == name) return declared.type == "double";
  }
  return false;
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
      for (const std::size_t k : declared.null_levels) {
        SET_STRING_ELT(levels, static_cast<R_xlen_t>(k), NA_STRING);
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
  unsigned char* bytes = RAW(buffer);
  reading.buffer = bytes;
  reading.buffer_size = total;
  advise_huge_pages(bytes, total);
  wendlepath_r::work_meter meter;
  for (R_xlen_t i = 0; i < count; ++i) {
    meter.check();
    SEXP page = VECTOR_ELT(pages, i);
    const page_text& text = reading.pages[static_cast<std::size_t>(i)];
    unsigned char* place = bytes + text.base;
    std::memset(place + text.length, 0, simdjson::SIMDJSON_PADDING);
    if (LOGICAL(is_file)[i] == TRUE) {
      wendlepath_r::read_json_file(STRING_ELT(VECTOR_ELT(page, 0), 0), place, text.length);
      meter.add(text.length + 1, 0);
    } else {
      // A page in memory is copied a share of the meter at a time: copying
      // hundreds of megabytes into fresh memory takes seconds.
      const unsigned char* from = TYPEOF(page) == RAWSXP
                                      ? RAW(page)
                                      : reinterpret_cast<const unsigned char*>(
                                            R_CHAR(STRING_ELT(page, 0)));
      for (std::size_t done = 0; done < text.length;) {
        const std::size_t share =
            std::min(text.length - done, wendlepath_r::work_meter::text_per_check);
        std::memcpy(place + done, from + done, share);
        done += share;
        meter.add(share, 0);
        meter.check();
      }
      meter.add(1, 0);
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
      : texts_(geometry),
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
    const char* first = texts_.at(offsets_[at]);
    return {first, first + lengths_[at], false};
  }
  wendlepath_r::feature_ids ids(R_xlen_t feature) const override {
    if (counts_[feature] <= 0) return {nullptr, nullptr};
    const R_xlen_t first = first_strings_[feature];
    return {part_ids_[first] == NA_INTEGER ? nullptr : part_ids_ + first,
            ring_ids_[first] == NA_INTEGER ? nullptr : ring_ids_ + first};
  }

 private:
  geometry_texts texts_;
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

namespace {

// The element of the options named `name` (see json_read_options() in
// R/json_read.R, which names them), or R_NilValue.
SEXP option(SEXP options, const char* name) {
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(options); ++i) {
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(options, i);
  }
  return R_NilValue;
}

// The layout the R layer checked: `pointers`, named by their role, the
// `chosen` columns (NULL for all) and which are read `as_text` (numbers as
// written), and whether to keep `nested` values.
void set_layout(wendlepath_json::json_layout& layout, SEXP options) {
  using wendlepath_json::layout_role;
  static const struct {
    const char* name;
    layout_role role;
  } roles[] = {{"features", layout_role::features},
               {"crs", layout_role::crs},
               {"geometry_type", layout_role::geometry_type},
               {"scale", layout_role::scale},
               {"value_scale", layout_role::value_scale},
               {"columns", layout_role::columns},
               {"geometry", layout_role::geometry},
               {"attributes", layout_role::attributes},
               {"part_id", layout_role::part_id},
               {"ring_id", layout_role::ring_id}};
  layout.root.clear();
  layout.feature.clear();
  SEXP pointers = option(options, "pointers");
  SEXP roles_given = Rf_getAttrib(pointers, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(pointers); ++i) {
    const char* role_name = R_CHAR(STRING_ELT(roles_given, i));
    bool added = false;
    for (const auto& role : roles) {
      if (std::strcmp(role.name, role_name) != 0) continue;
      const char* text = Rf_translateCharUTF8(STRING_ELT(pointers, i));
      added = wendlepath_json::add_pointer(layout, role.role, text);
    }
    if (!added) wendlepath_r::raise_argument_error("The layout's pointers are not a layout");
  }
  SEXP chosen = option(options, "chosen");
  if (chosen != R_NilValue) {
    const int* as_text = LOGICAL(option(options, "as_text"));
    for (R_xlen_t i = 0; i < XLENGTH(chosen); ++i) {
      const char* name = Rf_translateCharUTF8(STRING_ELT(chosen, i));
      layout.chosen.emplace(name, as_text[i] == TRUE ? 1 : 0);
    }
  }
  layout.keep_nested = LOGICAL(option(options, "nested"))[0] == TRUE;
}

}  // namespace

extern "C" SEXP read_compressed_json_(SEXP pages, SEXP is_file, SEXP options) {
  wendlepath_r::check_json_implementation();
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, free_reading, TRUE);
  SEXP token = PROTECT(wendlepath_r::make_jump_token());
  json_reading* owned = new (std::nothrow) json_reading();
  if (owned == nullptr) {
    call_package("stop_memory", PROTECT(Rf_cons(Rf_mkString("read the answer"), R_NilValue)));
  }
  R_SetExternalPtrAddr(holder, owned);
  json_reading& reading = *owned;
  bool layout_made = false;
  try {
    set_layout(reading.layout, options);
    layout_made = true;
  } catch (const std::bad_alloc&) {
  }
  if (!layout_made) {
    call_package("stop_memory", PROTECT(Rf_cons(Rf_mkString("read the answer"), R_NilValue)));
  }
  SEXP buffer = PROTECT(padded_pages(pages, is_file, reading));
  reading.poll.stop = jump_started;
  reading.poll.context = token;

  if (wendlepath_json::read_json(reading) != json_status::ok) raise_reading_problem(holder, token);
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
  // The feature of each column's first true or false (0 for none), which a
  // column whose type is recorded as a number or text refuses.
  SEXP logical_at = PROTECT(Rf_allocVector(REALSXP, column_count));
  // Whether each column holds a string, which a column recorded as a
  // number refuses.
  SEXP any_string = PROTECT(Rf_allocVector(LGLSXP, column_count));
  SEXP nested = PROTECT(Rf_allocVector(LGLSXP, column_count));
  SEXP string_table = PROTECT(Rf_allocVector(INTSXP, string_table_size));
  for (R_xlen_t c = 0; c < column_count; ++c) {
    const json_column& column = reading.columns[static_cast<std::size_t>(c)];
    SET_STRING_ELT(column_names, c, text_or_null(true, column.name));
    const auto chosen = reading.layout.chosen.find(column.name);
    const bool as_text = chosen != reading.layout.chosen.end() && chosen->second == 1;
    LOGICAL(big)[c] = (column.kinds & kind_big) != 0 && !as_text;
    LOGICAL(any_string)[c] = (column.kinds & kind_string) != 0;
    LOGICAL(nested)[c] = (column.kinds & wendlepath_json::kind_json) != 0;
    const json_cell* cells = column.cells.data();
    const R_xlen_t present = static_cast<R_xlen_t>(column.cells.size());
    REAL(logical_at)[c] = 0;
    for (R_xlen_t i = 0; i < present && !as_text && (column.kinds & kind_bool) != 0; ++i) {
      if (cells[i].length == cell_true || cells[i].length == cell_false) {
        REAL(logical_at)[c] = static_cast<double>(cells[i].row) + 1;
        break;
      }
    }
    column_type type = as_text ? wendlepath_json::type_character : type_of(column.kinds);
    // A column recorded as double reads its integers as doubles (-0 too).
    if (type == type_integer && is_declared_double(reading.envelope, column.name)) {
      type = type_double;
    }
    switch (type) {
      case type_logical:
      case type_integer: {
        const bool logical = type == type_logical;
        SEXP values = Rf_allocVector(logical ? LGLSXP : INTSXP, features);
        SET_VECTOR_ELT(columns, c, values);
        int* ints = logical ? LOGICAL(values) : INTEGER(values);
        // Logicals and integers within R's range: exact as ints.
        if (present < features) std::fill(ints, ints + features, NA_INTEGER);
        for (R_xlen_t i = 0; i < present; ++i) {
          ints[cells[i].row] = static_cast<int>(cells[i].number);
        }
        break;
      }
      case type_double: {
        SEXP values = Rf_allocVector(REALSXP, features);
        SET_VECTOR_ELT(columns, c, values);
        double* doubles = REAL(values);
        if (present < features) std::fill(doubles, doubles + features, NA_REAL);
        for (R_xlen_t i = 0; i < present; ++i) doubles[cells[i].row] = cells[i].number;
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
  SEXP unescaped = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(reading.unescaped.size()));
  SET_VECTOR_ELT(geometry, unescaped_slot, unescaped);
  if (!reading.unescaped.empty()) {
    std::memcpy(RAW(unescaped), reading.unescaped.data(), reading.unescaped.size());
  }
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

  const char* names[] = {"columns",    "geometry",   "envelope", "big", "infinite",
                         "logical_at", "any_string", "nested",   ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, columns);
  SET_VECTOR_ELT(result, 1, geometry);
  SET_VECTOR_ELT(result, 2, envelope_list(reading.envelope));
  SET_VECTOR_ELT(result, 3, big);
  SET_VECTOR_ELT(result, 5, logical_at);
  SET_VECTOR_ELT(result, 6, any_string);
  SET_VECTOR_ELT(result, 7, nested);
  if (reading.out_of_range > 0) {
    // Numbers beyond a double's range: how many, the first one's column and feature.
    SEXP infinite = Rf_allocVector(VECSXP, 3);
    SET_VECTOR_ELT(result, 4, infinite);
    SET_VECTOR_ELT(infinite, 0, Rf_ScalarReal(static_cast<double>(reading.out_of_range)));
    SET_VECTOR_ELT(infinite, 1, Rf_ScalarString(text_or_null(true, reading.out_of_range_column)));
    SET_VECTOR_ELT(infinite, 2, Rf_ScalarReal(static_cast<double>(reading.out_of_range_feature)));
  }
  // Done with the reading: free it now rather than at the next collection.
  free_reading(holder);
  UNPROTECT(12);
  return result;
}

extern "C" SEXP json_features_(SEXP geometry, SEXP geometry_code) {
  const geometry_texts buffer(geometry);
  const int* counts = INTEGER(VECTOR_ELT(geometry, counts_slot));
  const double* offsets = REAL(VECTOR_ELT(geometry, offsets_slot));
  const int* lengths = INTEGER(VECTOR_ELT(geometry, lengths_slot));
  const int* part_ids = INTEGER(VECTOR_ELT(geometry, part_ids_slot));
  const int* ring_ids = INTEGER(VECTOR_ELT(geometry, ring_ids_slot));
  const R_xlen_t features = XLENGTH(VECTOR_ELT(geometry, counts_slot));
  const std::uint32_t vector_type = static_cast<std::uint32_t>(Rf_asInteger(geometry_code));

  SEXP result = PROTECT(Rf_allocVector(VECSXP, features));
  SEXP part_id_symbol = Rf_install("part_id");
  SEXP ring_id_symbol = Rf_install("ring_id");
  R_xlen_t string = 0;
  // Making R strings of long texts takes as long as reading them: checked
  // by the text made, inside a feature of many strings too (nothing here
  // has a destructor).
  wendlepath_r::work_meter meter;
  for (R_xlen_t feature = 0; feature < features; ++feature) {
    meter.add(wendlepath_r::value_work, 0);
    meter.check();
    const int count = counts[feature];
    if (count < 0) {
      SET_VECTOR_ELT(result, feature, Rf_ScalarString(NA_STRING));
      continue;
    }
    if (count == 0) {
      SET_VECTOR_ELT(result, feature, Rf_mkString(empty_feature_text));
      continue;
    }
    // The ids by the rules every route keeps, a feature of one string too,
    // as compressed_features() checks them.
    const wendlepath_r::feature_ids ids{
        part_ids[string] == NA_INTEGER ? nullptr : part_ids + string,
        ring_ids[string] == NA_INTEGER ? nullptr : ring_ids + string};
    const char* problem = wendlepath_r::id_problem(ids, count, vector_type);
    if (problem != nullptr) wendlepath_r::raise_element_error(feature, problem, R_NilValue);
    SEXP texts = Rf_allocVector(STRSXP, count);
    SET_VECTOR_ELT(result, feature, texts);
    for (int i = 0; i < count; ++i) {
      SET_STRING_ELT(texts, i,
                     Rf_mkCharLenCE(buffer.at(offsets[string + i]), lengths[string + i], CE_UTF8));
      meter.add(static_cast<std::size_t>(lengths[string + i]) + 1, 0);
      meter.check();
    }
    if (count > 1) {
      if (ids.part != nullptr) {
        SEXP attached = Rf_allocVector(INTSXP, count);
        Rf_setAttrib(texts, part_id_symbol, attached);
        std::memcpy(INTEGER(attached), ids.part, sizeof(int) * static_cast<std::size_t>(count));
      }
      if (ids.ring != nullptr) {
        SEXP attached = Rf_allocVector(INTSXP, count);
        Rf_setAttrib(texts, ring_id_symbol, attached);
        std::memcpy(INTEGER(attached), ids.ring, sizeof(int) * static_cast<std::size_t>(count));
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
