// The R boundary of the element checks (geometry_checks.cpp): every
// element's problem, as compressed_geometry_problems() lists them.
//
// As in init.cpp, no object with a non-trivial destructor is alive here,
// and the only scratch is a message buffer on the stack.

#define R_NO_REMAP
#include "checks.h"

#include <R.h>
#include <Rinternals.h>

#include "element_problems.h"
#include "geometry_checks.h"

namespace {

// The first problem of an element (NA is a null geometry, never a problem),
// then, for the strings of a geometry vector, its problems as a feature.
wendlepath::problem_report check_element(SEXP text, bool strict, int kind) {
  using wendlepath::geometry_problem;
  if (text == NA_STRING) return {geometry_problem::none, 0};
  const char* first = R_CHAR(text);
  const char* last = first + LENGTH(text);
  const wendlepath::problem_report report = wendlepath::check_geometry(first, last, strict);
  if (report.problem != geometry_problem::none || kind < 0) return report;
  wendlepath::geometry_plan plan;
  wendlepath::plan_geometry(first, last, plan);
  if (plan.is_null) return report;
  return wendlepath::check_feature(plan, static_cast<wendlepath::feature_kind>(kind), strict);
}

}  // namespace

// `kind` is the feature_kind of a geometry vector's strings, or -1 for
// plain text. The R layer has checked the arguments.
extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict, SEXP kind) {
  const bool is_strict = Rf_asLogical(strict) == TRUE;
  const int feature_kind = Rf_asInteger(kind);
  const R_xlen_t size = XLENGTH(x);
  SEXP problems = PROTECT(Rf_allocVector(STRSXP, size));
  char message[wendlepath_r::message_size];
  for (R_xlen_t i = 0; i < size; ++i) {
    if (wendlepath_r::is_interrupt_point(i)) R_CheckUserInterrupt();
    const wendlepath::problem_report report =
        check_element(STRING_ELT(x, i), is_strict, feature_kind);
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
