// R boundary: the JSON reader's work with R objects once its reading is
// freed (r_json_columns.h).

#include "r_json_columns.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <R_ext/Utils.h>

#include "r_element_problems.h"

namespace wendlepath_r {

// UTF-8 pieces, joined, in memory R frees when the call ends (nothing
// to free here, and nothing the collector takes while the call runs).
const char* concat(const char* const* pieces, int count) {
  std::size_t length = 0;
  for (int i = 0; i < count; ++i) length += std::strlen(pieces[i]);
  char* text = R_alloc(length + 1, 1);
  char* at = text;
  for (int i = 0; i < count; ++i) {
    const std::size_t size = std::strlen(pieces[i]);
    std::memcpy(at, pieces[i], size);
    at += size;
  }
  *at = '\0';
  return text;
}

// The pieces, joined, as an R string.
SEXP joined(const char* const* pieces, int count) {
  return Rf_ScalarString(Rf_mkCharCE(concat(pieces, count), CE_UTF8));
}

// Sets the attribute `name` of `x` (protected) to `value`, which is
// protected while the name's symbol is made.
void set_attribute(SEXP x, const char* name, SEXP value) {
  PROTECT(value);
  Rf_setAttrib(x, Rf_install(name), value);
  UNPROTECT(1);
}

// stop_json(problem, feature =, field =): `problem` protected by the
// caller (or just made), `feature` 1-based or 0 for none, `field` a string
// or nullptr.
[[noreturn]] void raise_json_problem(SEXP problem, double feature, const char* field) {
  PROTECT(problem);
  SEXP arguments = PROTECT(Rf_allocList(3));
  SETCAR(arguments, problem);
  SETCADR(arguments, Rf_ScalarReal(feature > 0 ? feature : NA_REAL));
  SETCADDR(arguments, field != nullptr ? joined(&field, 1) : Rf_ScalarString(NA_STRING));
  SET_TAG(CDR(arguments), Rf_install("feature"));
  SET_TAG(CDDR(arguments), Rf_install("field"));
  package_function_call("stop_json", arguments);
  Rf_error("stop_json() returned");
}

[[noreturn]] void raise_argument(SEXP message) {
  package_function_call("stop_argument", PROTECT(Rf_cons(message, R_NilValue)));
  Rf_error("stop_argument() returned");
}

const char* utf8(SEXP text) { return text == NA_STRING ? "NA" : Rf_translateCharUTF8(text); }

SEXP with_class(SEXP values, const char* first, const char* second) {
  PROTECT(values);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, second != nullptr ? 2 : 1));
  SET_STRING_ELT(classes, 0, Rf_mkChar(first));
  if (second != nullptr) SET_STRING_ELT(classes, 1, Rf_mkChar(second));
  Rf_setAttrib(values, R_ClassSymbol, classes);
  UNPROTECT(2);
  return values;
}

// ---- Columns of their recorded types ----------------------------------------

