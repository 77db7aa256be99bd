// R boundary of the matrix encoder: a list of matrices to strings. The
// encoding rules live in geometry_writer.cpp.
//
// Every R API call here may longjmp, so nothing here has a non-trivial
// destructor and all scratch memory is R's (r_writing.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "r_writing.h"

namespace {

using namespace wendlepath_r;  // the writers' shared names (r_writing.h)

// Geometries whose longest text fits this are written in one pass.
constexpr std::size_t one_pass_bytes = std::size_t{1} << 20;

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

}  // namespace

// `value_scale` is c(z, m): a 3-column matrix's third column is z with
// flags 1 (the second section) and m with flags 2 (the last section).
// `shape` holds every matrix to what its feature must stay once rounded:
// 0 nothing, 1 a line (two distinct points), 2 a polygon's ring (three).
extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags,
                                            SEXP shape) {
  const R_xlen_t size = XLENGTH(x);
  const double xy_scale = REAL(scale)[0];
  const double z_scale = REAL(value_scale)[0];
  const double m_scale = REAL(value_scale)[1];
  const int single_extra_flags = INTEGER(flags)[0];
  const int shape_code = Rf_asInteger(shape);
  const wendlepath::shape_rule rule = shape_code == 2   ? wendlepath::shape_rule::ring
                                      : shape_code == 1 ? wendlepath::shape_rule::line
                                                        : wendlepath::shape_rule::none;

  SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, matrix_slot_count));
  string_writer text = start_strings(holder, text_slot, offsets_slot, na_slot, size);
  interrupt_poll interrupts{PROTECT(make_jump_token())};
  const wendlepath::write_poll poll = interrupts.poll();

  wendlepath_r::work_meter meter;
  for (R_xlen_t i = 0; i < size; ++i) {
    meter.check();
    meter.add(1, 0);  // the element itself, so that a list of NULLs counts
    SEXP element = VECTOR_ELT(x, i);
    if (element == R_NilValue) {  // "", as it has always been
      add_string(text, 0);
      continue;
    }
    if (!is_geometry_matrix(element)) refuse_matrix(x, i, names);
    if (TYPEOF(element) == INTSXP) {
      element = Rf_coerceVector(element, REALSXP);
      SET_VECTOR_ELT(holder, integer_values_slot, element);
    }

    const std::size_t rows = static_cast<std::size_t>(Rf_nrows(element));
    const int columns = Rf_ncols(element);
    const double* values = REAL(element);
    geometry_columns geometry{};
    for (int column = 0; column < columns; ++column)
      geometry.column[column] = values + column * rows;
    geometry.flags = columns == 4 ? 3 : single_extra_flags;
    geometry.scale[0] = geometry.scale[1] = xy_scale;
    geometry.scale[2] = geometry.flags == 2 ? m_scale : z_scale;
    geometry.scale[3] = m_scale;
    geometry.stride = 1;
    geometry.rows = rows;
    geometry.extra_columns = columns - 2;

    // Small geometries are written into room for their longest text, large
    // ones planned first so that the buffer is no larger than their text.
    std::size_t room = wendlepath::max_encoded_length(geometry);
    value_position bad{};
    encode_status status = encode_status::ok;
    if (room > one_pass_bytes) status = wendlepath::plan_encoding(geometry, room, bad, &poll);
    std::size_t length = 0;
    if (status == encode_status::ok) {
      char* bytes = string_room(text, room + wendlepath::write_slack);
      char* end = nullptr;
      status = wendlepath::write_encoding(geometry, bytes, end, bad, &poll);
      if (status == encode_status::ok) length = static_cast<std::size_t>(end - bytes);
    }
    if (status == encode_status::stopped) resume_jump(interrupts.token);
    char message[message_size];
    if (status != encode_status::ok) {
      const double value = geometry.column[bad.column][bad.row];
      const wendlepath::value_problem problem{status,
                                              bad.row,
                                              bad.column,
                                              nullptr,
                                              value,
                                              geometry.scale[bad.column],
                                              R_IsNA(value) != 0};
      wendlepath::describe_value_problem(problem, message, sizeof message);
      wendlepath_r::raise_element_error(i, message, names);
    }
    const wendlepath::shape_status shape_status = wendlepath::check_rounded_shape(geometry, rule);
    if (shape_status != wendlepath::shape_status::ok) {
      wendlepath::describe_shape_problem(shape_status, rule, geometry, message, sizeof message);
      wendlepath_r::raise_element_error(i, message, names);
    }
    if (length > static_cast<std::size_t>(INT_MAX)) {
      wendlepath_r::raise_element_error(
          i, "its text would be longer than an R string can hold (2^31 - 1 bytes)", names);
    }
    add_string(text, length);
    meter.add(length, rows);
  }

  SEXP result = PROTECT(finish_strings(text));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}
