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
#include "feature_ids.h"
#include "geometry_checks.h"
#include "geometry_types.h"
#include "r_element_problems.h"
#include "r_string_buffer.h"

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

// Geometry types as wk numbers them (geometry_types.h).
using wendlepath::code_linestring;
using wendlepath::code_multilinestring;
using wendlepath::code_multipoint;
using wendlepath::code_multipolygon;
using wendlepath::code_point;
using wendlepath::code_polygon;
using wendlepath::string_kind;

// The ids beside the strings of a feature (feature_ids.h, with their rules).
using wendlepath::feature_ids;

// Where the strings of the features being read come from: an R vector
// (vector_source below), or any other owner of the bytes, such as a
// parsed response. Every reader reads every source through the feature
// walker (r_feature_walker.h). No method may raise an R error.
class feature_source {
 public:
  virtual R_xlen_t features() const = 0;
  // The strings of `feature`, 0 for a null feature; -1, with the message
  // in `problem` (message_size bytes), when the feature cannot be read.
  virtual R_xlen_t strings(R_xlen_t feature, char* problem) const = 0;
  virtual string_text text(R_xlen_t feature, R_xlen_t string) const = 0;
  // Only called once strings() said the feature has strings.
  virtual feature_ids ids(R_xlen_t feature) const = 0;
  // Whether every feature is one string at most (its type then the vector's).
  virtual bool one_string_each() const { return false; }

 protected:
  ~feature_source() = default;  // sources are never owned through the interface
};

// The strings of an R vector: a character vector of one string per
// feature, or a list of one character vector per feature (NULL for a null
// feature), its parts' ids in the integer attribute "part_id" of the
// feature's strings and its rings' ids in "ring_id". Without ids each
// string is a part, except in a vector of polygons, where the strings are
// the rings of one polygon.
class vector_source final : public feature_source {
 public:
  // May allocate (symbols): construct it before the reading starts.
  explicit vector_source(SEXP strings);
  R_xlen_t features() const override { return features_; }
  R_xlen_t strings(R_xlen_t feature, char* problem) const override;
  string_text text(R_xlen_t feature, R_xlen_t string) const override {
    return by_feature_ ? text_of(VECTOR_ELT(strings_, feature), string)
                       : flat_.text(string + feature);
  }
  feature_ids ids(R_xlen_t feature) const override;
  bool one_string_each() const override { return !by_feature_; }

 private:
  SEXP strings_;
  string_vector flat_;  // the strings of a character vector
  bool by_feature_;     // a list of strings per feature
  R_xlen_t features_;
  SEXP part_id_symbol_;
  SEXP ring_id_symbol_;
};

static_assert(std::is_trivially_destructible<string_reading>::value &&
                  std::is_trivially_destructible<vector_source>::value,
              "reading state must be safe to abandon when R raises an error");

// How a vector is read: what the reading list of the R layer says.
struct reading_options {
  std::uint32_t vector_type;  // geometry_code of the vector
  bool strict;                // refuse text that no writer produces
  bool check;                 // look for such text (strict, or to warn of it)
  bool make_null;             // a refused feature is a null one, reported, not an error
  bool geodesic;
};

// The reading list (reading_data() in R/geometry.R), by name
// (r_named_list.h): the `strings`, the wk geometry `type` code, `strict`,
// `check`, `make_null`, `geodesic`, and the `names` of the vector.
enum reading_field {
  reading_strings,
  reading_type,
  reading_strict,
  reading_check,
  reading_make_null,
  reading_geodesic,
  reading_names,
  reading_field_count
};

// The reading list's fields, into `fields` by reading_field.
void reading_fields(SEXP reading_list, SEXP* fields);

reading_options reading_options_of(const SEXP* fields);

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

}  // namespace wendlepath_r

#endif  // WENDLEPATH_FEATURE_READING_H
