// R boundary: raising and logging the problems of elements (see the header).

#include "r_element_problems.h"

#include <R.h>

#include "r_named_list.h"

namespace wendlepath_r {

// `args` must be protected by the caller, since the allocations here run before the call holds it.
// The result comes back unprotected.
SEXP package_function_call(const char* name, SEXP args) {
  SEXP package = PROTECT(Rf_mkString("wendlepath"));
  SEXP environment = PROTECT(R_FindNamespace(package));
  SEXP call = PROTECT(Rf_lcons(Rf_install(name), args));
  SEXP result = Rf_eval(call, environment);
  UNPROTECT(3);
  return result;
}

// The position is passed as a double, because a long vector's index can exceed an int.
void raise_element_error(R_xlen_t index, const char* message, SEXP names) {
  SEXP position = PROTECT(Rf_ScalarReal(static_cast<double>(index) + 1));
  SEXP text = PROTECT(Rf_mkString(message));
  SEXP args = PROTECT(Rf_list3(position, text, names));
  package_function_call("stop_element", args);
  UNPROTECT(3);
  // The "%s" format keeps a percent sign in the message from being read as a conversion.
  Rf_error("%s", message);  // stop_element() does not return
}

void raise_condition_of_element(R_xlen_t index, SEXP condition, SEXP names) {
  // A negative index means no element is to blame, so the condition is signalled again unchanged.
  if (index < 0) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
  } else {
    SEXP message_call = PROTECT(Rf_lang2(Rf_install("conditionMessage"), condition));
    SEXP message = PROTECT(Rf_eval(message_call, R_BaseEnv));
    SEXP position = PROTECT(Rf_ScalarReal(static_cast<double>(index) + 1));
    SEXP args = PROTECT(Rf_list4(position, message, names, condition));
    package_function_call("stop_element", args);
    UNPROTECT(4);
  }
  Rf_error("an error in element %.0f", static_cast<double>(index) + 1);  // neither returns
}

void raise_argument_error(const char* message) {
  SEXP text = PROTECT(Rf_mkString(message));
  SEXP args = PROTECT(Rf_list1(text));
  package_function_call("stop_argument", args);
  UNPROTECT(2);
  Rf_error("%s", message);  // stop_argument() does not return
}

// The count rises even when no slot is left: a sixth problem of a kind finds `seen` at 5, gets
// nullptr, and still makes the count 6.
char* problem_log::add(problem_kind kind, R_xlen_t element) {
  const R_xlen_t seen = count[kind]++;
  if (seen >= kept) return nullptr;
  index[kind][seen] = element;
  // Leaves a valid empty string for problem_report() if the caller writes nothing.
  message[kind][seen][0] = '\0';
  return message[kind][seen];
}

SEXP problem_report(const problem_log& log) {
  if (log.empty()) return R_NilValue;
  // The count, indices (1-based) and messages of each kind, by name.
  static const char* const names[3 * problem_kinds] = {"lenient_count",   "lenient_index",
                                                       "lenient_message", "null_count",
                                                       "null_index",      "null_message"};
  SEXP report = PROTECT(make_named_list(names, 3 * problem_kinds));
  for (int kind = 0; kind < problem_kinds; ++kind) {
    // With 7 problems logged, the count reports 7 but only 5 indices and messages are copied.
    const R_xlen_t shown =
        log.count[kind] < problem_log::kept ? log.count[kind] : problem_log::kept;
    // Each kind fills three consecutive slots in the order of `names`, so `made_null` (1) takes
    // slots 3 to 5.
    SET_VECTOR_ELT(report, 3 * kind, Rf_ScalarReal(static_cast<double>(log.count[kind])));
    SEXP index = Rf_allocVector(REALSXP, shown);
    // Storing the vector in the protected list before the next allocation keeps it from being
    // collected.
    SET_VECTOR_ELT(report, 3 * kind + 1, index);
    SEXP message = Rf_allocVector(STRSXP, shown);
    SET_VECTOR_ELT(report, 3 * kind + 2, message);
    for (R_xlen_t i = 0; i < shown; ++i) {
      REAL(index)[i] = static_cast<double>(log.index[kind][i]) + 1;
      SET_STRING_ELT(message, i, Rf_mkChar(log.message[kind][i]));
    }
  }
  UNPROTECT(1);
  return report;
}

}  // namespace wendlepath_r
