// R boundary: the part and ring ids that compressed_features() is given,
// checked by the rules every reader keeps (feature_ids.h) and attached to
// the strings of each feature of several strings.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "feature_ids.h"
#include "r_element_problems.h"
#include "r_feature_walker.h"
#include "r_routines.h"

namespace {

// The ids of one argument: every feature's, one after the other, and how
// many each feature gave. Integer or double values; NULL for none.
struct given_ids {
  const char* argument;
  SEXP values;
  SEXP counts;
  const int* ints;  // the values as ints, once checked
};

[[noreturn]] void refuse_shape(const char* argument) {
  char message[wendlepath_r::message_size];
  std::snprintf(message, sizeof message,
                "`%s` must be a list as long as `x` with one id for each string", argument);
  wendlepath_r::raise_argument_error(message);
}

// A number as R prints it in the message.
void describe_number(double value, char* text, std::size_t size) {
  if (std::isnan(value)) {
    std::snprintf(text, size, "%s", R_IsNA(value) ? "NA" : "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(text, size, "%s", value > 0 ? "Inf" : "-Inf");
  } else {
    std::snprintf(text, size, "%.15g", value);
  }
}

// Checks that each feature gives one id per string (or none, for a feature
// of one string at most) and that every id is a whole number within R's
// integer range; makes `ids.ints`. May allocate; the result is protected
// by the caller (one PROTECT).
SEXP checked_ids(given_ids& ids, SEXP features, SEXP names) {
  const R_xlen_t feature_count = XLENGTH(features);
  if (TYPEOF(ids.counts) != INTSXP || XLENGTH(ids.counts) != feature_count ||
      (ids.values != R_NilValue && TYPEOF(ids.values) != INTSXP && TYPEOF(ids.values) != REALSXP)) {
    refuse_shape(ids.argument);
  }
  const R_xlen_t value_count = ids.values == R_NilValue ? 0 : XLENGTH(ids.values);
  const int* counts = INTEGER(ids.counts);
  R_xlen_t total = 0;
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    const R_xlen_t strings = XLENGTH(VECTOR_ELT(features, feature));
    if (counts[feature] != strings && !(counts[feature] == 0 && strings <= 1)) {
      refuse_shape(ids.argument);
    }
    total += counts[feature];
  }
  if (total != value_count) refuse_shape(ids.argument);

  SEXP ints =
      PROTECT(TYPEOF(ids.values) == INTSXP ? ids.values : Rf_allocVector(INTSXP, value_count));
  R_xlen_t feature = 0, feature_end = 0;
  for (R_xlen_t at = 0; at < value_count; ++at) {
    while (at >= feature_end) feature_end += counts[feature++];
    const double value =
        TYPEOF(ids.values) == INTSXP
            ? (INTEGER(ids.values)[at] == NA_INTEGER ? NA_REAL : INTEGER(ids.values)[at])
            : REAL(ids.values)[at];
    if (!wendlepath::is_whole_id(value)) {
      char number[64];
      describe_number(value, number, sizeof number);
      char message[wendlepath_r::message_size];
      std::snprintf(message, sizeof message,
                    "`%s` must be whole numbers within R's integer range and not NA, not %s",
                    ids.argument, number);
      wendlepath_r::raise_element_error(feature - 1, message, names);
    }
    if (ints != ids.values) INTEGER(ints)[at] = static_cast<int>(value);
  }
  ids.ints = INTEGER(ints);
  UNPROTECT(1);
  return ints;
}

// `count` ids as an integer vector, the attribute `symbol` of `strings`.
void attach_ids(SEXP strings, SEXP symbol, const int* ids, R_xlen_t count) {
  SEXP attached = PROTECT(Rf_allocVector(INTSXP, count));
  std::memcpy(INTEGER(attached), ids, sizeof(int) * static_cast<std::size_t>(count));
  Rf_setAttrib(strings, symbol, attached);
  UNPROTECT(1);
}

}  // namespace

