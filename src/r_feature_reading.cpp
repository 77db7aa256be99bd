// R boundary: planning and checking the strings of a geometry vector (see
// the header).

#include "r_feature_reading.h"

#include <cstdio>

#include "r_named_list.h"

namespace wendlepath_r {

namespace {

// Turns the text of one string into a checked plan, and hands out the strings and ids of an R
// vector. plan_string passes the text through plan_text, then gives check_feature's report to
// accept_feature_problem, which refuses the string or logs the problem. `logged` passes between
// these steps so that one string adds at most one lenient entry. In vector_source, strings() must
// accept a feature before ids() is called, because ids() reads the attributes without checking
// them.
void log_lenient(const string_reading& reading, wendlepath::problem_report report) {
  char* logged = reading.log->add(read_leniently, reading.feature);
  if (logged != nullptr) wendlepath::describe_problem(report, logged, message_size);
}

}  // namespace

bool plan_text(const string_reading& reading, const char* first, const char* last,
               wendlepath::geometry_plan& plan, char* problem, bool& logged) {
  logged = false;
  if (!reading.check) {
    const wendlepath::decode_status status = wendlepath::plan_geometry(first, last, plan);
    if (status == wendlepath::decode_status::ok) return true;
    std::snprintf(problem, message_size, "%s", wendlepath::status_message(status));
    return false;
  }
  // A layout that fails is refused whether or not the reading is strict; check_geometry then goes
  // over the text only to word the refusal.
  if (wendlepath::plan_layout(first, last, plan) != wendlepath::decode_status::ok) {
    wendlepath::describe_error(wendlepath::check_geometry(first, last, false), problem,
                               message_size);
    return false;
  }
  const wendlepath::problem_report report = wendlepath::check_planned(first, last, plan);
  if (report.problem == wendlepath::geometry_problem::none) return true;
  if (reading.strict) {
    wendlepath::describe_error(report, problem, message_size);
    return false;
  }
  log_lenient(reading, report);
  logged = true;
  wendlepath::plan_geometry(first, last, plan);  // the check stopped at the problem
  return true;
}

bool plan_string(const string_reading& reading, wendlepath::feature_kind kind, const char* first,
                 const char* last, wendlepath::geometry_plan& plan, char* problem) {
  bool logged = false;
  if (!plan_text(reading, first, last, plan, problem, logged)) return false;
  // Without coordinates there is nothing to check against `kind`. The walker decides what a null
  // plan means: a null feature when it stands alone, a refusal among several strings.
  if (plan.is_null) return true;
  // Unchecked, only what refuses a string in either reading: several points.
  return accept_feature_problem(reading, wendlepath::check_feature(plan, kind, reading.check),
                                logged, problem);
}

bool accept_feature_problem(const string_reading& reading, wendlepath::problem_report report,
                            bool logged, char* problem) {
  using wendlepath::geometry_problem;
  if (report.problem == geometry_problem::several_points ||
      (report.problem != geometry_problem::none && reading.strict)) {
    wendlepath::describe_error(report, problem, message_size);
    return false;
  }
  // When plan_text has already logged this string, a second problem is accepted without an entry.
  if (report.problem != geometry_problem::none && !logged) log_lenient(reading, report);
  return true;
}

// Holds `strings` without protecting it, so the caller must keep the vector reachable while the
// source is in use. Symbols are never collected and need no protection.
vector_source::vector_source(SEXP strings)
    : strings_(strings),
      flat_(strings),
      by_feature_(TYPEOF(strings) == VECSXP),
      features_(XLENGTH(strings)),
      part_id_symbol_(Rf_install("part_id")),
      ring_id_symbol_(Rf_install("ring_id")) {}

R_xlen_t vector_source::strings(R_xlen_t feature, char* problem) const {
  if (!by_feature_) return 1;
  SEXP feature_strings = VECTOR_ELT(strings_, feature);
  if (feature_strings == R_NilValue) return 0;
  if (TYPEOF(feature_strings) != STRSXP) {
    // Printed 1-based through a double, since R_xlen_t can exceed int: an integer vector in
    // element 0 reads "feature 1 holds integer, not strings".
    std::snprintf(problem, message_size, "feature %.0f holds %s, not strings",
                  static_cast<double>(feature) + 1, Rf_type2char(TYPEOF(feature_strings)));
    return -1;
  }
  const R_xlen_t strings = XLENGTH(feature_strings);
  // Ids of another type or length would be read wrongly: refused, not ignored.
  const SEXP symbols[] = {part_id_symbol_, ring_id_symbol_};
  for (SEXP symbol : symbols) {
    SEXP ids = Rf_getAttrib(feature_strings, symbol);
    // Empty ids pass for one string at most; two strings with empty ids are refused below.
    if (ids == R_NilValue || (XLENGTH(ids) == 0 && strings <= 1)) continue;
    if (TYPEOF(ids) != INTSXP || XLENGTH(ids) != strings) {
      std::snprintf(problem, message_size, "has a %s attribute that is not one integer per string",
                    symbol == part_id_symbol_ ? "part_id" : "ring_id");
      return -1;
    }
  }
  return strings;
}

feature_ids vector_source::ids(R_xlen_t feature) const {
  feature_ids ids{nullptr, nullptr};
  if (!by_feature_) return ids;
  // strings() has checked them: integers, one per string, or none.
  SEXP feature_strings = VECTOR_ELT(strings_, feature);
  SEXP part = Rf_getAttrib(feature_strings, part_id_symbol_);
  SEXP ring = Rf_getAttrib(feature_strings, ring_id_symbol_);
  // Empty ids stay nullptr, the same as no attribute. The pointer borrows the attribute's memory.
  if (part != R_NilValue && XLENGTH(part) > 0) ids.part = INTEGER(part);
  if (ring != R_NilValue && XLENGTH(ring) > 0) ids.ring = INTEGER(ring);
  return ids;
}

// `fields` needs room for reading_field_count entries, and the names must stay in the order of the
// reading_field enum that indexes them.
void reading_fields(SEXP reading_list, SEXP* fields) {
  static const char* const names[reading_field_count] = {
      "strings", "type", "strict", "check", "make_null", "geodesic", "names"};
  named_fields(reading_list, names, reading_field_count, fields, "The reading list");
}

reading_options reading_options_of(const SEXP* fields) {
  reading_options options;
  options.vector_type = static_cast<std::uint32_t>(Rf_asInteger(fields[reading_type]));
  options.strict = Rf_asLogical(fields[reading_strict]) == TRUE;
  // Strict forces the check on, even with `check` FALSE: plan_text returns before it looks at
  // `strict` when unchecked. Comparing with TRUE makes NA count as false.
  options.check = options.strict || Rf_asLogical(fields[reading_check]) == TRUE;
  options.make_null = Rf_asLogical(fields[reading_make_null]) == TRUE;
  options.geodesic = Rf_asLogical(fields[reading_geodesic]) == TRUE;
  return options;
}

}  // namespace wendlepath_r
