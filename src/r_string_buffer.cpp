// R boundary: the ALTREP class of the writers' character vectors (see the
// header). data1 is a list (bytes, offsets, na, state); data2 is R_NilValue
// until R asks for an element, then a character vector of the CHARSXPs made
// so far (R_BlankString where none is yet: making "" again gives it too).
// Once R may have written into the vector, the cache is the vector and the
// buffer is no longer read.

#include "r_string_buffer.h"

#include <R_ext/Altrep.h>
#include <R_ext/Print.h>

namespace wendlepath_r {

namespace {

R_altrep_class_t string_buffer_class;

enum buffer_slot { bytes_slot, offsets_slot, na_slot, state_slot, buffer_slot_count };

// What the cache holds.
enum cache_state : int {
  some_made = 0,  // no CHARSXP, or some: the buffer is the vector
  all_made = 1,   // every CHARSXP: the buffer and the cache agree
  written = 2,    // R may have written into the cache: it is the vector
};

SEXP slot(SEXP x, buffer_slot which) { return VECTOR_ELT(R_altrep_data1(x), which); }

int& state_of(SEXP x) { return INTEGER(slot(x, state_slot))[0]; }

R_xlen_t buffer_length(SEXP x) { return XLENGTH(slot(x, offsets_slot)) - 1; }

bool is_na(SEXP x, R_xlen_t i) {
  SEXP na = slot(x, na_slot);
  return na != R_NilValue && RAW(na)[i] != 0;
}

SEXP make_string(SEXP x, R_xlen_t i) {
  if (is_na(x, i)) return NA_STRING;
  const double* offsets = REAL(slot(x, offsets_slot));
  const char* first = reinterpret_cast<const char*>(RAW(slot(x, bytes_slot))) +
                      static_cast<std::size_t>(offsets[i]);
  return Rf_mkCharLenCE(first, static_cast<int>(offsets[i + 1] - offsets[i]), CE_NATIVE);
}

// The cache, allocated on first use.
SEXP cache_of(SEXP x) {
  SEXP cache = R_altrep_data2(x);
  if (cache != R_NilValue) return cache;
  cache = Rf_allocVector(STRSXP, buffer_length(x));
  R_set_altrep_data2(x, cache);
  return cache;
}

// Every CHARSXP made; the cache returned.
SEXP make_all(SEXP x) {
  SEXP cache = cache_of(x);
  if (state_of(x) != some_made) return cache;
  const R_xlen_t size = XLENGTH(cache);
  for (R_xlen_t i = 0; i < size; ++i) {
    if (STRING_ELT(cache, i) == R_BlankString) SET_STRING_ELT(cache, i, make_string(x, i));
  }
  state_of(x) = all_made;
  return cache;
}

R_xlen_t buffer_Length(SEXP x) { return buffer_length(x); }

SEXP buffer_Elt(SEXP x, R_xlen_t i) {
  SEXP cache = R_altrep_data2(x);
  if (cache != R_NilValue) {
    SEXP made = STRING_ELT(cache, i);
    if (made != R_BlankString || state_of(x) != some_made) return made;
  } else if (is_na(x, i)) {
    return NA_STRING;
  }
  cache = cache_of(x);
  SEXP made = make_string(x, i);
  SET_STRING_ELT(cache, i, made);
  return made;
}

void* buffer_Dataptr(SEXP x, Rboolean writeable) {
  SEXP cache = make_all(x);
  if (writeable) state_of(x) = written;
  return STRING_PTR(cache);
}

const void* buffer_Dataptr_or_null(SEXP x) {
  if (state_of(x) == some_made) return nullptr;
  return STRING_PTR_RO(R_altrep_data2(x));
}

void buffer_Set_elt(SEXP x, R_xlen_t i, SEXP value) {
  PROTECT(value);
  SEXP cache = make_all(x);
  state_of(x) = written;
  SET_STRING_ELT(cache, i, value);
  UNPROTECT(1);
}

int buffer_No_NA(SEXP x) { return state_of(x) != written && slot(x, na_slot) == R_NilValue; }

// A copy shares the buffer, which nothing writes into, and copies the
// cache. A vector R may have written into is copied as plain strings.
SEXP buffer_Duplicate(SEXP x, Rboolean deep) {
  (void)deep;
  if (state_of(x) == written) return nullptr;
  SEXP data = PROTECT(Rf_shallow_duplicate(R_altrep_data1(x)));
  SET_VECTOR_ELT(data, state_slot, Rf_ScalarInteger(state_of(x)));
  SEXP cache = R_altrep_data2(x);
  if (cache != R_NilValue) cache = Rf_duplicate(cache);
  PROTECT(cache);
  SEXP copy = R_new_altrep(string_buffer_class, data, cache);
  UNPROTECT(2);
  return copy;
}

Rboolean buffer_Inspect(SEXP x, int pre, int deep, int pvec,
                        void (*inspect_subtree)(SEXP, int, int, int)) {
  (void)pre;
  (void)deep;
  (void)pvec;
  (void)inspect_subtree;
  const int state = state_of(x);
  const char* made = R_altrep_data2(x) == R_NilValue ? "no CHARSXP made"
                     : state == some_made            ? "some CHARSXPs made"
                     : state == all_made             ? "every CHARSXP made"
                                                     : "written by R";
  Rprintf(" wendlepath string buffer of %.0f strings in %.0f bytes, %s\n",
          static_cast<double>(buffer_length(x)), REAL(slot(x, offsets_slot))[buffer_length(x)],
          made);
  return TRUE;
}

}  // namespace

void register_string_buffer_class(DllInfo* dll) {
  string_buffer_class = R_make_altstring_class("string_buffer", "wendlepath", dll);
  R_set_altrep_Length_method(string_buffer_class, buffer_Length);
  R_set_altrep_Inspect_method(string_buffer_class, buffer_Inspect);
  R_set_altrep_Duplicate_method(string_buffer_class, buffer_Duplicate);
  R_set_altvec_Dataptr_method(string_buffer_class, buffer_Dataptr);
  R_set_altvec_Dataptr_or_null_method(string_buffer_class, buffer_Dataptr_or_null);
  R_set_altstring_Elt_method(string_buffer_class, buffer_Elt);
  R_set_altstring_Set_elt_method(string_buffer_class, buffer_Set_elt);
  R_set_altstring_No_NA_method(string_buffer_class, buffer_No_NA);
  // No serialized state: R then writes the vector as plain strings.
}

SEXP new_string_buffer(SEXP bytes, SEXP offsets, SEXP na) {
  SEXP data = PROTECT(Rf_allocVector(VECSXP, buffer_slot_count));
  SET_VECTOR_ELT(data, bytes_slot, bytes);
  SET_VECTOR_ELT(data, offsets_slot, offsets);
  SET_VECTOR_ELT(data, na_slot, na);
  SET_VECTOR_ELT(data, state_slot, Rf_ScalarInteger(some_made));
  SEXP strings = R_new_altrep(string_buffer_class, data, R_NilValue);
  UNPROTECT(1);
  return strings;
}

string_vector::string_vector(SEXP strings)
    : strings_(strings), bytes_(nullptr), offsets_(nullptr), na_(nullptr) {
  if (!R_altrep_inherits(strings, string_buffer_class) || state_of(strings) == written) return;
  bytes_ = reinterpret_cast<const char*>(RAW(slot(strings, bytes_slot)));
  offsets_ = REAL(slot(strings, offsets_slot));
  SEXP na = slot(strings, na_slot);
  if (na != R_NilValue) na_ = RAW(na);
}

}  // namespace wendlepath_r
