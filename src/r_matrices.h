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

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "compressed_geometry.h"
#include "point_reader.h"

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

// Strings of more points are decoded in runs of this many, with a check for
// an interrupt between runs, so that a huge string stops as soon as many
// small ones do; the core knows nothing of it.
constexpr std::size_t points_per_run = std::size_t{1} << 16;

// Decodes the points of `plan` into `cells`, a matrix of plan.points rows,
// run by run, calling `after_run(points read)` after each: the caller
// counts them and checks for an interrupt (it may not return). A string of
// at most points_per_run points is one run.
template <class AfterRun>
void decode_in_runs(const wendlepath::geometry_plan& plan, double* cells, AfterRun after_run) {
  static_assert(std::is_trivially_destructible<wendlepath::point_reader>::value &&
                    std::is_trivially_destructible<AfterRun>::value,
                "the reading must be safe to abandon when R raises an error");
  if (plan.points <= points_per_run) {
    wendlepath::decode_geometry(plan, cells, NA_REAL);
    after_run(plan.points);
    return;
  }
  wendlepath::point_reader reader(plan, NA_REAL);
  const int columns = 2 + plan.extra_columns;
  std::size_t done = 0;
  while (done < plan.points) {
    double* column_runs[4];
    for (int column = 0; column < columns; ++column) {
      column_runs[column] = cells + column * plan.points + done;
    }
    const std::size_t read = reader.read(points_per_run, column_runs);
    if (read == 0) break;  // never: the plan counted the points
    done += read;
    after_run(read);
  }
  for (int column = 0; column < columns; ++column) {
    std::fill(cells + column * plan.points + done, cells + (column + 1) * plan.points, NA_REAL);
  }
}

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_MATRICES_H