namespace {

bool is_json_column(SEXP values) { return Rf_inherits(values, "json"); }

bool is_na(SEXP values, R_xlen_t i) {
  switch (TYPEOF(values)) {
    case LGLSXP:
      return LOGICAL(values)[i] == NA_LOGICAL;
    case INTSXP:
      return INTEGER(values)[i] == NA_INTEGER;
    case REALSXP:
      return ISNAN(REAL(values)[i]);
    case STRSXP:
      return STRING_ELT(values, i) == NA_STRING;
    default:
      return false;
  }
}

R_xlen_t first_given(SEXP values) {
  for (R_xlen_t i = 0; i < XLENGTH(values); ++i) {
    if (!is_na(values, i)) return i;
  }
  return -1;
}

// Refuses row `row` (0-based; below 0 for the first value given) of
// `values`, described by stop_column_value() or as `what`.
[[noreturn]] void refuse_value(const recorded_type& recorded, SEXP values, R_xlen_t row,
                               const char* what = nullptr, const char* after = "") {
  if (row < 0) row = first_given(values);
  const char* type = recorded.type;
  const char* factor = "a factor";
  SEXP arguments = PROTECT(Rf_allocList(6));
  SEXP argument = arguments;
  SETCAR(argument, Rf_ScalarString(recorded.name));
  argument = CDR(argument);
  SETCAR(argument, joined(std::strcmp(type, "factor") == 0 ? &factor : &type, 1));
  argument = CDR(argument);
  SETCAR(argument, values);
  argument = CDR(argument);
  SETCAR(argument, Rf_ScalarReal(static_cast<double>(row) + 1));
  argument = CDR(argument);
  SETCAR(argument, what != nullptr ? joined(&what, 1) : R_NilValue);
  argument = CDR(argument);
  SETCAR(argument, joined(&after, 1));
  package_function_call("stop_column_value", arguments);
  Rf_error("stop_column_value() returned");
}

[[noreturn]] void refuse_recorded(const recorded_type& recorded, const char* problem,
                                  const char* pointer) {
  const char* pieces[] = {"Column `", utf8(recorded.name), "` is recorded as ", problem};
  raise_json_problem(joined(pieces, 4), 0, pointer);
}

// A JSON number's text, as a column of text keeps it.
bool is_number_text(const char* text) {
  const char* at = text;
  if (*at == '-') ++at;
  if (*at == '0') {
    ++at;
  } else if (*at >= '1' && *at <= '9') {
    while (*at >= '0' && *at <= '9') ++at;
  } else {
    return false;
  }
  if (*at == '.') {
    ++at;
    if (!(*at >= '0' && *at <= '9')) return false;
    while (*at >= '0' && *at <= '9') ++at;
  }
  if (*at == 'e' || *at == 'E') {
    ++at;
    if (*at == '+' || *at == '-') ++at;
    if (!(*at >= '0' && *at <= '9')) return false;
    while (*at >= '0' && *at <= '9') ++at;
  }
  return *at == '\0';
}

// The column's values as doubles, as R's as.double() makes them; text is
// refused, but for integers past 2^53 (`big`) in a column recorded as
// double. The caller protects the result.
SEXP as_numbers(const recorded_type& recorded, SEXP values, bool big) {
  const R_xlen_t n = XLENGTH(values);
  if (TYPEOF(values) == STRSXP) {
    R_xlen_t bad = -1;
    for (R_xlen_t i = 0; i < n && bad < 0; ++i) {
      SEXP text = STRING_ELT(values, i);
      if (text != NA_STRING && !is_number_text(R_CHAR(text))) bad = i;
    }
    if (!big || bad >= 0) refuse_value(recorded, values, bad);
    if (std::strcmp(recorded.type, "double") != 0) {
      // Integers past 2^53, which only a double column reads: the first.
      R_xlen_t row = first_given(values);
      for (R_xlen_t i = row; i >= 0 && i < n; ++i) {
        SEXP text = STRING_ELT(values, i);
        if (text != NA_STRING && std::fabs(R_strtod(R_CHAR(text), nullptr)) >= 9007199254740992.0) {
          row = i;
          break;
        }
      }
      const char* pieces[] = {"the number ", R_CHAR(STRING_ELT(values, row))};
      const char* what = concat(pieces, 2);
      refuse_value(recorded, values, row, what);
    }
    SEXP numbers = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP text = STRING_ELT(values, i);
      REAL(numbers)[i] = text == NA_STRING ? NA_REAL : R_strtod(R_CHAR(text), nullptr);
    }
    UNPROTECT(1);
    return numbers;
  }
  return Rf_coerceVector(values, REALSXP);
}


// A plain character vector of the values (R's as.character()).
SEXP as_text(SEXP values) {
  SEXP text = PROTECT(Rf_coerceVector(values, STRSXP));
  if (text == values) text = Rf_shallow_duplicate(values);
  PROTECT(text);
  Rf_setAttrib(text, R_ClassSymbol, R_NilValue);
  UNPROTECT(2);
  return text;
}

}  // namespace

