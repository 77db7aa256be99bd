// R boundary: planning and checking the strings of a geometry vector (see
// the header).

#include "r_feature_reading.h"

#include <cstdio>

namespace wendlepath_r {

namespace {

void log_lenient(const string_reading& reading, wendlepath::problem_report report) {
  char* logged = reading.log->add(read_leniently, reading.feature);
  if (logged != nullptr) wendlepath::describe_problem(report, logged, message_size);
}

// A part id, integer or double.
double id_at(SEXP ids, R_xlen_t index) {
  return TYPEOF(ids) == INTSXP ? INTEGER(ids)[index] : REAL(ids)[index];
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
  if (report.problem != geometry_problem::none && !logged) log_lenient(reading, report);
  return true;
}

feature_source source_of(SEXP strings, SEXP vector_type) {
  feature_source source;
  source.strings = strings;
  source.by_feature = TYPEOF(strings) == VECSXP;
  source.features = XLENGTH(strings);
  source.vector_type = static_cast<std::uint32_t>(Rf_asInteger(vector_type));
  return source;
}

R_xlen_t feature_source::last_string(R_xlen_t feature) const {
  if (!by_feature) return feature + 1;
  SEXP feature_strings = VECTOR_ELT(strings, feature);
  if (feature_strings == R_NilValue) return 0;  // a null feature, as no strings are
  if (TYPEOF(feature_strings) != STRSXP) {
    Rf_error("feature %.0f holds %s, not strings", static_cast<double>(feature) + 1,
             Rf_type2char(TYPEOF(feature_strings)));
  }
  return XLENGTH(feature_strings);
}

bool feature_source::starts_part(R_xlen_t feature, R_xlen_t string) const {
  if (!by_feature || string == 0) return true;
  SEXP feature_strings = VECTOR_ELT(strings, feature);
  static SEXP const part_id_symbol = Rf_install("part_id");  // symbols live as long as R
  SEXP ids = Rf_getAttrib(feature_strings, part_id_symbol);
  if ((TYPEOF(ids) == INTSXP || TYPEOF(ids) == REALSXP) &&
      XLENGTH(ids) == XLENGTH(feature_strings)) {
    return id_at(ids, string) != id_at(ids, string - 1);
  }
  return vector_type != code_polygon;
}

}  // namespace wendlepath_r
