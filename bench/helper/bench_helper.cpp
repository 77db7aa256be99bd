// Routines for the benchmark only, built by bench/run.sh and loaded with
// dyn.load(); never part of the package. They give the benchmark its inputs
// and its yardsticks:
//   - bench_encode: writes compressed geometry text from integer deltas;
//   - bench_shapes / bench_core_decode: the R-free core decoding every
//     element into one preallocated buffer, with no R object per element;
//   - bench_alloc_only: the list of matrices a decode returns, allocated
//     without reading any text (with Rf_allocMatrix, or sharing dims as the
//     package does);
//   - bench_plain_reference: a plain C decoder of plain text, written the
//     obvious way (a byte table, running sums, one matrix per string).
//
// Same boundary rule as the package: nothing with a destructor is alive
// across an R API call, and scratch memory comes from R_alloc.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstdint>
#include <cstring>

#include "compressed_geometry.h"

namespace {

// Characters of a base-32 token for `value` without its sign.
int token_digits(std::uint32_t magnitude) {
  int digits = 1;
  while (magnitude >= 32) {
    magnitude >>= 5;
    ++digits;
  }
  return digits;
}

std::uint32_t magnitude_of(int value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  return value < 0 ? 0u - bits : bits;
}

std::size_t token_length(int value) { return 1 + token_digits(magnitude_of(value)); }

char* write_token(char* out, int value) {
  static const char digit_chars[] = "0123456789abcdefghijklmnopqrstuv";
  *out++ = value < 0 ? '-' : '+';
  std::uint32_t magnitude = magnitude_of(value);
  const int digits = token_digits(magnitude);
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = digit_chars[magnitude & 31];
    magnitude >>= 5;
  }
  return out + digits;
}

void check_int_vector(SEXP x, const char* what) {
  if (TYPEOF(x) != INTSXP) Rf_error("%s must be an integer vector", what);
}

}  // namespace

// bench_encode(points, scales, columns, extended): one string per element of
// `points` (its point count). `columns` is a list of 2 to 4 integer vectors
// of deltas, each sum(points) long; `scales` holds one scale per column
// section (x and y share scales[0]). With `extended`, the string starts with
// the header +0+1+F (F = 1 for three columns, 3 for four) and each extra
// column is its own '|' section; otherwise only x and y are written.
extern "C" SEXP bench_encode(SEXP points, SEXP scales, SEXP columns, SEXP extended) {
  check_int_vector(points, "points");
  check_int_vector(scales, "scales");
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) < 2 || XLENGTH(columns) > 4) {
    Rf_error("columns must be a list of 2 to 4 integer vectors");
  }
  const bool is_extended = Rf_asLogical(extended) == TRUE;
  const int column_count = is_extended ? static_cast<int>(XLENGTH(columns)) : 2;
  if (XLENGTH(scales) < column_count - 1) Rf_error("one scale per section is needed");

  const R_xlen_t n = XLENGTH(points);
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < n; ++i) total += INTEGER(points)[i];
  const int* values[4];
  for (int c = 0; c < column_count; ++c) {
    SEXP column = VECTOR_ELT(columns, c);
    check_int_vector(column, "each column");
    if (XLENGTH(column) != total) Rf_error("each column must hold sum(points) deltas");
    values[c] = INTEGER(column);
  }
  const int* scale = INTEGER(scales);

  SEXP result = PROTECT(Rf_allocVector(STRSXP, n));
  R_xlen_t offset = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const R_xlen_t rows = INTEGER(points)[i];
    std::size_t length = (is_extended ? 6 : 0) + token_length(scale[0]);
    for (R_xlen_t r = offset; r < offset + rows; ++r) {
      length += token_length(values[0][r]) + token_length(values[1][r]);
    }
    for (int c = 2; c < column_count; ++c) {
      length += 1 + token_length(scale[c - 1]);
      for (R_xlen_t r = offset; r < offset + rows; ++r) length += token_length(values[c][r]);
    }
    if (length > static_cast<std::size_t>(INT32_MAX)) Rf_error("a string would be too long");

    const void* vmax = vmaxget();
    char* text = R_alloc(length, 1);
    char* out = text;
    if (is_extended) {
      std::memcpy(out, column_count == 3 ? "+0+1+1" : "+0+1+3", 6);
      out += 6;
    }
    out = write_token(out, scale[0]);
    for (R_xlen_t r = offset; r < offset + rows; ++r) {
      out = write_token(out, values[0][r]);
      out = write_token(out, values[1][r]);
    }
    for (int c = 2; c < column_count; ++c) {
      *out++ = '|';
      out = write_token(out, scale[c - 1]);
      for (R_xlen_t r = offset; r < offset + rows; ++r) out = write_token(out, values[c][r]);
    }
    SET_STRING_ELT(result, i, Rf_mkCharLenCE(text, static_cast<int>(length), CE_NATIVE));
    vmaxset(vmax);
    offset += rows;
  }
  UNPROTECT(1);
  return result;
}