// The column's values as its recorded class. `logical_at`: the feature
// of its first true or false, or 0; `big`: integers past 2^53 (and no
// string) made it text; `pointer`: the layout's pointer of the column
// types. The caller protects the result.
SEXP as_recorded(SEXP values, const recorded_type& recorded, double logical_at, bool big,
                 const char* pointer) {
  const char* type = recorded.type;
  const R_xlen_t n = XLENGTH(values);
  const bool json = is_json_column(values);
  if (std::strcmp(type, "json") != 0 && json) {
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP text = STRING_ELT(values, i);
      if (text != NA_STRING && (R_CHAR(text)[0] == '[' || R_CHAR(text)[0] == '{')) {
        refuse_value(recorded, values, i);
      }
    }
  }
  if (std::strcmp(type, "logical") != 0 && logical_at > 0) {
    // Among numbers true is 1, among text "TRUE".
    const R_xlen_t row = static_cast<R_xlen_t>(logical_at) - 1;
    bool is_true = false;
    switch (TYPEOF(values)) {
      case LGLSXP:
        is_true = LOGICAL(values)[row] == TRUE;
        break;
      case INTSXP:
        is_true = INTEGER(values)[row] == 1;
        break;
      case REALSXP:
        is_true = REAL(values)[row] == 1;
        break;
      case STRSXP: {
        const char* text = R_CHAR(STRING_ELT(values, row));
        is_true = std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "true") == 0 ||
                  std::strcmp(text, "1") == 0;
        break;
      }
      default:
        break;
    }
    refuse_value(recorded, values, row, is_true ? "true" : "false");
  }
  const bool all_na = first_given(values) < 0;
  if (std::strcmp(type, "logical") == 0) {
    if (TYPEOF(values) != LGLSXP) refuse_value(recorded, values, -1);
    return values;
  }
  if (std::strcmp(type, "integer") == 0) {
    if (TYPEOF(values) == INTSXP) return values;  // read as integers: nothing to check
    SEXP numbers = PROTECT(as_numbers(recorded, values, big));
    const double* number = REAL(numbers);
    for (R_xlen_t i = 0; i < n; ++i) {
      if (!ISNAN(number[i]) && (number[i] != std::trunc(number[i]) ||
                                std::fabs(number[i]) > static_cast<double>(INT_MAX))) {
        refuse_value(recorded, numbers, i);
      }
    }
    SEXP ints = Rf_coerceVector(numbers, INTSXP);
    UNPROTECT(1);
    return ints;
  }
  if (std::strcmp(type, "double") == 0) return as_numbers(recorded, values, big);
  if (std::strcmp(type, "character") == 0) {
    if (TYPEOF(values) != STRSXP && !all_na) refuse_value(recorded, values, -1);
    return as_text(values);
  }
  if (std::strcmp(type, "json") == 0) {
    if (!json && !all_na) refuse_value(recorded, values, -1);
    return with_class(as_text(values), "json");
  }
  if (std::strcmp(type, "Date") == 0) {
    return with_class(as_numbers(recorded, values, big), "Date");
  }
  if (std::strcmp(type, "POSIXct") == 0) {
    // A column written without a time zone has none.
    SEXP times = PROTECT(with_class(as_numbers(recorded, values, big), "POSIXct", "POSIXt"));
    if (recorded.tz != R_NilValue) set_attribute(times, "tzone", recorded.tz);
    UNPROTECT(1);
    return times;
  }
  if (std::strcmp(type, "factor") == 0) {
    SEXP levels = recorded.levels;
    const R_xlen_t level_count = levels == R_NilValue ? 0 : XLENGTH(levels);
    for (R_xlen_t i = 1; i < level_count; ++i) {
      for (R_xlen_t k = 0; k < i; ++k) {
        SEXP a = STRING_ELT(levels, i), b = STRING_ELT(levels, k);
        if (a == b || (a != NA_STRING && b != NA_STRING && std::strcmp(R_CHAR(a), R_CHAR(b)) == 0)) {
          const char* pieces[] = {"a factor whose level \"", utf8(a), "\" is given twice"};
          refuse_recorded(recorded, concat(pieces, 3), pointer);
        }
      }
    }
    if (TYPEOF(values) != STRSXP && !all_na) refuse_value(recorded, values, -1);
    // An NA level (null among the levels) is where null values go.
    SEXP text = PROTECT(as_text(values));
    SEXP table = PROTECT(levels == R_NilValue ? Rf_allocVector(STRSXP, 0) : levels);
    SEXP codes = PROTECT(Rf_match(table, text, NA_INTEGER));
    for (R_xlen_t i = 0; i < n; ++i) {
      if (INTEGER(codes)[i] == NA_INTEGER && STRING_ELT(text, i) != NA_STRING) {
        refuse_value(recorded, values, i, nullptr, ", which is not one of its levels");
      }
    }
    Rf_setAttrib(codes, R_LevelsSymbol, table);
    if (recorded.ordered) {
      with_class(codes, "ordered", "factor");
    } else {
      with_class(codes, "factor");
    }
    UNPROTECT(3);
    return codes;
  }
  const char* pieces[] = {"\"", type,
                          "\", which is not a type this reader knows (logical, integer, double, "
                          "character, Date, POSIXct, factor)"};
  refuse_recorded(recorded, concat(pieces, 3), pointer);
}


}  // namespace wendlepath_r
