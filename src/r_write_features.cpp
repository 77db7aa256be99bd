// R boundary of the features writers: an sf geometry list, or the features
// wk's handler events gave (r_wk_collector.h), to the strings of every
// feature with their ids, through the write walk (r_write_walk.h); the type
// they are written as; and the measure of an sf geometry list's values from
// which scales are chosen.
//
// Every R API call here may longjmp, so nothing here has a non-trivial
// destructor and all scratch memory is R's (r_writing.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "r_named_list.h"
#include "r_wk_collector.h"
#include "r_write_walk.h"
#include "r_writing.h"

namespace {

using namespace wendlepath_r;

// Every string into one buffer (r_writing.h), its feature and ids beside it.
struct buffer_sink {
  string_writer* text;
  int* feature;
  int* part;
  int* ring;
  R_xlen_t size;
  int feature_id;

  R_xlen_t claim() {
    const R_xlen_t at = text->count;
    if (at >= size) raise_argument_error("The geometry changed while it was written");
    feature[at] = feature_id;
    return at;
  }
  void null_feature() {
    const R_xlen_t at = claim();
    part[at] = ring[at] = 1;
    add_na_string(*text);
  }
  void begin(R_xlen_t, bool) {}
  char* room(std::size_t size_needed) { return string_room(*text, size_needed); }
  void commit(char* end, int part_id, int ring_id) {
    const R_xlen_t at = claim();
    part[at] = part_id;
    ring[at] = ring_id;
    add_string(*text, static_cast<std::size_t>(end - (text->bytes.bytes + text->used)));
  }
  void end() {}
};

static_assert(std::is_trivially_destructible<buffer_sink>::value,
              "state must be safe to abandon when R raises an error");

// What feature_strings() returns beside the flat strings.
enum feature_layout {
  with_id_attributes = 1,  // each feature's strings, ids as attributes where it has several
  with_id_lists = 2,       // each feature's strings, and lists of each feature's ids
};

// Strings [first, first + count) of the buffer `bytes` as a character vector
// of their own: a string buffer over the same bytes, with offsets of its
// own. (Made so even for a feature of one short string: 10^6 such vectors
// are made faster than 10^6 CHARSXPs in R's string cache.)
SEXP feature_vector(SEXP bytes, const double* offsets, const unsigned char* na, R_xlen_t first,
                    R_xlen_t count) {
  if (count == 1 && na != nullptr && na[first] != 0) return Rf_ScalarString(NA_STRING);
  SEXP own_offsets = PROTECT(Rf_allocVector(REALSXP, count + 1));
  std::memcpy(REAL(own_offsets), offsets + first,
              static_cast<std::size_t>(count + 1) * sizeof(double));
  SEXP own_na = R_NilValue;
  if (na != nullptr) {
    bool any = false;
    for (R_xlen_t i = 0; i < count && !any; ++i) any = na[first + i] != 0;
    if (any) {
      own_na = Rf_allocVector(RAWSXP, count);
      std::memcpy(RAW(own_na), na + first, static_cast<std::size_t>(count));
    }
  }
  PROTECT(own_na);
  SEXP strings = new_string_buffer(bytes, own_offsets, own_na);
  UNPROTECT(2);
  return strings;
}

// Elements [first, first + count) of `ids` as an integer vector.
SEXP id_slice(const int* ids, R_xlen_t first, R_xlen_t count) {
  SEXP slice = Rf_allocVector(INTSXP, count);
  if (count > 0)
    std::memcpy(INTEGER(slice), ids + first, static_cast<std::size_t>(count) * sizeof(int));
  return slice;
}

// The writing's own vectors: the strings' buffer, and each string's
// feature, part id and ring id.
enum scratch_slot {
  bytes_slot,
  string_offsets_slot,
  string_na_slot,
  feature_slot,
  part_slot,
  ring_slot,
  scratch_slot_count
};

// What feature_strings_() returns, by name (r_named_list.h).
enum written_field {
  written_strings,
  written_features,
  written_part_ids,
  written_ring_ids,
  written_field_count
};

const char* const written_field_names[written_field_count] = {"strings", "features", "part_ids",
                                                              "ring_ids"};

// The strings of every feature of `source` through the write walk, into
// one buffer, and (by `layout`) each feature's strings as a vector over
// that buffer; `rings`: whether ring ids go with them.
template <class Source>
SEXP feature_strings(Source& source, SEXP scales, SEXP names, feature_layout layout, bool rings) {
  const R_xlen_t feature_count = source.feature_count();
  work_meter meter;
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < feature_count; ++i) {
    total += source.string_count(i);
    meter.add(1, 0);
    meter.check();
  }

