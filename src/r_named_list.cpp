// R boundary: fields of named lists, by name (r_named_list.h).

#include "r_named_list.h"

#include <cstdio>
#include <cstring>

#include "r_element_problems.h"

namespace wendlepath_r {

// Equal length plus the refusal of unknown and repeated names means no field is missing: for a
// table of a and b, a list named a, a stops at its second a.
void named_fields(SEXP list, const char* const* names, int count, SEXP* fields, const char* what) {
  SEXP given = Rf_getAttrib(list, R_NamesSymbol);
  char message[message_size];
  if (TYPEOF(list) != VECSXP || given == R_NilValue || XLENGTH(list) != count) {
    std::snprintf(message, sizeof message, "%s must be a list of %d named fields", what, count);
    raise_argument_error(message);
  }
  // nullptr marks a field not yet met; R's NULL is R_NilValue, a real pointer, so a repeated NULL
  // field is still noticed.
  for (int i = 0; i < count; ++i) fields[i] = nullptr;
  for (R_xlen_t k = 0; k < count; ++k) {
    const char* name = R_CHAR(STRING_ELT(given, k));
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
      if (std::strcmp(names[i], name) == 0) found = i;
    }
    if (found < 0 || fields[found] != nullptr) {
      std::snprintf(message, sizeof message, "%s has a field \"%.60s\" it cannot have", what, name);
      raise_argument_error(message);
    }
    // Not protected here: it lives through `list`.
    fields[found] = VECTOR_ELT(list, k);
  }
}

SEXP make_named_list(const char* const* names, int count) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP list_names = Rf_allocVector(STRSXP, count);
  // Attached before it is filled: the protected list then keeps the names reachable while
  // Rf_mkChar allocates.
  Rf_setAttrib(list, R_NamesSymbol, list_names);
  for (int i = 0; i < count; ++i) SET_STRING_ELT(list_names, i, Rf_mkChar(names[i]));
  UNPROTECT(1);
  return list;
}

}  // namespace wendlepath_r
