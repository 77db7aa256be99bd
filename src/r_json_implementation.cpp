// R boundary: the simdjson implementations that run on this processor, the
// one in use, and the check that a JSON read runs under one of them.

#define R_NO_REMAP
#include "r_json_implementation.h"

#include <Rinternals.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "r_element_problems.h"
#include "r_routines.h"
#include "r_simdjson.h"

namespace {

// Room for every name simdjson has (icelake, haswell, westmere, arm64,
// ppc64, lsx, lasx, fallback) and a few more.
constexpr int most_implementations = 16;
constexpr std::size_t name_size = 32;

// The names of the implementations that run here, in simdjson's order
// (fastest first), and the one in use. Plain arrays: held across R calls.
struct implementation_names {
  char available[most_implementations][name_size];
  int count;
  char active[name_size];
  bool active_runs_here;
};
static_assert(std::is_trivially_destructible<implementation_names>::value,
              "implementation_names lives in frames that R may jump over");

void copy_name(const simdjson::implementation& implementation, char* name) {
  // name() is a short std::string, gone before this returns.
  std::snprintf(name, name_size, "%s", implementation.name().c_str());
}

void find_implementations(implementation_names& names) {
  names.count = 0;
  for (const simdjson::implementation* implementation : simdjson::get_available_implementations()) {
    if (names.count < most_implementations && implementation->supported_by_runtime_system()) {
      copy_name(*implementation, names.available[names.count++]);
    }
  }
  // The first use of the active implementation makes simdjson choose it;
  // asking its name does, and the choice is then what it points to.
  const simdjson::implementation* chosen = simdjson::get_active_implementation();
  (void)chosen->name();
  chosen = simdjson::get_active_implementation();
  copy_name(*chosen, names.active);
  names.active_runs_here = false;
  for (int i = 0; i < names.count; ++i) {
    if (std::strcmp(names.available[i], names.active) == 0) names.active_runs_here = true;
  }
}

// "haswell, westmere, fallback"
void list_names(const implementation_names& names, char* buffer, std::size_t size) {
  std::size_t used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < names.count && used < size; ++i) {
    const int written =
        std::snprintf(buffer + used, size - used, "%s%s", i == 0 ? "" : ", ", names.available[i]);
    if (written > 0) used += static_cast<std::size_t>(written);
  }
}

}  // namespace

namespace wendlepath_r {

void check_json_implementation() {
  implementation_names names;
  find_implementations(names);
  if (names.active_runs_here) return;
  char listed[most_implementations * (name_size + 2)];
  list_names(names, listed, sizeof listed);
  char message[message_size];
  const char* forced = std::getenv("SIMDJSON_FORCE_IMPLEMENTATION");
  if (forced != nullptr) {
    std::snprintf(message, sizeof message,
                  "SIMDJSON_FORCE_IMPLEMENTATION is \"%.64s\", which is not one of simdjson's "
                  "implementations on this processor (%s)",
                  forced, listed);
  } else {
    std::snprintf(message, sizeof message,
                  "simdjson chose its implementation \"%s\", which is not one of those on this "
                  "processor (%s)",
                  names.active, listed);
  }
  raise_argument_error(message);
}

}  // namespace wendlepath_r

// list(available, active): the names of the implementations that run
// here, fastest first, and of the one in use (simdjson's choice, or the
// one SIMDJSON_FORCE_IMPLEMENTATION names, whether it runs here or not).
extern "C" SEXP json_implementations_() {
  implementation_names names;
  find_implementations(names);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP available = Rf_allocVector(STRSXP, names.count);
  SET_VECTOR_ELT(result, 0, available);
  for (int i = 0; i < names.count; ++i) {
    SET_STRING_ELT(available, i, Rf_mkChar(names.available[i]));
  }
  SET_VECTOR_ELT(result, 1, Rf_mkString(names.active));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(labels, 0, Rf_mkChar("available"));
  SET_STRING_ELT(labels, 1, Rf_mkChar("active"));
  Rf_setAttrib(result, R_NamesSymbol, labels);
  UNPROTECT(2);
  return result;
}
