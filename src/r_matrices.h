// R boundary: the double matrices that the decoder and the sfc builder fill.
// Small matrices share their `dim` attribute within a call: for them the dim
// vector is a third of the allocations, and each allocation is work for R's
// collector later.

#ifndef WENDLEPATH_R_MATRICES_H
#define WENDLEPATH_R_MATRICES_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace wendlepath_r {

// Matrices of fewer rows than this share one `dim` per shape.
constexpr int shared_dim_rows = 64;
constexpr int shape_columns = 3;  // 2, 3 or 4 columns

// The cache of shared dims: one slot per (rows, columns), R_NilValue until
// first used. It belongs to the caller, who keeps it protected.
inline SEXP new_dim_cache() { return Rf_allocVector(VECSXP, shared_dim_rows * shape_columns); }

inline SEXP new_dim(int rows, int columns) {
  SEXP dim = Rf_allocVector(INTSXP, 2);
  INTEGER(dim)[0] = rows;
  INTEGER(dim)[1] = columns;
  return dim;
}

// A matrix of `rows` x `columns` doubles (2 to 4 columns), unfilled. Below
// shared_dim_rows its dim comes from `dim_cache`; setting it as an attribute
// marks it not mutable, so R copies it before any change through one of its
// matrices.
inline SEXP new_matrix(int rows, int columns, SEXP dim_cache) {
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

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_MATRICES_H
