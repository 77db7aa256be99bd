// R boundary: the one walk over a feature's geometry that every writer of
// features shares, the mirror of the feature walker. For one sf geometry it
// finds the strings the feature is written as, with their part and ring
// ids, writes each with the writing core and applies every writer's rule
// once: values that fit their scale, rings that rounding leaves three
// distinct points and lines two, empty parts and rings kept only where the
// strings and ids read back the same, the type kept when empty, and a null
// feature (an empty geometry collection, as sf and wk hold one) written as
// null. Everything refused names the feature, with the same message for
// every writer.
//
// A sink supplies:
//
//   void null_feature();
//   void begin(R_xlen_t string_count, bool has_ring_ids);
//   char* room(std::size_t size);   // room for one string's text, then
//   void commit(char* end, int part_id, int ring_id);  // what it holds
//   void end();                      // after the last string
//
// Every call may raise an R error: the walk keeps only trivially
// destructible objects alive.

#ifndef WENDLEPATH_R_WRITE_WALK_H
#define WENDLEPATH_R_WRITE_WALK_H

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "r_writing.h"

namespace wendlepath_r {

// The kinds of feature an sf geometry list holds, in wk's numbering.
enum sfg_kind {
  sfg_null = 0,
  sfg_point = 1,
  sfg_linestring = 2,
  sfg_polygon = 3,
  sfg_multipoint = 4,
  sfg_multilinestring = 5,
  sfg_multipolygon = 6,
  sfg_collection = 7,  // a geometry collection that is not empty
  sfg_unknown = 8,
};

// The kind of an sf geometry from its class; an empty geometry collection
// is a null feature, any other collection sfg_unknown.
inline sfg_kind kind_of_sfg(SEXP sfg, const char** dimensions) {
  *dimensions = nullptr;
  SEXP classes = Rf_getAttrib(sfg, R_ClassSymbol);
  if (TYPEOF(classes) != STRSXP || XLENGTH(classes) < 3) return sfg_unknown;
  *dimensions = R_CHAR(STRING_ELT(classes, 0));
  const char* type = R_CHAR(STRING_ELT(classes, 1));
  static const char* const types[] = {"POINT",      "LINESTRING",      "POLYGON",
                                      "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON"};
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(type, types[i]) == 0) return static_cast<sfg_kind>(i + 1);
  }
  if (std::strcmp(type, "GEOMETRYCOLLECTION") == 0) {
    return XLENGTH(sfg) == 0 ? sfg_null : sfg_collection;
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

  [[noreturn]] void refuse(const char* message) const {
    raise_element_error(feature, message, names);
  }
};

static_assert(std::is_trivially_destructible<write_walk>::value,
              "state must be safe to abandon when R raises an error");

// The dimensions of a geometry's class; false for an unknown one.
inline bool set_walk_dimensions(write_walk& walk, const char* dimensions) {
  static const char* const names[] = {"XY", "XYZ", "XYM", "XYZM"};
  static const int dims[] = {2, 3, 3, 4};
  for (int flags = 0; flags < 4; ++flags) {
    if (dimensions != nullptr && std::strcmp(dimensions, names[flags]) == 0) {
      walk.dims = dims[flags];
      walk.flags = flags;
      return true;
    }
  }
  return false;
}

// The columns of `rows` points stored column by column from `values`.
inline geometry_columns walk_columns(const write_walk& walk, const double* values,
                                     std::size_t rows) {
  geometry_columns geometry{};
  for (int column = 0; column < walk.dims; ++column)
    geometry.column[column] = values + column * rows;
  geometry.scale[0] = geometry.scale[1] = walk.scale[0];
  geometry.scale[2] = walk.flags == 2 ? walk.scale[3] : walk.scale[2];
  geometry.scale[3] = walk.scale[3];
  geometry.stride = 1;
  geometry.rows = rows;
  geometry.extra_columns = walk.dims - 2;
  geometry.flags = walk.flags;
  return geometry;
}

