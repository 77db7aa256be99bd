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

#include "checks.h"
#include "compressed_geometry.h"
#include "encode.h"
#include "geometry_checks.h"
#include "kernel_entry.h"

namespace {

static_assert(std::is_trivially_destructible<wendlepath::geometry_plan>::value &&
                  std::is_trivially_destructible<wendlepath::problem_report>::value,
              "a plan must be safe to abandon when R raises an error");

// Elements between checks for a user interrupt.
constexpr R_xlen_t interrupt_interval = 4096;

// Matrices of fewer rows than this share one `dim` attribute per shape
// within a call. For small matrices the dim vector is a third of the
// allocations; for large ones it does not matter.
constexpr int shared_dim_rows = 64;
constexpr int shape_columns = 3;  // 2, 3 or 4 columns

// The cache of shared dims: one slot per (rows, columns), R_NilValue until
// first used. It belongs to the caller, who keeps it protected.
SEXP new_dim_cache() { return Rf_allocVector(VECSXP, shared_dim_rows * shape_columns); }

SEXP new_dim(int rows, int columns) {
  SEXP dim = Rf_allocVector(INTSXP, 2);
  INTEGER(dim)[0] = rows;
  INTEGER(dim)[1] = columns;
  return dim;
}

// A matrix of `rows` x `columns` doubles, unfilled. Below shared_dim_rows
// its dim comes from `dim_cache`; setting it as an attribute marks it not
// mutable, so R copies it before any change through one of its matrices.
SEXP new_matrix(int rows, int columns, SEXP dim_cache) {
  SEXP matrix = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows) * columns));
  if (rows < shared_dim_rows) {
    const R_xlen_t slot = static_cast<R_xlen_t>(columns - 2) * shared_dim_rows + rows;
    SEXP dim = VECTOR_ELT(dim_cache, slot);
    if (dim == R_NilValue) {
      dim = new_dim(rows, columns);
      SET_VECTOR_ELT(dim_cache, slot, dim);
    }
    Rf_setAttrib(matrix, R_DimSymbol, dim);
  } else {
    SEXP dim = PROTECT(new_dim(rows, columns));
    Rf_setAttrib(matrix, R_DimSymbol, dim);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return matrix;
}

// The result of an element that plan_geometry accepted.
SEXP decode_planned(const wendlepath::geometry_plan& plan, SEXP dim_cache) {
  if (plan.is_null) return R_NilValue;

  // An R string holds fewer than 2^31 bytes, so the rows always fit an int.
  const int rows = static_cast<int>(plan.points);
  SEXP matrix = new_matrix(rows, 2 + plan.extra_columns, dim_cache);
  // The plan's text stays valid: it belongs to the protected argument.
  wendlepath::decode_geometry(plan, REAL(matrix), NA_REAL);
  return matrix;
}

SEXP decode_element(SEXP text, SEXP dim_cache) {
  const char* first = R_CHAR(text);
  const char* last = first + LENGTH(text);

  wendlepath::geometry_plan plan;
  const wendlepath::decode_status status = wendlepath::plan_geometry(first, last, plan);
  if (status != wendlepath::decode_status::ok) {
    Rf_error("%s", wendlepath::status_message(status));
  }
  return decode_planned(plan, dim_cache);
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
  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    SET_VECTOR_ELT(result, i, decode_element(STRING_ELT(geometry, i), dim_cache));
  }
  UNPROTECT(2);
  return result;
}

// The strict reading, in the same pass: each element is checked right before
// it is decoded, while its text is in the cache, and the check's scan sizes
// the matrix in place of the token count. Returns the list, or the
// 1-based index (a double) of the first element with a problem, for the R
// layer to describe and name: the partial list is dropped.
extern "C" SEXP decode_compressed_geometry_strict_(SEXP geometry) {
  const R_xlen_t size = geometry_length(geometry);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, size));
  SEXP dim_cache = PROTECT(new_dim_cache());
  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    SEXP text = STRING_ELT(geometry, i);
    if (text == NA_STRING) continue;  // NULL, as the list already holds
    const char* first = R_CHAR(text);
    const char* last = first + LENGTH(text);
    wendlepath::geometry_plan plan;
    if (wendlepath::plan_layout(first, last, plan) != wendlepath::decode_status::ok ||
        wendlepath::check_planned(first, last, plan).problem !=
            wendlepath::geometry_problem::none) {
      UNPROTECT(2);
      return Rf_ScalarReal(static_cast<double>(i) + 1);
    }
    SET_VECTOR_ELT(result, i, decode_planned(plan, dim_cache));
  }
  UNPROTECT(2);
  return result;
}

// R stores every routine as a DL_FUNC; the cast goes through the generic
// function pointer type, which says the change of signature is intended.
template <typename Function>
DL_FUNC as_dl_func(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

extern "C" SEXP read_compressed_geometry_(SEXP data, SEXP handler_xptr);

static const R_CallMethodDef call_routines[] = {
    {"decode_compressed_geometry_", as_dl_func(&decode_compressed_geometry_), 1},
    {"encode_compressed_geometry_", as_dl_func(&encode_compressed_geometry_), 4},
    {"compressed_geometry_writer_", as_dl_func(&compressed_geometry_writer_), 3},
    {"decode_compressed_geometry_strict_", as_dl_func(&decode_compressed_geometry_strict_), 1},
    {"compressed_geometry_problems_", as_dl_func(&compressed_geometry_problems_), 2},
    {"first_geometry_problem_", as_dl_func(&first_geometry_problem_), 2},
    {"read_compressed_geometry_", as_dl_func(&read_compressed_geometry_), 2},
    {"wendlepath_kernel_", as_dl_func(&wendlepath_kernel_), 1},
    {"check_kernel_request_", as_dl_func(&check_kernel_request_), 0},
    {nullptr, nullptr, 0},
};

extern "C" void R_init_wendlepath(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
