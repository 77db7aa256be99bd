// The R boundary of the element checks (geometry_checks.cpp): every
// element's problem, as compressed_geometry_problems() lists them.
//
// As in r_decode.cpp, no object with a non-trivial destructor is alive here,
// and the only scratch is a message buffer on the stack.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "geometry_checks.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "r_routines.h"

namespace {

// The first problem of an element (NA is a null geometry, never a problem),
// then, for the strings of a geometry vector (`as_feature`), its problems as
// a feature of `kind`.
wendlepath::problem_report check_element(const wendlepath_r::string_text& text, bool strict,
                                         bool as_feature, wendlepath::feature_kind kind) {
  using wendlepath::geometry_problem;
  if (text.is_na) return {geometry_problem::none, 0};
  const char* first = text.first;
  const char* last = text.last;
  const wendlepath::problem_report report = wendlepath::check_geometry(first, last, strict);
  if (report.problem != geometry_problem::none || !as_feature) return report;
  wendlepath::geometry_plan plan;
  wendlepath::plan_geometry(first, last, plan);
  if (plan.is_null) return report;
  return wendlepath::check_feature(plan, kind, strict);
}

}  // namespace

// `type` is the wk geometry type code of a geometry vector's strings, or 0
// for plain text. The R layer has checked the other arguments.
extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict, SEXP type) {
  const bool is_strict = Rf_asLogical(strict) == TRUE;
  const int type_code = Rf_asInteger(type);
  if (type_code == NA_INTEGER || type_code < 0 ||
      type_code > static_cast<int>(wendlepath_r::code_multipolygon)) {
    wendlepath_r::raise_argument_error("type must be a wk geometry type code from 0 to 6");
  }
  const bool as_feature = type_code != 0;
  const wendlepath::feature_kind kind =
      wendlepath_r::string_kind(static_cast<std::uint32_t>(type_code));
  const R_xlen_t size = XLENGTH(x);
  SEXP problems = PROTECT(Rf_allocVector(STRSXP, size));
  char message[wendlepath_r::message_size];
  wendlepath_r::work_meter meter;
  const wendlepath_r::string_vector strings(x);
  for (R_xlen_t i = 0; i < size; ++i) {
    meter.check();
    const wendlepath_r::string_text text = strings.text(i);
    meter.add(wendlepath_r::text_work(text), 0);
    const wendlepath::problem_report report = check_element(text, is_strict, as_feature, kind);
    if (report.problem == wendlepath::geometry_problem::none) {
      SET_STRING_ELT(problems, i, NA_STRING);
    } else {
      wendlepath::describe_problem(report, message, sizeof message);
      SET_STRING_ELT(problems, i, Rf_mkChar(message));
    }
  }
  UNPROTECT(1);
  return problems;
}

// The largest scale factor of each dimension over the strings of `x`:
// c(xy, z, m), NA where no string has a positive one.
extern "C" SEXP compressed_geometry_scales_(SEXP x) {
  const R_xlen_t size = XLENGTH(x);
  double largest[3] = {0, 0, 0};
  wendlepath_r::work_meter meter;
  const wendlepath_r::string_vector strings(x);
  for (R_xlen_t i = 0; i < size; ++i) {
    meter.check();
    const wendlepath_r::string_text text = strings.text(i);
    meter.add(wendlepath_r::text_work(text), 0);
    if (text.is_na) continue;
    wendlepath::geometry_plan plan;
    if (wendlepath::plan_layout(text.first, text.last, plan) != wendlepath::decode_status::ok) {
      continue;
    }
    const wendlepath::geometry_scales scales = wendlepath::read_scales(plan);
    const double found[3] = {static_cast<double>(scales.xy), static_cast<double>(scales.z),
                             static_cast<double>(scales.m)};
    for (int d = 0; d < 3; ++d) {
      if (found[d] > largest[d]) largest[d] = found[d];
    }
  }
  SEXP result = PROTECT(Rf_allocVector(REALSXP, 3));
  for (int d = 0; d < 3; ++d) REAL(result)[d] = largest[d] > 0 ? largest[d] : NA_REAL;
  UNPROTECT(1);
  return result;
}