// Writes one string into the sink's room, refusing a value that does not
// fit its scale and a shape that rounding breaks. `string_index` (0-based)
// names the part or ring in a feature of several strings.
template <class Sink>
void write_walk_string(const write_walk& walk, Sink& sink, const geometry_columns& geometry,
                       wendlepath::shape_rule rule, R_xlen_t string_index, R_xlen_t string_count,
                       int part_id, int ring_id) {
  char* out = sink.room(wendlepath::max_encoded_length(geometry) + wendlepath::write_slack);
  char* end = nullptr;
  value_position bad{};
  const wendlepath::write_poll poll = walk.interrupts->poll();
  const encode_status status = wendlepath::write_encoding(geometry, out, end, bad, &poll);
  if (status == encode_status::stopped) resume_jump(walk.interrupts->token);
  char message[message_size];
  if (status != encode_status::ok) {
    static const char* const dimension_names[] = {"x", "y", "z", "m"};
    const int dimension = bad.column < 2 ? bad.column : (walk.flags == 2 ? 3 : bad.column);
    const double value = geometry.column[bad.column][bad.row];
    const wendlepath::value_problem problem{status,
                                            bad.row,
                                            bad.column,
                                            dimension_names[dimension],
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

// A numeric matrix of the feature's dimensions, or an error naming it.
inline void check_walk_matrix(const write_walk& walk, SEXP matrix) {
  if (TYPEOF(matrix) != REALSXP || !Rf_isMatrix(matrix) || Rf_ncols(matrix) != walk.dims) {
    walk.refuse(
        "is not a valid sf geometry: a part or ring is not a numeric matrix of its dimensions");
  }
}

// The strings of the sf geometry `sfg`, with their ids, into `sink`.
template <class Sink>
void walk_feature(write_walk& walk, SEXP sfg, Sink& sink) {
  const char* dimensions = nullptr;
  const sfg_kind kind = kind_of_sfg(sfg, &dimensions);
  if (kind == sfg_null) {
    sink.null_feature();
    return;
  }
  if (kind == sfg_collection) {
    walk.refuse("is a geometry collection, which a compressed geometry cannot hold");
  }
  if (kind == sfg_unknown) {
    walk.refuse(dimensions == nullptr
                    ? "is not an sf geometry"
                    : "is a geometry of a type that a compressed geometry cannot hold");
  }
  if (!set_walk_dimensions(walk, dimensions)) {
    walk.refuse("has dimensions that are not XY, XYZ, XYM or XYZM");
  }
  static const double none = 0;
  // An empty feature is one string of no point: its type says the rest.
  const geometry_columns no_point = walk_columns(walk, &none, 0);
  using wendlepath::shape_rule;

  if (kind == sfg_point) {
    if (TYPEOF(sfg) != REALSXP || XLENGTH(sfg) != walk.dims) walk.refuse("is not a valid sf point");
    const double* values = REAL(sfg);
    bool empty = true;
    for (int i = 0; i < walk.dims; ++i) empty = empty && ISNAN(values[i]);
    sink.begin(1, false);
    write_walk_string(walk, sink, empty ? no_point : walk_columns(walk, values, 1),
                      shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }
  if (kind == sfg_linestring || kind == sfg_multipoint) {
    check_walk_matrix(walk, sfg);
    sink.begin(1, false);
    write_walk_string(walk, sink,
                      walk_columns(walk, REAL(sfg), static_cast<std::size_t>(Rf_nrows(sfg))),
                      kind == sfg_linestring ? shape_rule::line : shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }

  // Polygons and multilinestrings are lists of matrices; multipolygons
  // lists of those lists.
  if (TYPEOF(sfg) != VECSXP) walk.refuse("is not a valid sf geometry");
  const bool multipolygon = kind == sfg_multipolygon;
  const bool rings = kind != sfg_multilinestring;
  R_xlen_t string_count = 0;
  if (multipolygon) {
    for (R_xlen_t part = 0; part < XLENGTH(sfg); ++part) {
      SEXP part_rings = VECTOR_ELT(sfg, part);
      if (TYPEOF(part_rings) != VECSXP) walk.refuse("is not a valid sf multipolygon");
      // Ids number parts by their rings: a part of none has no string.
      if (XLENGTH(part_rings) == 0) {
        walk.refuse("has an empty polygon, which strings of compressed geometry cannot hold");
      }
      string_count += XLENGTH(part_rings);
    }
  } else {
    string_count = XLENGTH(sfg);
  }
  if (string_count == 0) {
    sink.begin(1, false);
    write_walk_string(walk, sink, no_point, shape_rule::none, 0, 1, 1, 1);
    sink.end();
    return;
  }

  sink.begin(string_count, rings);
  R_xlen_t string_index = 0;
  const R_xlen_t part_count = multipolygon ? XLENGTH(sfg) : 1;
  for (R_xlen_t part = 0; part < part_count; ++part) {
    SEXP matrices = multipolygon ? VECTOR_ELT(sfg, part) : sfg;
    for (R_xlen_t i = 0; i < XLENGTH(matrices); ++i) {
      SEXP matrix = VECTOR_ELT(matrices, i);
      check_walk_matrix(walk, matrix);
      const std::size_t rows = static_cast<std::size_t>(Rf_nrows(matrix));
      // An empty line keeps its place among the parts; a ring of no point
      // would read back as no ring.
      if (rings && rows == 0) {
        walk.refuse("has an empty ring, which a string of compressed geometry cannot be");
      }
      const int part_id = static_cast<int>(rings ? part + 1 : i + 1);
      const int ring_id = static_cast<int>(rings ? i + 1 : 1);
      write_walk_string(walk, sink, walk_columns(walk, REAL(matrix), rows),
                        rings ? shape_rule::ring : shape_rule::line, string_index++, string_count,
                        part_id, ring_id);
    }
  }
  sink.end();
}

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_WRITE_WALK_H
