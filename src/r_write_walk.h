// R boundary: the one walk over a feature's geometry that every writer of
// features shares, the mirror of the feature walker. It takes a feature
// from a source (an sf geometry list, or what wk's handler events gave:
// r_wk_collector.h), finds the strings the feature is written as, with
// their part and ring ids, writes each with the writing core and applies
// every writer's rule once: values that fit their scale, rings that
// rounding leaves three distinct points and lines two, empty parts and
// rings kept only where the strings and ids read back the same (an empty
// point of a multipoint, an empty ring and an empty polygon of a
// multipolygon are refused), the type kept when empty, and a null feature
// (NULL, wk's null or an empty geometry collection, as sf holds one in a
// vector of another type) written as null. Everything refused names the
// feature, with the same message for every writer and every source.
//
// A source supplies, for the feature it has opened:
//
//   sfg_kind open(write_walk& walk);   // the kind; sets walk.dims and
//                                      // walk.flags for a geometry, and
//                                      // refuses what it cannot read
//   R_xlen_t part_count();             // 1 unless multi-part
//   R_xlen_t ring_count(const write_walk& walk, R_xlen_t part);  // its strings
//   geometry_columns string(const write_walk& walk, R_xlen_t part, R_xlen_t ring);
//
// where a point, linestring and multipoint are one part of one string
// (an empty point of a multipoint a row of NaN, as sf holds it), a polygon
// one part of its rings, a multilinestring a part of one string per line
// and a multipolygon a part of its rings per polygon. A bare matrix
// (sfg_matrix, encode_compressed_geometry()'s elements) is one string with
// no rule of shape.
//
// A sink supplies:
//
//   void null_feature();
//   void begin(R_xlen_t string_count, bool has_ring_ids);
//   char* room(std::size_t size);   // room for one string's text, then
//   void commit(char* end, int part_id, int ring_id);  // what it holds
//   void end();                      // after the last string
//
// A sink that declares `static constexpr bool measures = true` is given
// each string's values instead (void measure(const write_walk&, const
// geometry_columns&)), before any scale is chosen: the rules of values at
// a scale are not applied, every other rule is.
//
// Every call may raise an R error: the walk keeps only trivially
// destructible objects alive.

#ifndef WENDLEPATH_R_WRITE_WALK_H
#define WENDLEPATH_R_WRITE_WALK_H

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "geometry_types.h"
#include "r_writing.h"

namespace wendlepath_r {

// The kinds of feature a source holds, in the geometry codes of the type
// table (geometry_types.h).
enum sfg_kind {
  sfg_null = wendlepath::code_geometry,
  sfg_point = wendlepath::code_point,
  sfg_linestring = wendlepath::code_linestring,
  sfg_polygon = wendlepath::code_polygon,
  sfg_multipoint = wendlepath::code_multipoint,
  sfg_multilinestring = wendlepath::code_multilinestring,
  sfg_multipolygon = wendlepath::code_multipolygon,
  sfg_collection = wendlepath::code_geometry_collection,  // one that is not empty
  sfg_unknown = wendlepath::last_geometry_code + 1,
  sfg_matrix,  // a bare matrix of points, written as one string as it is
};

// The kind of an sf geometry from its class; NULL and an empty geometry
// collection are a null feature, any other collection sfg_collection.
inline sfg_kind kind_of_sfg(SEXP sfg, const char** dimensions) {
  *dimensions = nullptr;
  if (sfg == R_NilValue) return sfg_null;
  SEXP classes = Rf_getAttrib(sfg, R_ClassSymbol);
  if (TYPEOF(classes) != STRSXP || XLENGTH(classes) < 3) return sfg_unknown;
  *dimensions = R_CHAR(STRING_ELT(classes, 0));
  const char* type = R_CHAR(STRING_ELT(classes, 1));
  for (std::uint32_t code = wendlepath::code_point; code <= wendlepath::last_geometry_code;
       ++code) {
    if (std::strcmp(type, wendlepath::geometry_types[code].sf_name) != 0) continue;
    if (code == wendlepath::code_geometry_collection) {
      return XLENGTH(sfg) == 0 ? sfg_null : sfg_collection;
    }
    return static_cast<sfg_kind>(code);
  }
  return sfg_unknown;
}

// The state of one write over a vector's features.
struct write_walk {
  R_xlen_t feature;  // 0-based, the one being written
  SEXP names;        // of the features, for errors
  double scale[4];   // x, y, z, m
  int dims;          // 2 to 4, of the feature being written
  int flags;         // the extended header's flags: 0 none, 1 z, 2 m, 3 both
  interrupt_poll* interrupts;
  work_meter* meter;
  // One string per feature (the writer of compressed geometry vectors):
  // multi-part features are refused, and the features so far must be of
  // `vector_type` (a geometry code, 0 before the first feature of a type).
  bool one_string;
  int vector_type;
  // Bit d (1 to 4 for x, y, z and m): the values of dimension d must be
  // exact at their scale, or the feature is refused.
  unsigned exact;
  // Values refused are named by their row and column (a bare matrix's),
  // else by their dimension and point.
  bool values_by_row_and_column;

