// R boundary of the features writers: an sf geometry list to the strings
// of every feature with their ids, through the write walk (r_write_walk.h),
// and the measure of its values from which scales are chosen.
//
// Every R API call here may longjmp, so nothing here has a non-trivial
// destructor and all scratch memory is R's (r_writing.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstring>
#include <type_traits>

#include "r_write_walk.h"
#include "r_writing.h"

namespace {

using namespace wendlepath_r;

// The strings a feature is written as, from the shape of its lists alone:
// exactly what the walk writes when it does not refuse the feature.
R_xlen_t strings_of(SEXP sfg) {
  const char* dimensions = nullptr;
  const sfg_kind kind = kind_of_sfg(sfg, &dimensions);
  if (TYPEOF(sfg) != VECSXP || kind == sfg_null) return 1;
  R_xlen_t count = 0;
  if (kind == sfg_multipolygon) {
    for (R_xlen_t part = 0; part < XLENGTH(sfg); ++part) {
      SEXP rings = VECTOR_ELT(sfg, part);
      if (TYPEOF(rings) == VECSXP) count += XLENGTH(rings);
    }
  } else {
    count = XLENGTH(sfg);
  }
  return count > 1 ? count : 1;
}

// Every string into one character vector, its feature and ids beside it.
struct vector_sink {
  SEXP strings;
  int* feature;
  int* part;
  int* ring;
  scratch* buffer;
  R_xlen_t next;
  R_xlen_t size;
  int feature_id;

  void claim() {
    if (next >= size) raise_argument_error("The geometry changed while it was written");
    feature[next] = feature_id;
  }
  void null_feature() {
    claim();
    SET_STRING_ELT(strings, next, NA_STRING);
    part[next] = ring[next] = 1;
    ++next;
  }
  void begin(R_xlen_t, bool) {}
  char* room(std::size_t size_needed) { return reserve(*buffer, size_needed, 0); }
  void commit(char* end, int part_id, int ring_id) {
    claim();
    const int length = static_cast<int>(end - buffer->bytes);
    SET_STRING_ELT(strings, next, Rf_mkCharLenCE(buffer->bytes, length, CE_NATIVE));
    part[next] = part_id;
    ring[next] = ring_id;
    ++next;
  }
  void end() {}
};

static_assert(std::is_trivially_destructible<vector_sink>::value,
              "state must be safe to abandon when R raises an error");

}  // namespace

// `geometry`: an sf geometry list (nulls as empty geometry collections);
// `scales`: x, y, z and m; `nulls`: NULL or which features are null, for
// geometry vectors whose nulls the sf list cannot hold; `names`: the
// features', for errors. Returns list(strings, feature, part id, ring id),
// one element per string, a null feature one NA string.
extern "C" SEXP sfc_feature_strings_(SEXP geometry, SEXP scales, SEXP nulls, SEXP names) {
  const R_xlen_t feature_count = XLENGTH(geometry);
  const int* is_null = nulls == R_NilValue ? nullptr : LOGICAL(nulls);
  if (is_null != nullptr && XLENGTH(nulls) != feature_count) {
    raise_argument_error("The null features must be one flag per feature");
  }
  work_meter meter;
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < feature_count; ++i) {
    total += is_null != nullptr && is_null[i] == TRUE ? 1 : strings_of(VECTOR_ELT(geometry, i));
    meter.add(1, 0);
    meter.check();
  }

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP strings = Rf_allocVector(STRSXP, total);
  SET_VECTOR_ELT(result, 0, strings);
  SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, total));
  SET_VECTOR_ELT(result, 2, Rf_allocVector(INTSXP, total));
  SET_VECTOR_ELT(result, 3, Rf_allocVector(INTSXP, total));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, 1));
  scratch buffer{holder, 0, nullptr, 0};
  interrupt_poll interrupts{PROTECT(make_jump_token())};

  write_walk walk{};
  walk.names = names;
  for (int i = 0; i < 4; ++i) walk.scale[i] = REAL(scales)[i];
  walk.interrupts = &interrupts;
  walk.meter = &meter;
  vector_sink sink{strings,
                   INTEGER(VECTOR_ELT(result, 1)),
                   INTEGER(VECTOR_ELT(result, 2)),
                   INTEGER(VECTOR_ELT(result, 3)),
                   &buffer,
                   0,
                   total,
                   0};
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    walk.feature = feature;
    sink.feature_id = static_cast<int>(feature + 1);
    if (is_null != nullptr && is_null[feature] == TRUE) {
      sink.null_feature();
    } else {
      walk_feature(walk, VECTOR_ELT(geometry, feature), sink);
    }
    meter.add(1, 0);
    meter.check();
  }
  if (sink.next != total) raise_argument_error("The geometry changed while it was written");
  UNPROTECT(3);
  return result;
}