  SEXP result = PROTECT(make_named_list(written_field_names, written_field_count));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, scratch_slot_count));
  int* const feature_of =
      INTEGER(SET_VECTOR_ELT(holder, feature_slot, Rf_allocVector(INTSXP, total)));
  int* const part_of = INTEGER(SET_VECTOR_ELT(holder, part_slot, Rf_allocVector(INTSXP, total)));
  int* const ring_of = INTEGER(SET_VECTOR_ELT(holder, ring_slot, Rf_allocVector(INTSXP, total)));
  string_writer text =
      start_strings(holder, bytes_slot, string_offsets_slot, string_na_slot, total);
  interrupt_poll interrupts{PROTECT(make_jump_token())};

  write_walk walk = start_walk(REAL(scales), names, &interrupts, &meter);
  buffer_sink sink{&text, feature_of, part_of, ring_of, total, 0};
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    walk.feature = feature;
    sink.feature_id = static_cast<int>(feature + 1);
    walk_feature(walk, source, sink);
    meter.add(1, 0);
    meter.check();
  }
  if (text.count != total) raise_argument_error("The geometry changed while it was written");
  SET_VECTOR_ELT(result, written_strings, finish_strings(text));

  const bool lists = layout == with_id_lists && total != feature_count;
  if (layout == with_id_attributes || lists) {
    SEXP bytes = VECTOR_ELT(holder, bytes_slot);
    const double* offsets = REAL(VECTOR_ELT(holder, string_offsets_slot));
    SEXP na_vector = VECTOR_ELT(holder, string_na_slot);
    const unsigned char* na = na_vector == R_NilValue ? nullptr : RAW(na_vector);
    SEXP features = Rf_allocVector(VECSXP, feature_count);
    SET_VECTOR_ELT(result, written_features, features);
    SEXP part_lists = R_NilValue;
    SEXP ring_lists = R_NilValue;
    if (lists) {
      part_lists = Rf_allocVector(VECSXP, feature_count);
      SET_VECTOR_ELT(result, written_part_ids, part_lists);
      if (rings) {
        ring_lists = Rf_allocVector(VECSXP, feature_count);
        SET_VECTOR_ELT(result, written_ring_ids, ring_lists);
      }
    }
    SEXP part_symbol = Rf_install("part_id");
    SEXP ring_symbol = Rf_install("ring_id");
    R_xlen_t first = 0;
    for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
      R_xlen_t last = first;
      while (last < total && feature_of[last] == feature + 1) ++last;
      const R_xlen_t count = last - first;
      SEXP strings = feature_vector(bytes, offsets, na, first, count);
      SET_VECTOR_ELT(features, feature, strings);
      if (lists) {
        SET_VECTOR_ELT(part_lists, feature, id_slice(part_of, first, count));
        if (rings) SET_VECTOR_ELT(ring_lists, feature, id_slice(ring_of, first, count));
      } else if (count > 1) {
        Rf_setAttrib(strings, part_symbol, id_slice(part_of, first, count));
        if (rings) Rf_setAttrib(strings, ring_symbol, id_slice(ring_of, first, count));
      }
      meter.add(value_work, 0);
      meter.check();
      first = last;
    }
  }
  UNPROTECT(3);
  return result;
}

enum geometry_slot { text_slot, offsets_slot, na_slot, geometry_slot_count };

// The string of every feature of `source`, a compressed geometry vector of
// their type, else of `declared` (a geometry code of the vector's own),
// else of linestrings.
template <class Source>
SEXP geometry_strings(Source& source, SEXP scales, SEXP names, std::uint32_t declared,
                      unsigned exact) {
  const R_xlen_t feature_count = source.feature_count();
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, geometry_slot_count));
  string_writer text = start_strings(holder, text_slot, offsets_slot, na_slot, feature_count);
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  work_meter meter;
  write_walk walk = start_walk(REAL(scales), names, &interrupts, &meter);
  walk.one_string = true;
  walk.exact = exact;
  one_string_sink sink{&text};
  walk_features(walk, source, sink, feature_count);
  SEXP result = PROTECT(finish_strings(text));
  label_geometry_vector(result, static_cast<std::uint32_t>(walk.vector_type), declared);
  UNPROTECT(3);
  return result;
}

