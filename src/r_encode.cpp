// R boundary of the matrix encoder: a list of matrices to strings, through
// the write walk (r_write_walk.h) that every writer shares. The encoding
// rules live in geometry_writer.cpp.
//
// Every R API call here may longjmp, so nothing here has a non-trivial
// destructor and all scratch memory is R's (r_writing.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdio>
#include <type_traits>

#include "r_write_walk.h"
#include "r_writing.h"

namespace {

using namespace wendlepath_r;  // the writers' shared names (r_writing.h, r_write_walk.h)

// A numeric matrix of 2 to 4 columns; logical matrices are not numbers.
bool is_geometry_matrix(SEXP element) {
  const int type = TYPEOF(element);
  if ((type != REALSXP && type != INTSXP) || Rf_isFactor(element) || !Rf_isMatrix(element)) {
    return false;
  }
  const int columns = Rf_ncols(element);
  return columns >= 2 && columns <= 4;
}

enum matrix_slot { text_slot, offsets_slot, na_slot, integer_values_slot, matrix_slot_count };

// The first class of a value, as class(value)[1] gives it for the values
// a list of geometries may hold by mistake.
const char* first_class(SEXP value) {
  SEXP classes = Rf_getAttrib(value, R_ClassSymbol);
  if (TYPEOF(classes) == STRSXP && XLENGTH(classes) > 0) return R_CHAR(STRING_ELT(classes, 0));
  switch (TYPEOF(value)) {
    case REALSXP:
      return "numeric";
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      return "function";
    case SYMSXP:
      return "name";
    case LANGSXP:
      return "call";
    default:
      return Rf_type2char(TYPEOF(value));
  }
}

// Why element `i` of `x` is not a geometry, raised as its error.
[[noreturn]] void refuse_matrix(SEXP x, R_xlen_t i, SEXP names) {
  SEXP element = VECTOR_ELT(x, i);
  char message[message_size];
  const int type = TYPEOF(element);
  if (Rf_isMatrix(element) && (type == REALSXP || type == INTSXP) && !Rf_isFactor(element)) {
    const int columns = Rf_ncols(element);
    std::snprintf(message, sizeof message,
                  "has %d column%s; a geometry has 2 to 4 (x, y and up to two values per point)",
                  columns, columns == 1 ? "" : "s");
  } else if (Rf_isMatrix(element)) {
    std::snprintf(message, sizeof message, "must be NULL or a numeric matrix, not a %s matrix",
                  Rf_type2char(static_cast<SEXPTYPE>(type)));
  } else {
    std::snprintf(message, sizeof message,
                  "must be NULL or a numeric matrix, not an object of class '%s'",
                  first_class(element));
  }
  wendlepath_r::raise_element_error(i, message, names);
}

// The list of matrices as a source of the write walk: each element a bare
// matrix, or NULL. An integer matrix is read as doubles, held in `holder`.
struct matrix_list_source {
  SEXP list;
  SEXP holder;
  int single_extra_flags;
  SEXP matrix;  // the element opened

  sfg_kind open(write_walk& walk) {
    SEXP element = VECTOR_ELT(list, walk.feature);
    if (element == R_NilValue) return sfg_null;
    if (!is_geometry_matrix(element)) refuse_matrix(list, walk.feature, walk.names);
    if (TYPEOF(element) == INTSXP) {
      element = Rf_coerceVector(element, REALSXP);
      SET_VECTOR_ELT(holder, integer_values_slot, element);
    }
    matrix = element;
    const int columns = Rf_ncols(element);
    set_walk_flags(walk, columns == 2 ? 0 : columns == 4 ? 3 : single_extra_flags);
    return sfg_matrix;
  }
  R_xlen_t part_count() const { return 1; }
  R_xlen_t ring_count(const write_walk&, R_xlen_t) const { return 1; }
  geometry_columns string(const write_walk& walk, R_xlen_t, R_xlen_t) const {
    return walk_columns(walk, REAL(matrix), static_cast<std::size_t>(Rf_nrows(matrix)));
  }
};

static_assert(std::is_trivially_destructible<matrix_list_source>::value,
              "state must be safe to abandon when R raises an error");

}  // namespace

// `value_scale` is c(z, m): a 3-column matrix's third column is z with
// flags 1 (the second section) and m with flags 2 (the last section).
extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags) {
  const R_xlen_t size = XLENGTH(x);
  const double xy_scale = REAL(scale)[0];
  const double scales[4] = {xy_scale, xy_scale, REAL(value_scale)[0], REAL(value_scale)[1]};

  SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, matrix_slot_count));
  string_writer text = start_strings(holder, text_slot, offsets_slot, na_slot, size);
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  work_meter meter;
  write_walk walk = start_walk(scales, names, &interrupts, &meter);
  walk.values_by_row_and_column = true;
  matrix_list_source source{x, holder, INTEGER(flags)[0], R_NilValue};
  one_string_sink sink{&text, true};  // NULL gives "", as it has always done
  walk_features(walk, source, sink, size);

  SEXP result = PROTECT(finish_strings(text));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}

// The measure of every matrix of `x` (measure_result(), r_write_walk.h),
// through the walk encode_compressed_geometry_() writes with, for the
// choice of its scales: an element it would refuse is refused here.
extern "C" SEXP compressed_geometry_measure_(SEXP x, SEXP flags) {
  const R_xlen_t size = XLENGTH(x);
  SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, matrix_slot_count));
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  work_meter meter;
  write_walk walk = start_measuring_walk(names, &interrupts, &meter);
  walk.values_by_row_and_column = true;
  matrix_list_source source{x, holder, INTEGER(flags)[0], R_NilValue};
  SEXP result = measure_features(walk, source, size);
  UNPROTECT(3);
  return result;
}