// Plans one element as the package does, raising the package's errors.
static void plan_element(SEXP text, wendlepath::geometry_plan& plan) {
  const char* first = R_CHAR(text);
  const wendlepath::decode_status status =
      wendlepath::plan_geometry(first, first + LENGTH(text), plan);
  if (status != wendlepath::decode_status::ok) {
    Rf_error("%s", wendlepath::status_message(status));
  }
}

// bench_shapes(x): a 2-column integer matrix of the rows and columns each
// element decodes to (columns 0 for NULL); raises the package's errors.
extern "C" SEXP bench_shapes(SEXP geometry) {
  if (!Rf_isString(geometry)) Rf_error("geometry must be a character vector");
  const R_xlen_t n = XLENGTH(geometry);
  SEXP shapes = PROTECT(Rf_allocMatrix(INTSXP, static_cast<int>(n), 2));
  int* rows = INTEGER(shapes);
  int* columns = rows + n;
  for (R_xlen_t i = 0; i < n; ++i) {
    wendlepath::geometry_plan plan;
    plan_element(STRING_ELT(geometry, i), plan);
    rows[i] = plan.is_null ? 0 : static_cast<int>(plan.points);
    columns[i] = plan.is_null ? 0 : 2 + plan.extra_columns;
  }
  UNPROTECT(1);
  return shapes;
}

// bench_core_decode(x, buffer): plans and decodes every element of `x` into
// consecutive column-major blocks of `buffer`, which must be large enough
// (sum of rows * columns from bench_shapes). Returns the doubles written.
// This is the R-free core alone: no R object per element.
extern "C" SEXP bench_core_decode(SEXP geometry, SEXP buffer) {
  if (!Rf_isString(geometry)) Rf_error("geometry must be a character vector");
  if (TYPEOF(buffer) != REALSXP) Rf_error("buffer must be a double vector");
  const R_xlen_t n = XLENGTH(geometry);
  double* out = REAL(buffer);
  const double* end = out + XLENGTH(buffer);
  const double* start = out;
  for (R_xlen_t i = 0; i < n; ++i) {
    wendlepath::geometry_plan plan;
    plan_element(STRING_ELT(geometry, i), plan);
    if (plan.is_null) continue;
    const std::size_t cells = plan.points * static_cast<std::size_t>(2 + plan.extra_columns);
    if (cells > static_cast<std::size_t>(end - out)) Rf_error("buffer is too small");
    wendlepath::decode_geometry(plan, out, NA_REAL);
    out += cells;
  }
  return Rf_ScalarReal(static_cast<double>(out - start));
}

// bench_alloc_only(shapes, share_dims): the list of matrices (NULL where
// columns is 0) that a decode with these shapes returns, allocated and left
// unfilled: the cost of the R objects alone. Without `share_dims` every
// matrix comes from Rf_allocMatrix; with it, matrices of fewer than 64 rows
// share one dim vector per shape, as the package makes them.
extern "C" SEXP bench_alloc_only(SEXP shapes, SEXP share_dims) {
  check_int_vector(shapes, "shapes");
  const bool shared = Rf_asLogical(share_dims) == TRUE;
  const R_xlen_t n = XLENGTH(shapes) / 2;
  const int* rows = INTEGER(shapes);
  const int* columns = rows + n;
  constexpr int cached_rows = 64;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP dims = PROTECT(Rf_allocVector(VECSXP, cached_rows * 3));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (columns[i] == 0) continue;
    if (!shared || rows[i] >= cached_rows) {
      SET_VECTOR_ELT(result, i, Rf_allocMatrix(REALSXP, rows[i], columns[i]));
      continue;
    }
    SEXP matrix = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows[i]) * columns[i]));
    const R_xlen_t slot = static_cast<R_xlen_t>(columns[i] - 2) * cached_rows + rows[i];
    SEXP dim = VECTOR_ELT(dims, slot);
    if (dim == R_NilValue) {
      dim = Rf_allocVector(INTSXP, 2);
      SET_VECTOR_ELT(dims, slot, dim);
      INTEGER(dim)[0] = rows[i];
      INTEGER(dim)[1] = columns[i];
    }
    Rf_setAttrib(matrix, R_DimSymbol, dim);
    SET_VECTOR_ELT(result, i, matrix);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return result;
}

