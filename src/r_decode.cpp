// R boundary of decoding: the registered routine decode_compressed_geometry_,
// as it has always been, and the package's checked decoding routine. The
// decoding rules live in compressed_geometry.cpp and the checks in
// geometry_checks.cpp; this file sizes, allocates and fills around them.
//
// Every R API call here may longjmp, so no object with a non-trivial
// destructor is ever alive in this file, and nothing is allocated outside
// R's own heap.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "compressed_geometry.h"
#include "geometry_checks.h"
#include "point_reader.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "r_matrices.h"
#include "r_routines.h"

namespace {

static_assert(std::is_trivially_destructible<wendlepath::geometry_plan>::value &&
                  std::is_trivially_destructible<wendlepath::problem_report>::value,
              "a plan must be safe to abandon when R raises an error");

using wendlepath_r::new_dim_cache;
using wendlepath_r::new_matrix;

using wendlepath_r::work_meter;

// The result of an element that plan_geometry accepted.
SEXP decode_planned(const wendlepath::geometry_plan& plan, SEXP dim_cache, work_meter& meter) {
  if (plan.is_null) return R_NilValue;

  // An R string holds fewer than 2^31 bytes, so the rows always fit an int.
  const int rows = static_cast<int>(plan.points);
  SEXP matrix = new_matrix(rows, 2 + plan.extra_columns, dim_cache);
  // The plan's text stays valid: it belongs to the protected argument.
  PROTECT(matrix);
  wendlepath_r::decode_in_runs(plan, REAL(matrix), [&meter](std::size_t read) {
    meter.add(0, read);
    meter.check();
  });
  UNPROTECT(1);
  return matrix;
}

SEXP decode_element(SEXP text, SEXP dim_cache, work_meter& meter) {
  const int length = LENGTH(text);
  // The element itself counts too, so that a vector of empty strings does.
  meter.add(static_cast<std::size_t>(length) + 1, 0);
  const char* first = R_CHAR(text);
  const char* last = first + length;

  wendlepath::geometry_plan plan;
  const wendlepath::decode_status status = wendlepath::plan_geometry(first, last, plan);
  if (status != wendlepath::decode_status::ok) {
    Rf_error("%s", wendlepath::status_message(status));
  }
  return decode_planned(plan, dim_cache, meter);
}

}  // namespace

namespace {

// The length of the argument of the decoding routines, which must be a
// character vector.
R_xlen_t geometry_length(SEXP geometry) {
  if (!Rf_isString(geometry)) Rf_error("geometry must be a character vector");
  return XLENGTH(geometry);
}

}  // namespace

extern "C" SEXP decode_compressed_geometry_(SEXP geometry) {
  const R_xlen_t size = geometry_length(geometry);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, size));
  SEXP dim_cache = PROTECT(new_dim_cache());
  work_meter meter;
  for (R_xlen_t i = 0; i < size; ++i) {
    SET_VECTOR_ELT(result, i, decode_element(STRING_ELT(geometry, i), dim_cache, meter));
    meter.check();
  }
  UNPROTECT(2);
  return result;
}

// The package's decoding routine: as decode_compressed_geometry_, with every
// element checked (unless `check` is FALSE and `strict` too). A refused element (a malformed
// header, or any strict problem when `strict` is TRUE) is an error naming it, or, when `null_bad`
// is TRUE, NULL. Problems come back as the attribute "problem_report"
// (see problem_report()) for the R layer's one warning.
extern "C" SEXP decode_compressed_geometry_checked_(SEXP geometry, SEXP strict, SEXP null_bad,
                                                    SEXP check) {
  const R_xlen_t size = geometry_length(geometry);
  const bool is_strict = Rf_asLogical(strict) == TRUE;
  const bool is_checked = is_strict || Rf_asLogical(check) == TRUE;
  const bool make_null = Rf_asLogical(null_bad) == TRUE;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, size));
  SEXP dim_cache = PROTECT(new_dim_cache());
  wendlepath_r::problem_log log;
  log.clear();
  char message[wendlepath_r::message_size];
  work_meter meter;
  const wendlepath_r::string_vector strings(geometry);
  for (R_xlen_t i = 0; i < size; ++i) {
    meter.check();
    const wendlepath_r::string_text text = strings.text(i);
    meter.add(wendlepath_r::text_work(text), 0);
    if (text.is_na) continue;  // NULL, as the list already holds
    wendlepath::geometry_plan plan;
    const wendlepath_r::string_reading reading{is_strict, is_checked, &log, i};
    bool logged = false;
    if (!wendlepath_r::plan_text(reading, text.first, text.last, plan, message, logged)) {
      if (!make_null) {
        wendlepath_r::raise_element_error(i, message, Rf_getAttrib(geometry, R_NamesSymbol));
      }
      char* kept = log.add(wendlepath_r::made_null, i);
      if (kept != nullptr) std::snprintf(kept, wendlepath_r::message_size, "%s", message);
      continue;
    }
    SET_VECTOR_ELT(result, i, decode_planned(plan, dim_cache, meter));
  }
  if (!log.empty()) {
    SEXP report = PROTECT(wendlepath_r::problem_report(log));
    Rf_setAttrib(result, Rf_install("problem_report"), report);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return result;
}
