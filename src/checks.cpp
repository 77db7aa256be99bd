// The R boundary of the element checks (geometry_checks.cpp): the list of
// every element's problem, and the first problem of a vector, which the R
// layer asks for to name the element that decoding refused.
//
// As in init.cpp, no object with a non-trivial destructor is alive here,
// and the only scratch is a message buffer on the stack.

#define R_NO_REMAP
#include "checks.h"

#include <R.h>
#include <Rinternals.h>

#include "geometry_checks.h"

namespace {

// Elements between checks for a user interrupt.
constexpr R_xlen_t interrupt_interval = 4096;

// Long enough for every message describe_problem writes.
constexpr std::size_t message_size = 128;

bool strict_flag(SEXP strict) {
  if (!Rf_isLogical(strict) || XLENGTH(strict) != 1 || LOGICAL(strict)[0] == NA_LOGICAL) {
    Rf_error("`strict` must be TRUE or FALSE");
  }
  return LOGICAL(strict)[0] != 0;
}

void check_character(SEXP x) {
  if (!Rf_isString(x)) Rf_error("`x` must be a character vector");
}

// NA is a null geometry, never a problem.
wendlepath::problem_report check_element(SEXP text, bool strict) {
  if (text == NA_STRING) return {wendlepath::geometry_problem::none, 0};
  const char* first = R_CHAR(text);
  return wendlepath::check_geometry(first, first + LENGTH(text), strict);
}

}  // namespace

extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict) {
  check_character(x);
  const bool is_strict = strict_flag(strict);
  const R_xlen_t size = XLENGTH(x);
  SEXP problems = PROTECT(Rf_allocVector(STRSXP, size));
  char message[message_size];
  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    const wendlepath::problem_report report = check_element(STRING_ELT(x, i), is_strict);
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

// NULL when no element has a problem; otherwise list(index, message) for the
// first one, the index 1-based (a double, for long vectors) and the message
// the decoder's own text for what decoding refuses.
extern "C" SEXP first_geometry_problem_(SEXP x, SEXP strict) {
  check_character(x);
  const bool is_strict = strict_flag(strict);
  const R_xlen_t size = XLENGTH(x);
  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    const wendlepath::problem_report report = check_element(STRING_ELT(x, i), is_strict);
    if (report.problem == wendlepath::geometry_problem::none) continue;

    char message[message_size];
    wendlepath::describe_error(report, message, sizeof message);
    SEXP found = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(found, 0, Rf_ScalarReal(static_cast<double>(i) + 1));
    SET_VECTOR_ELT(found, 1, Rf_mkString(message));
    UNPROTECT(1);
    return found;
  }
  return R_NilValue;
}
