// The package's boundary with R: routine registration and the one .Call
// routine. The decoding rules live in compressed_geometry.cpp.
//
// Every R API call here may longjmp, so no object with a non-trivial
// destructor is ever alive in this file, and nothing is allocated outside
// R's own heap.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <type_traits>

#include "compressed_geometry.h"

namespace {

static_assert(std::is_trivially_destructible<wendlepath::geometry_plan>::value,
              "a plan must be safe to abandon when R raises an error");

// Elements between checks for a user interrupt.
constexpr R_xlen_t interrupt_interval = 4096;

SEXP decode_element(SEXP text) {
  const char* first = R_CHAR(text);
  const char* last = first + LENGTH(text);

  wendlepath::geometry_plan plan;
  const wendlepath::decode_status status = wendlepath::plan_geometry(first, last, plan);
  if (status != wendlepath::decode_status::ok) {
    Rf_error("%s", wendlepath::status_message(status));
  }
  if (plan.is_null) return R_NilValue;

  // An R string holds fewer than 2^31 bytes, so the rows always fit an int.
  const int rows = static_cast<int>(plan.points);
  const int columns = 2 + plan.extra_columns;
  SEXP matrix = Rf_allocMatrix(REALSXP, rows, columns);
  // `first` stays valid: the text belongs to the protected argument.
  wendlepath::decode_geometry(plan, REAL(matrix), NA_REAL);
  return matrix;
}

}  // namespace

extern "C" SEXP decode_compressed_geometry_(SEXP geometry) {
  if (!Rf_isString(geometry)) Rf_error("geometry must be a character vector");

  const R_xlen_t size = XLENGTH(geometry);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, size));
  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    SET_VECTOR_ELT(result, i, decode_element(STRING_ELT(geometry, i)));
  }
  UNPROTECT(1);
  return result;
}

static const R_CallMethodDef call_routines[] = {
    {"decode_compressed_geometry_", reinterpret_cast<DL_FUNC>(&decode_compressed_geometry_), 1},
    {nullptr, nullptr, 0},
};

extern "C" void R_init_wendlepath(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