  [[noreturn]] void refuse(const char* message) const {
    raise_element_error(feature, message, names);
  }
};

static_assert(std::is_trivially_destructible<write_walk>::value,
              "state must be safe to abandon when R raises an error");

// A walk writing at `scales` (x, y, z and m), naming features by `names`
// (or R_NilValue) in its errors, polling `interrupts` as `meter` counts
// the work done.
inline write_walk start_walk(const double* scales, SEXP names, interrupt_poll* interrupts,
                             work_meter* meter) {
  write_walk walk{};
  walk.names = names;
  for (int i = 0; i < 4; ++i) walk.scale[i] = scales[i];
  walk.interrupts = interrupts;
  walk.meter = meter;
  return walk;
}

// The dimensions of a feature from the flags of the extended header.
inline void set_walk_flags(write_walk& walk, int flags) {
  walk.flags = flags;
  walk.dims = 2 + (flags & 1) + ((flags >> 1) & 1);
}

// The dimensions of a geometry's class; false for an unknown one.
inline bool set_walk_dimensions(write_walk& walk, const char* dimensions) {
  for (int flags = 0; flags < 4; ++flags) {
    if (dimensions != nullptr && std::strcmp(dimensions, wendlepath::dimension_names[flags]) == 0) {
      set_walk_flags(walk, flags);
      return true;
    }
  }
  return false;
}

// The columns of `rows` points stored one after another, `stride` values
// apart (1 when column by column: each column `rows` values long).
inline geometry_columns walk_columns(const write_walk& walk, const double* values, std::size_t rows,
                                     std::size_t stride = 1) {
  geometry_columns geometry{};
  for (int column = 0; column < walk.dims; ++column)
    geometry.column[column] = values + (stride == 1 ? column * rows : column);
  geometry.scale[0] = geometry.scale[1] = walk.scale[0];
  geometry.scale[2] = walk.flags == 2 ? walk.scale[3] : walk.scale[2];
  geometry.scale[3] = walk.scale[3];
  geometry.stride = stride;
  geometry.rows = rows;
  geometry.extra_columns = walk.dims - 2;
  geometry.flags = walk.flags;
  return geometry;
}

// Whether point `row` has no value that is not NaN: an empty point.
inline bool is_empty_row(const geometry_columns& geometry, std::size_t row) {
  for (int column = 0; column < 2 + geometry.extra_columns; ++column) {
    if (!ISNAN(geometry.column[column][row * geometry.stride])) return false;
  }
  return true;
}

// Strings whose longest text is longer than this (a million points or so)
// are sized before they are written, so that the room asked for is no
// larger than their text; shorter ones are written into room for their
// longest text, which the writers' buffers give back when they finish.
constexpr std::size_t one_pass_bytes = std::size_t{1} << 24;

// Whether a sink measures (see above) rather than writes.
template <class Sink, class = void>
struct sink_measures : std::false_type {};
template <class Sink>
struct sink_measures<Sink, std::void_t<decltype(Sink::measures)>>
    : std::bool_constant<Sink::measures> {};

// Writes one string into the sink's room, refusing a value that does not
// fit its scale and a shape that rounding breaks. `string_index` (0-based)
// names the part or ring in a feature of several strings.
template <class Sink>
void write_walk_string(const write_walk& walk, Sink& sink, const geometry_columns& geometry,
                       wendlepath::shape_rule rule, R_xlen_t string_index, R_xlen_t string_count,
                       int part_id, int ring_id) {
  if constexpr (sink_measures<Sink>::value) {
    sink.measure(walk, geometry);
    walk.meter->add(0, geometry.rows);
    walk.meter->check();
  } else {
    for (int column = 0; walk.exact != 0 && column < 2 + geometry.extra_columns; ++column) {
      const int dimension = column < 2 ? column + 1 : (walk.flags == 2 ? 4 : column + 1);
      if (((walk.exact >> dimension) & 1u) != 0 &&
          !wendlepath::is_exact_at_scale(geometry.column[column], geometry.stride, geometry.rows,
                                         geometry.scale[column])) {
        walk.refuse("has values that its scale cannot hold exactly");
      }
    }
    std::size_t room = wendlepath::max_encoded_length(geometry);
    char* out = nullptr;
    char* end = nullptr;
    value_position bad{};
    const wendlepath::write_poll poll = walk.interrupts->poll();
    encode_status status = encode_status::ok;
    if (room > one_pass_bytes) status = wendlepath::plan_encoding(geometry, room, bad, &poll);
    if (status == encode_status::ok) {
      out = sink.room(room + wendlepath::write_slack);
      status = wendlepath::write_encoding(geometry, out, end, bad, &poll);
    }
    if (status == encode_status::stopped) resume_jump(walk.interrupts->token);
    char message[message_size];
    if (status != encode_status::ok) {
      static const char* const dimension_names[] = {"x", "y", "z", "m"};
      const int dimension = bad.column < 2 ? bad.column : (walk.flags == 2 ? 3 : bad.column);
      const double value = geometry.column[bad.column][bad.row * geometry.stride];
      const wendlepath::value_problem problem{
          status,
          bad.row,
          bad.column,
          walk.values_by_row_and_column ? nullptr : dimension_names[dimension],
          value,
          geometry.scale[bad.column],
          R_IsNA(value) != 0};
      char described[message_size - 48];  // room for the prefix below
      wendlepath::describe_value_problem(problem, described, sizeof described);
      if (string_count > 1) {
        std::snprintf(message, sizeof message, "in part or ring %.0f, %s",
                      static_cast<double>(string_index) + 1, described);
      } else {
        std::snprintf(message, sizeof message, "%s", described);
      }
      walk.refuse(message);
    }
    const wendlepath::shape_status shape = wendlepath::check_rounded_shape(geometry, rule);
    if (shape != wendlepath::shape_status::ok) {
      wendlepath::describe_shape_problem(shape, rule, geometry, message, sizeof message);
      walk.refuse(message);
    }
    if (end - out > INT_MAX) {
      walk.refuse("its text would be longer than an R string can hold (2^31 - 1 bytes)");
    }
    sink.commit(end, part_id, ring_id);
    walk.meter->add(static_cast<std::size_t>(end - out), geometry.rows);
    walk.meter->check();
  }
}

// What a compressed geometry vector cannot hold, one string per feature.
constexpr const char* multipart_message =
    "is a %s; a compressed geometry string is one point, linestring, single-ring polygon or "
    "multipoint. Write multi-part features (even of one part) with as_compressed_features(), "
    "one string per part or ring";
constexpr const char* rings_message =
    "is a polygon with %.0f rings; a compressed geometry string holds a single ring. Write "
    "polygons with holes with as_compressed_features(), one string per ring";
constexpr const char* mixed_types_message =
    "is a %s but the features before it are %ss; the geometries of one compressed geometry "
    "vector are all of one type (points and multipoints give multipoints)";

// The rules of one string per feature, for a feature of `kind` (not null).
template <class Source>
void check_one_string(write_walk& walk, Source& source, sfg_kind kind) {
  char message[message_size];
  if (kind == sfg_multilinestring || kind == sfg_multipolygon || kind == sfg_collection) {
    std::snprintf(message, sizeof message, multipart_message,
                  wendlepath::geometry_types[kind].name);
    walk.refuse(message);
  }
  if (kind == sfg_polygon && source.ring_count(walk, 0) > 1) {
    std::snprintf(message, sizeof message, rings_message,
                  static_cast<double>(source.ring_count(walk, 0)));
    walk.refuse(message);
  }
  int merged = kind;
  if (walk.vector_type != 0 && walk.vector_type != merged) {
    const bool point_kinds =
        (walk.vector_type == sfg_point || walk.vector_type == sfg_multipoint) &&
        (merged == sfg_point || merged == sfg_multipoint);
    if (!point_kinds) {
      std::snprintf(message, sizeof message, mixed_types_message,
                    wendlepath::geometry_types[kind].name,
                    wendlepath::geometry_types[walk.vector_type].name);
      walk.refuse(message);
    }
    merged = sfg_multipoint;
  }
  walk.vector_type = merged;
}

// The strings of the feature `source` holds, with their ids, into `sink`.
template <class Source, class Sink>
void walk_feature(write_walk& walk, Source& source, Sink& sink) {
  const sfg_kind kind = source.open(walk);
  if (kind == sfg_null) {
    sink.null_feature();
    return;
  }
  if (kind == sfg_unknown) {
    walk.refuse("is a geometry of a type that a compressed geometry cannot hold");
  }
  using wendlepath::shape_rule;
  if (kind == sfg_matrix) {
    sink.begin(1, false);
    write_walk_string(walk, sink, source.string(walk, 0, 0), shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }
  if (walk.one_string) {
    check_one_string(walk, source, kind);
  } else if (kind == sfg_collection) {
    walk.refuse("is a geometry collection, which a compressed geometry cannot hold");
  }
  static const double none = 0;
  // An empty feature is one string of no point: its type says the rest.
  const geometry_columns no_point = walk_columns(walk, &none, 0);

  if (kind == sfg_point || kind == sfg_linestring || kind == sfg_multipoint) {
    const geometry_columns geometry = source.string(walk, 0, 0);
    if (kind == sfg_multipoint) {
      for (std::size_t row = 0; row < geometry.rows; ++row) {
        if (is_empty_row(geometry, row)) {
          walk.refuse(
              "is a multipoint with an empty point, which a compressed geometry "
              "cannot hold");
        }
      }
    }
    // A point of NaN values is an empty point, as WKB writes one.
    const bool empty = kind == sfg_point && (geometry.rows == 0 || is_empty_row(geometry, 0));
    sink.begin(1, false);
    write_walk_string(walk, sink, empty ? no_point : geometry,
                      kind == sfg_linestring ? shape_rule::line : shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }

  const bool rings = kind != sfg_multilinestring;
  const R_xlen_t part_count = source.part_count();
  R_xlen_t string_count = 0;
  for (R_xlen_t part = 0; part < part_count; ++part) {
    const R_xlen_t ring_count = source.ring_count(walk, part);
    // Ids number parts by their rings: a part of none has no string.
    if (kind == sfg_multipolygon && ring_count == 0) {
      walk.refuse("has an empty polygon, which strings of compressed geometry cannot hold");
    }
    string_count += ring_count;
  }
  if (string_count == 0) {
    sink.begin(1, false);
    write_walk_string(walk, sink, no_point, shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }

  sink.begin(string_count, rings);
  R_xlen_t string_index = 0;
  for (R_xlen_t part = 0; part < part_count; ++part) {
    const R_xlen_t ring_count = source.ring_count(walk, part);
    for (R_xlen_t ring = 0; ring < ring_count; ++ring) {
      const geometry_columns geometry = source.string(walk, part, ring);
      // An empty line keeps its place among the parts; a ring of no point
      // would read back as no ring.
      if (rings && geometry.rows == 0) {
        walk.refuse("has an empty ring, which a string of compressed geometry cannot be");
      }
      write_walk_string(walk, sink, geometry, rings ? shape_rule::ring : shape_rule::line,
                        string_index++, string_count, static_cast<int>(part + 1),
                        static_cast<int>(ring + 1));
    }
  }
  sink.end();
}

// One string per feature, back to back in one buffer (r_writing.h); a null
// feature NA, or "" where `null_is_empty`.
struct one_string_sink {
  string_writer* text;
  bool null_is_empty = false;

  void null_feature() {
    if (null_is_empty) {
      add_string(*text, 0);
    } else {
      add_na_string(*text);
    }
  }
  void begin(R_xlen_t, bool) {}
  char* room(std::size_t size) { return string_room(*text, size); }
  void commit(char* end, int, int) {
    add_string(*text, static_cast<std::size_t>(end - (text->bytes.bytes + text->used)));
  }
  void end() {}
};

static_assert(std::is_trivially_destructible<one_string_sink>::value,
              "state must be safe to abandon when R raises an error");

// The values of every string the walk meets, measured for the choice of
// scales (largest_fitting_scale(), geometry_writer.h): the range of x and
// y, of z and of m; whether any feature has z or m; and the number of
// values and of strings, which size the text.
struct measure_sink {
  static constexpr bool measures = true;
  wendlepath::value_range range[3];
  bool any_values;
  double values;
  double strings;

  void null_feature() {}
  void begin(R_xlen_t, bool) {}
  void end() {}
  void measure(const write_walk& walk, const geometry_columns& geometry) {
    const int columns = 2 + geometry.extra_columns;
    any_values = any_values || columns > 2;
    for (int column = 0; column < columns; ++column) {
      wendlepath::value_range& column_range =
          range[column < 2 ? 0 : (column == 3 || walk.flags == 2 ? 2 : 1)];
      const double* value = geometry.column[column];
      for (std::size_t row = 0; row < geometry.rows; ++row, value += geometry.stride) {
        column_range.add(*value);
      }
    }
    values += static_cast<double>(geometry.rows) * columns;
    strings += 1;
  }
};

static_assert(std::is_trivially_destructible<measure_sink>::value,
              "state must be safe to abandon when R raises an error");

// What a measure_sink measured, as the R layer reads it: c(xy, z, m) the
// scales that fit (NA where none does), any_values (1 or 0), values and
// strings.
inline SEXP measure_result(const measure_sink& measured) {
  static const char* const names[] = {"xy", "z", "m", "any_values", "values", "strings"};
  SEXP result = PROTECT(Rf_allocVector(REALSXP, 6));
  store_fitting_scales(measured.range, REAL(result));
  REAL(result)[3] = measured.any_values ? 1 : 0;
  REAL(result)[4] = measured.values;
  REAL(result)[5] = measured.strings;
  SEXP result_names = Rf_allocVector(STRSXP, 6);
  Rf_setAttrib(result, R_NamesSymbol, result_names);
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(result_names, i, Rf_mkChar(names[i]));
  UNPROTECT(1);
  return result;
}

// A walk that only measures, before any scale is chosen: its scales are
// never used.
inline write_walk start_measuring_walk(SEXP names, interrupt_poll* interrupts, work_meter* meter) {
  static const double unused_scales[4] = {1, 1, 1, 1};
  return start_walk(unused_scales, names, interrupts, meter);
}

// The first `count` features of `source` through `walk` into `sink`, each
// feature counted on the walk's meter itself, so that empty ones count.
template <class Source, class Sink>
void walk_features(write_walk& walk, Source& source, Sink& sink, R_xlen_t count) {
  for (R_xlen_t feature = 0; feature < count; ++feature) {
    walk.feature = feature;
    walk_feature(walk, source, sink);
    walk.meter->add(1, 0);
    walk.meter->check();
  }
}

// The measure of the first `count` features of `source` through `walk`.
template <class Source>
SEXP measure_features(write_walk& walk, Source& source, R_xlen_t count) {
  measure_sink sink{};
  walk_features(walk, source, sink, count);
  return measure_result(sink);
}

// The strings one_string_sink wrote as a compressed geometry vector of
// `type`, the features' geometry code, else of `declared` (the vector's
// own), else of linestrings.
inline void label_geometry_vector(SEXP strings, std::uint32_t type, std::uint32_t declared) {
  if (type == 0) {
    type = declared >= wendlepath::code_point && declared <= wendlepath::code_multipoint
               ? declared
               : wendlepath::code_linestring;
  }
  SEXP type_name = PROTECT(Rf_mkString(wendlepath::geometry_types[type].name));
  Rf_setAttrib(strings, Rf_install("geometry_type"), type_name);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("compressed_geometry"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("wk_vctr"));
  Rf_setAttrib(strings, R_ClassSymbol, classes);
  UNPROTECT(2);
}

// An sf geometry list as a source: the feature's lists and matrices as sf
// holds them, each checked as it is read.
struct sfc_source {
  SEXP geometry;
  SEXP sfg;  // the feature opened
  sfg_kind kind;

  R_xlen_t feature_count() const { return XLENGTH(geometry); }

  sfg_kind open(write_walk& walk) {
    sfg = VECTOR_ELT(geometry, walk.feature);
    const char* dimensions = nullptr;
    kind = kind_of_sfg(sfg, &dimensions);
    if (kind == sfg_null || kind == sfg_collection) return kind;
    if (kind == sfg_unknown) {
      walk.refuse(dimensions == nullptr
                      ? "is not an sf geometry"
                      : "is a geometry of a type that a compressed geometry cannot hold");
    }
    if (!set_walk_dimensions(walk, dimensions)) {
      walk.refuse("has dimensions that are not XY, XYZ, XYM or XYZM");
    }
    if (kind == sfg_point) {
      if (TYPEOF(sfg) != REALSXP || XLENGTH(sfg) != walk.dims) {
        walk.refuse("is not a valid sf point");
      }
    } else if (kind == sfg_linestring || kind == sfg_multipoint) {
      check_matrix(walk, sfg);
    } else if (TYPEOF(sfg) != VECSXP) {
      walk.refuse("is not a valid sf geometry");
    }
    return kind;
  }

  sfg_kind kind_of(R_xlen_t feature) const {
    const char* dimensions = nullptr;
    return kind_of_sfg(VECTOR_ELT(geometry, feature), &dimensions);
  }

  R_xlen_t part_count() const { return kind == sfg_polygon ? 1 : XLENGTH(sfg); }

  R_xlen_t ring_count(const write_walk& walk, R_xlen_t part) const {
    if (kind == sfg_polygon) return XLENGTH(sfg);
    if (kind == sfg_multilinestring) return 1;
    SEXP rings = VECTOR_ELT(sfg, part);
    if (TYPEOF(rings) != VECSXP) walk.refuse("is not a valid sf multipolygon");
    return XLENGTH(rings);
  }

  geometry_columns string(const write_walk& walk, R_xlen_t part, R_xlen_t ring) const {
    SEXP matrix = sfg;
    if (kind == sfg_polygon) {
      matrix = VECTOR_ELT(sfg, ring);
    } else if (kind == sfg_multilinestring) {
      matrix = VECTOR_ELT(sfg, part);
    } else if (kind == sfg_multipolygon) {
      matrix = VECTOR_ELT(VECTOR_ELT(sfg, part), ring);
    }
    if (kind == sfg_point) return walk_columns(walk, REAL(sfg), 1);
    check_matrix(walk, matrix);
    return walk_columns(walk, REAL(matrix), static_cast<std::size_t>(Rf_nrows(matrix)));
  }

  // The strings a feature is written as, from the shape of its lists alone:
  // exactly what the walk writes when it does not refuse the feature.
  R_xlen_t string_count(R_xlen_t feature) const {
    SEXP item = VECTOR_ELT(geometry, feature);
    const char* dimensions = nullptr;
    const sfg_kind item_kind = kind_of_sfg(item, &dimensions);
    if (TYPEOF(item) != VECSXP || item_kind == sfg_null) return 1;
    R_xlen_t count = 0;
    if (item_kind == sfg_multipolygon) {
      for (R_xlen_t part = 0; part < XLENGTH(item); ++part) {
        SEXP rings = VECTOR_ELT(item, part);
        if (TYPEOF(rings) == VECSXP) count += XLENGTH(rings);
      }
    } else {
      count = XLENGTH(item);
    }
    return count > 1 ? count : 1;
  }

  // A numeric matrix of the feature's dimensions, or an error naming it.
  static void check_matrix(const write_walk& walk, SEXP matrix) {
    if (TYPEOF(matrix) != REALSXP || !Rf_isMatrix(matrix) || Rf_ncols(matrix) != walk.dims) {
      walk.refuse(
          "is not a valid sf geometry: a part or ring is not a numeric matrix of its dimensions");
    }
  }
};

static_assert(std::is_trivially_destructible<sfc_source>::value,
              "state must be safe to abandon when R raises an error");

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_WRITE_WALK_H