// `features`: a list of one character vector per feature. `part_values`,
// `ring_values`: NULL, or every feature's ids one after the other (integer
// or double), with `part_counts`, `ring_counts` how many each feature gave.
// `geometry_code`: the vector's type as wk numbers it. `names`: the
// features' names, for errors. Returns the features, those of several
// strings with their ids as the integer attributes "part_id" and "ring_id"
// (part ids made from the ring ids where only those are given).
extern "C" SEXP feature_ids_(SEXP features, SEXP part_values, SEXP part_counts, SEXP ring_values,
                             SEXP ring_counts, SEXP geometry_code, SEXP names) {
  const R_xlen_t feature_count = XLENGTH(features);
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    if (TYPEOF(VECTOR_ELT(features, feature)) != STRSXP) {
      wendlepath_r::raise_argument_error("The features must be character vectors");
    }
  }
  const std::uint32_t vector_type = static_cast<std::uint32_t>(Rf_asInteger(geometry_code));
  given_ids part{"part_id", part_values, part_counts, nullptr};
  given_ids ring{"ring_id", ring_values, ring_counts, nullptr};
  int protected_count = 0;
  if (part_counts != R_NilValue) {
    PROTECT(checked_ids(part, features, names));
    ++protected_count;
  }
  if (ring_counts != R_NilValue) {
    PROTECT(checked_ids(ring, features, names));
    ++protected_count;
  }

  // The rules, feature by feature, one string or several alike.
  SEXP result = PROTECT(Rf_allocVector(VECSXP, feature_count));
  ++protected_count;
  SEXP part_symbol = Rf_install("part_id");
  SEXP ring_symbol = Rf_install("ring_id");
  const int* part_counts_of = part.ints == nullptr ? nullptr : INTEGER(part_counts);
  const int* ring_counts_of = ring.ints == nullptr ? nullptr : INTEGER(ring_counts);
  R_xlen_t part_at = 0, ring_at = 0;
  // Checked by the strings passed, the ids of a feature of many strings
  // too (nothing here has a destructor).
  wendlepath_r::work_meter meter;
  for (R_xlen_t feature = 0; feature < feature_count; ++feature) {
    SEXP strings = VECTOR_ELT(features, feature);
    SET_VECTOR_ELT(result, feature, strings);
    const R_xlen_t string_count = XLENGTH(strings);
    meter.add(wendlepath_r::value_work + sizeof(SEXP) * static_cast<std::size_t>(string_count), 0);
    meter.check();
    const int parts_given = part_counts_of == nullptr ? 0 : part_counts_of[feature];
    const int rings_given = ring_counts_of == nullptr ? 0 : ring_counts_of[feature];
    const wendlepath::feature_ids ids{parts_given > 0 ? part.ints + part_at : nullptr,
                                      rings_given > 0 ? ring.ints + ring_at : nullptr};
    part_at += parts_given;
    ring_at += rings_given;
    if (ids.part == nullptr && ids.ring == nullptr) continue;
    const char* problem = wendlepath_r::id_problem(ids, string_count, vector_type);
    if (problem != nullptr) wendlepath_r::raise_element_error(feature, problem, names);
    // A feature of one string is one part: its ids are not kept.
    if (string_count < 2) continue;
    SEXP with_ids = Rf_shallow_duplicate(strings);
    SET_VECTOR_ELT(result, feature, with_ids);
    if (ids.part != nullptr) {
      attach_ids(with_ids, part_symbol, ids.part, string_count);
    } else {
      // Each ring id of 1 starts the next part.
      SEXP part_ids = PROTECT(Rf_allocVector(INTSXP, string_count));
      int number = 0;
      for (R_xlen_t string = 0; string < string_count; ++string) {
        if (ids.ring[string] == 1) ++number;
        INTEGER(part_ids)[string] = number;
      }
      Rf_setAttrib(with_ids, part_symbol, part_ids);
      UNPROTECT(1);
    }
    if (ids.ring != nullptr) attach_ids(with_ids, ring_symbol, ids.ring, string_count);
  }
  UNPROTECT(protected_count);
  return result;
}
