// R boundary: planning and checking the strings of a geometry vector (see
// the header).

#include "r_feature_reading.h"

#include <climits>
#include <cstdio>

#include "r_routines.h"

namespace wendlepath_r {

namespace {

void log_lenient(const string_reading& reading, wendlepath::problem_report report) {
  char* logged = reading.log->add(read_leniently, reading.feature);
  if (logged != nullptr) wendlepath::describe_problem(report, logged, message_size);
}

// A part id, integer or double.
double id_at(SEXP ids, int index) {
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

feature_source source_of(SEXP strings, SEXP offsets, SEXP part_starts, SEXP vector_type) {
  feature_source source;
  source.strings = strings;
  source.offsets = offsets == R_NilValue ? nullptr : INTEGER(offsets);
  source.part_starts = part_starts == R_NilValue ? nullptr : LOGICAL(part_starts);
  source.features = offsets == R_NilValue ? XLENGTH(strings) : XLENGTH(offsets) - 1;
  source.vector_type = static_cast<std::uint32_t>(Rf_asInteger(vector_type));
  return source;
}

}  // namespace wendlepath_r

// The layout of a vector of features (a list of character vectors, the part
// ids of a feature of several strings in its attribute "part_id"), as
// feature_source reads it: list(strings, offsets, part starts). A part starts
// at each feature's first string and where its id changes; a feature of
// several strings without ids is, when `polygon` is TRUE, the rings of one
// polygon, otherwise a part per string. Part starts are NULL when every
// string starts a part.
extern "C" SEXP feature_layout_(SEXP features, SEXP polygon) {
  if (TYPEOF(features) != VECSXP) Rf_error("the features must be a list");
  const R_xlen_t size = XLENGTH(features);
  SEXP part_id_symbol = Rf_install("part_id");
  const bool rings = Rf_asLogical(polygon) == TRUE;
  double total = 0;
  bool every_string_a_part = true;
  for (R_xlen_t feature = 0; feature < size; ++feature) {
    SEXP strings = VECTOR_ELT(features, feature);
    if (TYPEOF(strings) != STRSXP) {
      Rf_error("feature %.0f holds %s, not strings", static_cast<double>(feature) + 1,
               Rf_type2char(TYPEOF(strings)));
    }
    total += static_cast<double>(XLENGTH(strings));
    if (XLENGTH(strings) > 1 && (rings || Rf_getAttrib(strings, part_id_symbol) != R_NilValue)) {
      every_string_a_part = false;
    }
  }
  if (total >= INT_MAX) Rf_error("a vector of features holds at most %d strings", INT_MAX - 1);

  const int string_count = static_cast<int>(total);
  SEXP layout = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP all_strings = Rf_allocVector(STRSXP, string_count);
  SET_VECTOR_ELT(layout, 0, all_strings);
  SEXP offsets = Rf_allocVector(INTSXP, size + 1);
  SET_VECTOR_ELT(layout, 1, offsets);
  int* starts = nullptr;
  if (!every_string_a_part) {
    SEXP part_starts = Rf_allocVector(LGLSXP, string_count);
    SET_VECTOR_ELT(layout, 2, part_starts);
    starts = LOGICAL(part_starts);
  }
  int at = 0;
  INTEGER(offsets)[0] = 0;
  for (R_xlen_t feature = 0; feature < size; ++feature) {
    SEXP strings = VECTOR_ELT(features, feature);
    const int count = static_cast<int>(XLENGTH(strings));
    SEXP ids = count > 1 ? Rf_getAttrib(strings, part_id_symbol) : R_NilValue;
    const bool by_id =
        (TYPEOF(ids) == INTSXP || TYPEOF(ids) == REALSXP) && XLENGTH(ids) == count;
    for (int string = 0; string < count; ++string) {
      SET_STRING_ELT(all_strings, at + string, STRING_ELT(strings, string));
      if (starts == nullptr) continue;
      if (string == 0) {
        starts[at] = TRUE;
      } else if (by_id) {
        starts[at + string] =
            wendlepath_r::id_at(ids, string) != wendlepath_r::id_at(ids, string - 1) ? TRUE : FALSE;
      } else {
        starts[at + string] = rings ? FALSE : TRUE;
      }
    }
    at += count;
    INTEGER(offsets)[feature + 1] = at;
  }
  UNPROTECT(1);
  return layout;
}
