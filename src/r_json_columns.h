// R boundary: what the JSON reader does with R objects once its reading is
// freed: calling the package's condition constructors (R/errors.R), and
// typing a column as the envelope records it or `columns` chooses. Nothing
// here holds an object with a destructor, so each may jump.

#ifndef WENDLEPATH_R_JSON_COLUMNS_H
#define WENDLEPATH_R_JSON_COLUMNS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace wendlepath_r {

// UTF-8 pieces, joined, in memory R frees when the call ends.
const char* concat(const char* const* pieces, int count);

// The pieces, joined, as an R string.
SEXP joined(const char* const* pieces, int count);

// Sets the attribute `name` of `x` (protected) to `value`, protected while
// the name's symbol is made.
void set_attribute(SEXP x, const char* name, SEXP value);

// `values` (protected by the caller) with the class `first` (and
// `second`).
SEXP with_class(SEXP values, const char* first, const char* second = nullptr);

// stop_json(problem, feature =, field =): `feature` 1-based or 0 for none,
// `field` a string or nullptr.
[[noreturn]] void raise_json_problem(SEXP problem, double feature, const char* field);

// stop_argument(message).
[[noreturn]] void raise_argument(SEXP message);

// An R string's UTF-8 text, "NA" for NA.
const char* utf8(SEXP text);

// A column's recorded type: its `type`, and for some `tz`, `levels`,
// `ordered` (R_NilValue where absent); `name` is the column's (a CHARSXP).
struct recorded_type {
  SEXP name;
  const char* type;
  SEXP tz;
  SEXP levels;
  bool ordered;
};

// The column's values as its recorded class, or an error naming the value
// that does not fit. `logical_at`: the feature of its first true or false,
// or 0; `big`: integers past 2^53 (and no string) made it text;
// `pointer`: the layout's pointer of the column types. The caller protects
// the result.
SEXP as_recorded(SEXP values, const recorded_type& recorded, double logical_at, bool big,
                 const char* pointer);

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_JSON_COLUMNS_H
