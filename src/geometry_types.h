// The geometry types, once for the whole library: their codes (wk's and
// simple features' numbers), their names as the package's messages and
// R vectors spell them, sf's spellings (of the dimensions too), and what
// each string of a vector of a type is read as. R-free.

#ifndef WENDLEPATH_GEOMETRY_TYPES_H
#define WENDLEPATH_GEOMETRY_TYPES_H

#include <cstdint>

namespace wendlepath {

// Geometry types as wk (and the simple features standard) number them.
enum geometry_code : std::uint32_t {
  code_geometry = 0,  // any type, or not known yet
  code_point = 1,
  code_linestring = 2,
  code_polygon = 3,
  code_multipoint = 4,
  code_multilinestring = 5,
  code_multipolygon = 6,
  code_geometry_collection = 7
};

constexpr std::uint32_t last_geometry_code = code_geometry_collection;

// What each string of a geometry vector is.
enum class feature_kind { point, linestring, polygon, multipoint };

struct geometry_type {
  const char* name;     // "multipolygon", as R vectors and messages spell it
  const char* sf_name;  // "MULTIPOLYGON", as sf's classes spell it
};

// Indexed by geometry_code.
constexpr geometry_type geometry_types[] = {
    {"geometry", "GEOMETRY"},         {"point", "POINT"},
    {"linestring", "LINESTRING"},     {"polygon", "POLYGON"},
    {"multipoint", "MULTIPOINT"},     {"multilinestring", "MULTILINESTRING"},
    {"multipolygon", "MULTIPOLYGON"}, {"geometry collection", "GEOMETRYCOLLECTION"}};

static_assert(sizeof geometry_types / sizeof geometry_types[0] == last_geometry_code + 1,
              "one entry per geometry code");

// The dimensions of a geometry as sf's classes spell them, by the flags of
// the extended header (0 none, 1 z, 2 m, 3 both).
constexpr const char* dimension_names[] = {"XY", "XYZ", "XYM", "XYZM"};

inline bool is_geometry_code(std::uint32_t code) { return code <= last_geometry_code; }

// What one string of a vector of `type` is checked as: a polygon's string
// is a ring, a line's a line.
inline feature_kind string_kind(std::uint32_t type) {
  switch (type) {
    case code_point:
      return feature_kind::point;
    case code_polygon:
    case code_multipolygon:
      return feature_kind::polygon;
    case code_multipoint:
      return feature_kind::multipoint;
    default:
      return feature_kind::linestring;
  }
}

}  // namespace wendlepath

#endif  // WENDLEPATH_GEOMETRY_TYPES_H
