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

#include "r_wk_collector.h"
#include "r_write_walk.h"
#include "r_writing.h"

namespace {

using namespace wendlepath_r;

// Every string into one character vector, its feature and ids beside it.
struct vector_sink {
  SEXP strings;
  int* feature;
  int* part;
  int* ring;
  scratch* buffer;
  R_xlen_t next;
  R_xlen_t size;
  int feature_id;

  void claim() {
    if (next >= size) raise_argument_error("The geometry changed while it was written");
    feature[next] = feature_id;
  }
  void null_feature() {
    claim();
    SET_STRING_ELT(strings, next, NA_STRING);
    part[next] = ring[next] = 1;
    ++next;
  }
  void begin(R_xlen_t, bool) {}
  char* room(std::size_t size_needed) { return reserve(*buffer, size_needed, 0); }
  void commit(char* end, int part_id, int ring_id) {
    claim();
    const int length = static_cast<int>(end - buffer->bytes);
    SET_STRING_ELT(strings, next, Rf_mkCharLenCE(buffer->bytes, length, CE_NATIVE));
    part[next] = part_id;
    ring[next] = ring_id;
    ++next;
  }
  void end() {}
};

static_assert(std::is_trivially_destructible<vector_sink>::value,
              "state must be safe to abandon when R raises an error");

// The strings of every feature of `source` through the write walk.
template <class Source>
SEXP feature_strings(Source& source, SEXP scales, SEXP names) {
  const R_xlen_t feature_count = source.feature_count();
  work_meter meter;
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < feature_count; ++i) {
    total += source.string_count(i);
    meter.add(1, 0);
    meter.check();
  }

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP strings = Rf_allocVector(STRSXP, total);
  SET_VECTOR_ELT(result, 0, strings);
  SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, total));
  SET_VECTOR_ELT(result, 2, Rf_allocVector(INTSXP, total));
  SET_VECTOR_ELT(result, 3, Rf_allocVector(INTSXP, total));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, 1));
  scratch buffer{holder, 0, nullptr, 0};
  interrupt_poll interrupts{PROTECT(make_jump_token())};

  write_walk walk{};
  walk.names = names;
  for (int i = 0; i < 4; ++i) walk.scale[i] = REAL(scales)[i];
  walk.interrupts = &interrupts;
  walk.meter = &meter;
  vector_sink sink{strings,
                   INTEGER(VECTOR_ELT(result, 1)),
                   INTEGER(VECTOR_ELT(result, 2)),
                   INTEGER(VECTOR_ELT(result, 3)),
                   &buffer,
                   0,
                   total,
                   0};
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    walk.feature = feature;
    sink.feature_id = static_cast<int>(feature + 1);
    walk_feature(walk, source, sink);
    meter.add(1, 0);
    meter.check();
  }
  if (sink.next != total) raise_argument_error("The geometry changed while it was written");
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
  write_walk walk{};
  walk.names = names;
  for (int i = 0; i < 4; ++i) walk.scale[i] = REAL(scales)[i];
  walk.interrupts = &interrupts;
  walk.meter = &meter;
  walk.one_string = true;
  walk.exact = exact;
  one_string_sink sink{&text};
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    walk.feature = feature;
    walk_feature(walk, source, sink);
    meter.add(1, 0);  // the feature itself, so that empty features count
    meter.check();
  }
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
// `scales`: x, y, z and m; `names`: the features', for errors. Returns
// list(strings, feature, part id, ring id), one element per string, a null
// feature one NA string.
extern "C" SEXP feature_strings_(SEXP geometry, SEXP scales, SEXP names) {
  if (is_collection(collection_or_list(geometry))) {
    collected_source source = collected_source::of(geometry);
    return feature_strings(source, scales, names);
  }
  sfc_source source{geometry, R_NilValue, sfg_null};
  return feature_strings(source, scales, names);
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
      code = static_cast<std::uint32_t>(INTEGER(VECTOR_ELT(geometry, collected_declared_slot))[0]);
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
      const auto own =
          static_cast<std::uint32_t>(INTEGER(VECTOR_ELT(geometry, collected_declared_slot))[0]);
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

// What writing an sf geometry list needs to know first: c(x and y, z, m)
// scales, each the largest power of ten from 1e6 down to 1 at which every
// finite value fits a signed 32-bit integer (largest_fitting_scale(), the
// rule of every writer of the package), NA where none does; whether any
// feature has z or m values; and the number of values and of matrices (or
// points), for estimating the length of the text.
extern "C" SEXP sfc_measure_(SEXP geometry) {
  wendlepath::value_range range[3];  // x and y, z, m
  bool any_values = false;
  double value_count = 0;
  double matrix_count = 0;
  work_meter work;
  // Every matrix (or point) of a geometry, depth first: the lists nest at
  // most two deep in an sf geometry.
  const R_xlen_t feature_count = XLENGTH(geometry);
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    SEXP stack[4];
    R_xlen_t next[4];
    int depth = 0;
    stack[0] = VECTOR_ELT(geometry, feature);
    next[0] = 0;
    int value_slot[4] = {0, 0, 1, 2};
    const char* dimensions = nullptr;
    kind_of_sfg(stack[0], &dimensions);
    write_walk shape{};
    if (!set_walk_dimensions(shape, dimensions)) continue;
    const int dims = shape.dims;
    if (shape.flags == 2) value_slot[2] = 2;
    any_values = any_values || dims > 2;
    while (depth >= 0) {
      SEXP item = stack[depth];
      if (TYPEOF(item) == VECSXP) {
        if (next[depth] < XLENGTH(item) && depth < 3) {
          stack[depth + 1] = VECTOR_ELT(item, next[depth]++);
          next[++depth] = 0;
        } else {
          --depth;
        }
        continue;
      }
      if (TYPEOF(item) == REALSXP) {
        const R_xlen_t length = XLENGTH(item);
        const R_xlen_t rows = Rf_isMatrix(item) ? Rf_nrows(item) : (length == dims ? 1 : 0);
        value_count += static_cast<double>(length);
        ++matrix_count;
        if (rows * dims == length) {
          const double* values = REAL(item);
          // Checked every share of points, so that one huge matrix is too.
          const R_xlen_t share = static_cast<R_xlen_t>(work_meter::points_per_check);
          for (R_xlen_t first = 0; first < rows; first += share) {
            const R_xlen_t last = rows - first < share ? rows : first + share;
            for (int column = 0; column < dims; ++column) {
              wendlepath::value_range& column_range = range[value_slot[column]];
              const double* column_values = values + column * rows;
              for (R_xlen_t row = first; row < last; ++row) column_range.add(column_values[row]);
            }
            work.add(0, static_cast<std::size_t>(last - first));
            work.check();
          }
        }
      }
      --depth;
    }
    work.add(1, 0);  // the feature itself, so that empty features count
    work.check();
  }
  SEXP result = PROTECT(Rf_allocVector(REALSXP, 6));
  wendlepath_r::store_fitting_scales(range, REAL(result));
  REAL(result)[3] = any_values ? 1 : 0;
  REAL(result)[4] = value_count;
  REAL(result)[5] = matrix_count;
  UNPROTECT(1);
  return result;
}
