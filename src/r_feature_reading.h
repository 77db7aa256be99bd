// R boundary: what the readers of geometry vectors (the wk reader and the
// sfc builder) share. A vector holds strings; a feature is one string, or,
// for a vector of features, a run of strings (the parts of a multi-part
// geometry, the rings of a polygon). Each string is planned and checked
// here the one way every reader reads it.

#ifndef WENDLEPATH_FEATURE_READING_H
#define WENDLEPATH_FEATURE_READING_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "compressed_geometry.h"
#include "geometry_checks.h"
#include "r_element_problems.h"

namespace wendlepath_r {

// How the strings of one read are checked.
struct string_reading {
  bool strict;  // refuse text that no writer of the format produces
  bool check;   // look for such text (strict, or to warn of it)
  problem_log* log;
  R_xlen_t feature;  // 0-based feature being read, for the log
};

// Plans a string that is not NA as the decoder does, checking it on the way
// unless `reading.check` is false: the checks' scan sizes the plan in place
// of the token count. Returns false, with the message in `problem`
// (message_size bytes), when the string is refused; logs a problem that the
// lenient reading reads past, and says so in `logged`. The decoding routine
// and every reader plan their strings with it.
bool plan_text(const string_reading& reading, const char* first, const char* last,
               wendlepath::geometry_plan& plan, char* problem, bool& logged);

// plan_text, then (unless its plan is null) the string as one of `kind`. Returns false, with the
// message in `problem` (message_size bytes), when the string is refused; logs a problem that the
// lenient reading reads past.
bool plan_string(const string_reading& reading, wendlepath::feature_kind kind, const char* first,
                 const char* last, wendlepath::geometry_plan& plan, char* problem);

// The problem of a planned string as a feature of its kind, `report`
// (check_feature's, or check_decoded_ring's for a reader that checks a
// ring once it is decoded). Returns false, with the message in `problem`
// (message_size bytes), when the string is refused; logs a problem that the
// lenient reading reads past, unless plan_text logged one for the string
// (`logged`).
bool accept_feature_problem(const string_reading& reading, wendlepath::problem_report report,
                            bool logged, char* problem);

// Geometry types as wk numbers them.
enum geometry_code : std::uint32_t {
  code_point = 1,
  code_linestring = 2,
  code_polygon = 3,
  code_multipoint = 4,
  code_multilinestring = 5,
  code_multipolygon = 6
};

// The strings of a vector and the features they make: a character vector
// of one string per feature, or a list of one character vector per feature
// (the parts or rings of a feature of several). The strings of a feature are
// numbered from first_string() to last_string(). In a list, the strings of
// a part follow each other and share an id in the attribute "part_id" of
// their feature's strings; without ids, each string is a part, except in a
// vector of polygons, where they are the rings of one polygon.
struct feature_source {
  SEXP strings;
  bool by_feature;  // a list of strings per feature
  R_xlen_t features;
  std::uint32_t vector_type;  // geometry_code of the vector

  R_xlen_t first_string(R_xlen_t feature) const { return by_feature ? 0 : feature; }
  // Raises an R error when a feature's strings are not a character vector.
  R_xlen_t last_string(R_xlen_t feature) const;
  SEXP text(R_xlen_t feature, R_xlen_t string) const {
    return by_feature ? STRING_ELT(VECTOR_ELT(strings, feature), string)
                      : STRING_ELT(strings, string);
  }
  // Whether string `string` of a feature starts a part (the first always).
  bool starts_part(R_xlen_t feature, R_xlen_t string) const;
};

static_assert(std::is_trivially_destructible<string_reading>::value &&
                  std::is_trivially_destructible<feature_source>::value,
              "reading state must be safe to abandon when R raises an error");

// The source from the reading list's slots (see R/geometry.R).
feature_source source_of(SEXP strings, SEXP vector_type);

// What one string of a feature of `type` is checked as.
inline wendlepath::feature_kind string_kind(std::uint32_t type) {
  switch (type) {
    case code_point:
      return wendlepath::feature_kind::point;
    case code_polygon:
    case code_multipolygon:
      return wendlepath::feature_kind::polygon;
    case code_multipoint:
      return wendlepath::feature_kind::multipoint;
    default:
      return wendlepath::feature_kind::linestring;
  }
}

// The shape of a feature of several strings.
struct feature_shape {
  std::uint32_t type;  // geometry_code of the feature
  std::uint32_t parts;
};

// A feature's type from its vector's type and its number of parts: lines
// and polygons of several parts are multi-part geometries.
inline std::uint32_t feature_type(std::uint32_t vector_type, std::uint32_t parts) {
  if (parts > 1 && vector_type == code_linestring) return code_multilinestring;
  if (parts > 1 && vector_type == code_polygon) return code_multipolygon;
  return vector_type;
}

// Whether a ring of `points` points, the first at (first_x, first_y) and
// the last at (last_x, last_y), is closed: closure is a property of x and
// y, as simple features define it, whatever the values beside them. A ring
// of one point is not closed.
inline bool closes_ring(std::size_t points, double first_x, double first_y, double last_x,
                        double last_y) {
  return points > 1 && first_x == last_x && first_y == last_y;
}

// The slots of the reading list that the R layer gives the readers
// (reading_data() in R/geometry.R): list(strings, wk geometry type code,
// strict, check, make null, position, report, geodesic). See
// feature_source for the strings. A reader
// keeps in `position` the 1-based index of the feature it is reading (0
// outside the features, and while it checks for an interrupt), through
// which the R layer names the element of an error raised downstream, and
// leaves its problem report in `report`.
enum reading_slot {
  strings_slot,
  type_slot,
  strict_slot,
  check_slot,
  null_slot,
  position_slot,
  report_slot,
  geodesic_slot
};

}  // namespace wendlepath_r

#endif  // WENDLEPATH_FEATURE_READING_H