// The geometry code that `declared` names: an sfc's class ("sfc_" and the
// type as sf spells it) or a type as the package spells it; 0 for none.
std::uint32_t declared_code(SEXP declared) {
  const char* name =
      TYPEOF(declared) == STRSXP && XLENGTH(declared) > 0 && STRING_ELT(declared, 0) != NA_STRING
          ? R_CHAR(STRING_ELT(declared, 0))
          : "";
  const bool sfc = std::strncmp(name, "sfc_", 4) == 0;
  for (std::uint32_t type = wendlepath::code_point; type <= wendlepath::code_multipolygon; ++type) {
    if (sfc ? std::strcmp(name + 4, wendlepath::geometry_types[type].sf_name) == 0
            : std::strcmp(name, wendlepath::geometry_types[type].name) == 0) {
      return type;
    }
  }
  return wendlepath::code_geometry;
}

// The geometry code of the features of `source` as a vector of one type
// declares them, nulls aside (and what the walk refuses: collections and
// geometries of no type), or 0 when no feature has a type. Points and
// multipoints give multipoints, lines and multilinestrings linestrings,
// polygons and multipolygons polygons; points with lines or polygons, or
// lines with polygons, are refused in an error naming `what`.
template <class Source>
std::uint32_t features_type(Source& source, const char* what) {
  using wendlepath::code_geometry;
  using wendlepath::code_linestring;
  using wendlepath::code_multilinestring;
  using wendlepath::code_multipoint;
  using wendlepath::code_multipolygon;
  using wendlepath::code_point;
  using wendlepath::code_polygon;
  using wendlepath::last_geometry_code;
  bool seen[last_geometry_code + 1] = {};
  work_meter meter;
  for (R_xlen_t feature = 0; feature < source.feature_count(); ++feature) {
    const int kind = source.kind_of(feature);
    if (kind >= sfg_point && kind <= sfg_multipolygon) seen[kind] = true;
    meter.add(1, 0);
    meter.check();
  }
  const bool points = seen[code_point] || seen[code_multipoint];
  const bool lines = seen[code_linestring] || seen[code_multilinestring];
  const bool polygons = seen[code_polygon] || seen[code_multipolygon];
  char message[message_size];
  if (points && (lines || polygons)) {
    std::snprintf(message, sizeof message,
                  "`x` holds points with lines or polygons; %s holds one kind", what);
    raise_argument_error(message);
  }
  if (lines && polygons) {
    std::snprintf(message, sizeof message, "`x` holds lines and polygons; %s holds one kind", what);
    raise_argument_error(message);
  }
  if (points) return seen[code_multipoint] ? code_multipoint : code_point;
  if (lines) return seen[code_linestring] ? code_linestring : code_multilinestring;
  if (polygons) return seen[code_polygon] ? code_polygon : code_multipolygon;
  return code_geometry;
}

// `geometry`: an sf geometry list or a collection (r_wk_collector.h).
SEXP collection_or_list(SEXP geometry) {
  if (!is_collection(geometry) && TYPEOF(geometry) != VECSXP) {
    raise_argument_error("The geometry must be an sf geometry list or a collection of features");
  }
  return geometry;
}

}  // namespace