// The plain C yardstick: what a decoder of plain text (no header, no extra
// columns) written the obvious way costs. One pass counts the signs through
// a 256-entry table, one matrix is allocated with Rf_allocMatrix, and a
// second pass reads every byte through the table into running sums. Valid
// text only: one sign before every token, as encoders write it.
namespace plain_reference {

constexpr unsigned char sign_entry = 0x40;  // '+', and '-' with 1 added

struct byte_table {
  unsigned char entry[256];
};

constexpr byte_table make_table() {
  byte_table table{};
  for (int c = '0'; c <= '9'; ++c) table.entry[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'a'; c <= 'v'; ++c) table.entry[c] = static_cast<unsigned char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'V'; ++c) table.entry[c] = static_cast<unsigned char>(c - 'A' + 10);
  table.entry[static_cast<unsigned char>('+')] = sign_entry;
  table.entry[static_cast<unsigned char>('-')] = sign_entry + 1;
  return table;
}

constexpr byte_table table = make_table();

SEXP decode_string(SEXP text) {
  const unsigned char* first = reinterpret_cast<const unsigned char*>(R_CHAR(text));
  const unsigned char* last = first + LENGTH(text);
  std::size_t signs = 0;
  for (const unsigned char* p = first; p != last; ++p) signs += table.entry[*p] >> 6;
  if (signs == 0) return R_NilValue;
  const std::size_t rows = (signs - 1) / 2;
  SEXP matrix = Rf_allocMatrix(REALSXP, static_cast<int>(rows), 2);
  double* x = REAL(matrix);
  double* y = x + rows;
  // Token k (from 0): the scale, then x and y deltas in turn.
  std::uint32_t sums[2] = {0, 0};
  double scale = 0;
  std::size_t token = 0;
  std::uint32_t magnitude = 0;
  bool negative = false;
  auto finish = [&]() {
    const std::uint32_t value = negative ? 0u - magnitude : magnitude;
    if (token == 0) {
      scale = wendlepath::to_signed(value);
    } else if ((token - 1) / 2 < rows) {
      const std::size_t row = (token - 1) / 2;
      const int column = static_cast<int>((token - 1) % 2);
      sums[column] += value;
      (column == 0 ? x : y)[row] = wendlepath::to_signed(sums[column]) / scale;
    }
    ++token;
  };
  const unsigned char* p = first;
  while (p != last && table.entry[*p] < sign_entry) ++p;
  while (p != last) {
    negative = table.entry[*p] == sign_entry + 1;
    magnitude = 0;
    for (++p; p != last && table.entry[*p] < sign_entry; ++p) {
      magnitude = magnitude * 32 + table.entry[*p];
    }
    finish();
  }
  return matrix;
}

}  // namespace plain_reference

// bench_plain_reference(x): the list of matrices of plain strings, by the
// plain C yardstick above.
extern "C" SEXP bench_plain_reference(SEXP geometry) {
  if (!Rf_isString(geometry)) Rf_error("geometry must be a character vector");
  const R_xlen_t n = XLENGTH(geometry);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP text = STRING_ELT(geometry, i);
    if (text != NA_STRING) SET_VECTOR_ELT(result, i, plain_reference::decode_string(text));
  }
  UNPROTECT(1);
  return result;
}

// R stores every routine as a DL_FUNC; the cast goes through the generic
// function pointer type, which says the change of signature is intended.
template <typename Function>
DL_FUNC as_dl_func(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

static const R_CallMethodDef bench_routines[] = {
    {"bench_encode", as_dl_func(&bench_encode), 4},
    {"bench_shapes", as_dl_func(&bench_shapes), 1},
    {"bench_core_decode", as_dl_func(&bench_core_decode), 2},
    {"bench_alloc_only", as_dl_func(&bench_alloc_only), 2},
    {"bench_plain_reference", as_dl_func(&bench_plain_reference), 1},
    {nullptr, nullptr, 0},
};

extern "C" void R_init_bench_helper(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, bench_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