// What writing an sf geometry list needs to know first: c(x and y, z, m)
// scales, each the largest power of ten from 1e6 down to 1 at which every
// finite value fits a signed 32-bit integer (largest_fitting_scale(), the
// rule of every writer of the package), NA where none does; whether any
// feature has z or m values; and the number of values and of matrices (or
// points), for estimating the length of the text.
extern "C" SEXP sfc_measure_(SEXP geometry) {
  wendlepath::value_range range[3];  // x and y, z, m
  bool any_values = false;
  double value_count = 0;
  double matrix_count = 0;
  work_meter work;
  // Every matrix (or point) of a geometry, depth first: the lists nest at
  // most two deep in an sf geometry.
  const R_xlen_t feature_count = XLENGTH(geometry);
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    SEXP stack[4];
    R_xlen_t next[4];
    int depth = 0;
    stack[0] = VECTOR_ELT(geometry, feature);
    next[0] = 0;
    int value_slot[4] = {0, 0, 1, 2};
    const char* dimensions = nullptr;
    kind_of_sfg(stack[0], &dimensions);
    write_walk shape{};
    if (!set_walk_dimensions(shape, dimensions)) continue;
    const int dims = shape.dims;
    if (shape.flags == 2) value_slot[2] = 2;
    any_values = any_values || dims > 2;
    while (depth >= 0) {
      SEXP item = stack[depth];
      if (TYPEOF(item) == VECSXP) {
        if (next[depth] < XLENGTH(item) && depth < 3) {
          stack[depth + 1] = VECTOR_ELT(item, next[depth]++);
          next[++depth] = 0;
        } else {
          --depth;
        }
        continue;
      }
      if (TYPEOF(item) == REALSXP) {
        const R_xlen_t length = XLENGTH(item);
        const R_xlen_t rows = Rf_isMatrix(item) ? Rf_nrows(item) : (length == dims ? 1 : 0);
        value_count += static_cast<double>(length);
        ++matrix_count;
        if (rows * dims == length) {
          const double* values = REAL(item);
          // Checked every share of points, so that one huge matrix is too.
          const R_xlen_t share = static_cast<R_xlen_t>(work_meter::points_per_check);
          for (R_xlen_t first = 0; first < rows; first += share) {
            const R_xlen_t last = rows - first < share ? rows : first + share;
            for (int column = 0; column < dims; ++column) {
              wendlepath::value_range& column_range = range[value_slot[column]];
              const double* column_values = values + column * rows;
              for (R_xlen_t row = first; row < last; ++row) column_range.add(column_values[row]);
            }
            work.add(0, static_cast<std::size_t>(last - first));
            work.check();
          }
        }
      }
      --depth;
    }
    work.add(1, 0);  // the feature itself, so that empty features count
    work.check();
  }
  SEXP result = PROTECT(Rf_allocVector(REALSXP, 6));
  wendlepath_r::store_fitting_scales(range, REAL(result));
  REAL(result)[3] = any_values ? 1 : 0;
  REAL(result)[4] = value_count;
  REAL(result)[5] = matrix_count;
  UNPROTECT(1);
  return result;
}