// `geometry`: an sf geometry list (nulls as NULL or empty geometry
// collections) or a collection of wk's features (r_wk_collector.h);
// `scales`: x, y, z and m; `names`: the features', for errors; `layout`:
// 1 or 2 (feature_layout); `rings`: whether the features' ids include
// ring ids. Returns the named list of written_field_names: `strings`, every
// string in order, a string buffer (a null feature one NA string); then, by
// `layout`, `features`, each feature's strings (with the attributes
// "part_id" and "ring_id" where it has several, for layout 1), and, for
// layout 2 where some feature has several strings, `part_ids` and
// `ring_ids`, each feature's ids; NULL where not made.
extern "C" SEXP feature_strings_(SEXP geometry, SEXP scales, SEXP names, SEXP layout, SEXP rings) {
  const int layout_code = Rf_asInteger(layout);
  if (layout_code != with_id_attributes && layout_code != with_id_lists) {
    raise_argument_error("The layout of the written features must be 1 or 2");
  }
  const auto chosen = static_cast<feature_layout>(layout_code);
  const bool with_rings = Rf_asLogical(rings) == TRUE;
  if (is_collection(collection_or_list(geometry))) {
    collected_source source = collected_source::of(geometry);
    return feature_strings(source, scales, names, chosen, with_rings);
  }
  sfc_source source{geometry, R_NilValue, sfg_null};
  return feature_strings(source, scales, names, chosen, with_rings);
}

// The string of each feature of `geometry` (as for feature_strings_()) as a
// compressed geometry vector, refusing features of several strings and
// features of types that one vector cannot hold together; `declared`: the
// vector's class or type, which (or else the collection's own type) a
// vector of no typed feature keeps; `exact`: the bits of the dimensions
// whose values must be exact at their scale (write_walk).
extern "C" SEXP geometry_strings_(SEXP geometry, SEXP scales, SEXP names, SEXP declared,
                                  SEXP exact) {
  const auto exact_bits = static_cast<unsigned>(Rf_asInteger(exact));
  std::uint32_t code = declared_code(declared);
  if (is_collection(collection_or_list(geometry))) {
    collected_source source = collected_source::of(geometry);
    if (code == 0) {
      code = collected_declared(geometry);
    }
    return geometry_strings(source, scales, names, code, exact_bits);
  }
  sfc_source source{geometry, R_NilValue, sfg_null};
  return geometry_strings(source, scales, names, code, exact_bits);
}

// The type the features of `geometry` (as for feature_strings_()) are
// written as: that of `declared`, the vector's class, where it names one
// (an sfc of a single type), else that of its features, else the collection's own,
// else "linestring". `what` names the result in errors.
extern "C" SEXP written_geometry_type_(SEXP geometry, SEXP declared, SEXP what) {
  std::uint32_t code = declared_code(declared);
  const char* result_name = R_CHAR(STRING_ELT(what, 0));
  if (code < wendlepath::code_point || code > wendlepath::code_multipolygon) {
    if (is_collection(collection_or_list(geometry))) {
      collected_source source = collected_source::of(geometry);
      code = features_type(source, result_name);
      const auto own = collected_declared(geometry);
      if (code == 0 && own >= wendlepath::code_point && own <= wendlepath::code_multipolygon) {
        code = own;
      }
    } else {
      sfc_source source{geometry, R_NilValue, sfg_null};
      code = features_type(source, result_name);
    }
  }
  if (code == 0) code = wendlepath::code_linestring;
  return Rf_mkString(wendlepath::geometry_types[code].name);
}

// The names of the geometry types of codes 1 to 6 (point to multipolygon),
// as R vectors spell them, from the one type table.
extern "C" SEXP geometry_type_names_() {
  const int count = static_cast<int>(wendlepath::code_multipolygon);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
  for (int code = 1; code <= count; ++code) {
    SET_STRING_ELT(names, code - 1, Rf_mkChar(wendlepath::geometry_types[code].name));
  }
  UNPROTECT(1);
  return names;
}

// What writing needs to know first, from the walk that writes (so a feature
// it refuses is refused here, with the same error): the measure of an sf
// geometry list or a collection (measure_result(), r_write_walk.h), for
// the features named `names`, one string per feature when `one_string`.
extern "C" SEXP walk_measure_(SEXP geometry, SEXP names, SEXP one_string) {
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  work_meter meter;
  write_walk walk = start_measuring_walk(names, &interrupts, &meter);
  walk.one_string = Rf_asLogical(one_string) == TRUE;
  SEXP result = R_NilValue;
  if (is_collection(collection_or_list(geometry))) {
    collected_source source = collected_source::of(geometry);
    result = measure_features(walk, source, source.feature_count());
  } else {
    sfc_source source{geometry, R_NilValue, sfg_null};
    result = measure_features(walk, source, source.feature_count());
  }
  UNPROTECT(1);
  return result;
}
