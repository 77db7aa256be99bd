// R boundary of the scale choice of the matrix encoder: the scales at which
// every value of a list of matrices fits, by the rule of
// largest_fitting_scale() (geometry_writer.h). The writers of geometry
// vectors make the same choice from the values they are given
// (sfc_measure_() and r_wk_collector.cpp).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "r_writing.h"

// c(x and y, z, m): for each, the largest power of ten from 1e6 down to 1 at
// which every finite value of `x`'s matrices fits a signed 32-bit integer,
// or NA where none does. A 3-column matrix's third column is z, or m with
// `flags` 2, as encode_compressed_geometry_() writes it. Elements that are
// not numeric matrices of 2 to 4 columns are left to the encoder to refuse.
extern "C" SEXP compressed_geometry_default_scales_(SEXP x, SEXP flags) {
  const int single_extra_flags = INTEGER(flags)[0];
  wendlepath::value_range range[3];  // x and y, z, m
  wendlepath_r::work_meter work;
  const R_xlen_t size = XLENGTH(x);
  for (R_xlen_t i = 0; i < size; ++i) {
    SEXP element = VECTOR_ELT(x, i);
    const int type = TYPEOF(element);
    if ((type != REALSXP && type != INTSXP) || Rf_isFactor(element) || !Rf_isMatrix(element)) {
      continue;
    }
    const int columns = Rf_ncols(element);
    if (columns < 2 || columns > 4) continue;
    const auto rows = static_cast<std::size_t>(Rf_nrows(element));
    for (int column = 0; column < columns; ++column) {
      const int which = column < 2                                ? 0
                        : column == 3                             ? 2
                        : columns == 3 && single_extra_flags == 2 ? 2
                                                                  : 1;
      wendlepath::value_range& values = range[which];
      if (type == REALSXP) {
        const double* value = REAL(element) + column * rows;
        for (std::size_t row = 0; row < rows; ++row) values.add(value[row]);
      } else {
        const int* value = INTEGER(element) + column * rows;
        for (std::size_t row = 0; row < rows; ++row) {
          if (value[row] != NA_INTEGER) values.add(value[row]);
        }
      }
    }
    work.add(0, rows);
    work.check();
  }
  SEXP scales = Rf_allocVector(REALSXP, 3);
  wendlepath_r::store_fitting_scales(range, REAL(scales));
  return scales;
}
