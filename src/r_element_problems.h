// R boundary: how a problem with one element of a vector reaches R. The
// core describes the problem in a caller's buffer; this file raises it, or
// logs it for the one warning of a call, always through the package's R
// functions `stop_element()` and `warn_element_problems()` (R/errors.R),
// which name the element and set the condition's class and index.

#ifndef WENDLEPATH_ELEMENT_PROBLEMS_H
#define WENDLEPATH_ELEMENT_PROBLEMS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <cstddef>

namespace wendlepath_r {

// Long enough for every message the core writes.
constexpr std::size_t message_size = 320;

// Work done since the last check for a user interrupt, counted in bytes of
// text read or written and in points: a loop adds what each step did and
// checks when due(), so a few huge strings are as interruptible as many
// small ones. 1 MB of text, or 2^16 points, between checks: about a
// millisecond of work. R reads its clock for a time limit only every few
// checks, and 50 ms apart at most often, so a step that did many shares of
// work is followed by as many checks: a limit then stops the loop within
// about 50 ms of its expiry plus one step, as measured (a 50 ms step with
// one check stopped 100 ms past a 0.2 s limit, with a check per share 50
// ms), and a check costs little when no limit is set.
struct work_meter {
  static constexpr std::size_t text_per_check = std::size_t{1} << 20;
  static constexpr std::size_t points_per_check = std::size_t{1} << 16;
  std::size_t text = 0;
  std::size_t points = 0;

  void add(std::size_t text_bytes, std::size_t point_count) {
    text += text_bytes;
    points += point_count;
  }
  bool due() const { return text >= text_per_check || points >= points_per_check; }
  // The checks the work done so far is worth: one per share of either kind.
  std::size_t checks_due() const {
    const std::size_t by_points = points / points_per_check;
    const std::size_t by_text = text / text_per_check;
    return by_points > by_text ? by_points : by_text;
  }
  // R_CheckUserInterrupt() as many times as due; it may not return. Only
  // where every frame is trivially destructible: elsewhere checks_due()
  // checks through jump_pending() (r_interrupt.h).
  void check() {
    if (!due()) return;
    const std::size_t checks = checks_due();
    text = points = 0;
    for (std::size_t check = 0; check < checks; ++check) R_CheckUserInterrupt();
  }
};

// What making one R value (a vector, a string) counts on a work meter, as
// much as the text of about 256 bytes: 4,096 small values between checks.
constexpr std::size_t value_work = 256;

// What reading a string counts on a work meter: its bytes, and one more for
// the element itself, so that a vector of empty strings or NAs counts too.
inline std::size_t text_work(SEXP text) {
  return text == NA_STRING ? 1 : static_cast<std::size_t>(LENGTH(text)) + 1;
}

// `name(...)`, `args` a pairlist, from the package's namespace, evaluated
// there. It may raise an R error.
SEXP package_function_call(const char* name, SEXP args);

// Raises the error about element `index` (0-based) of a vector whose names
// are `names` (or R_NilValue). Does not return.
[[noreturn]] void raise_element_error(R_xlen_t index, const char* message, SEXP names);

// Raises `condition`, an R error caught while element `index` (0-based)
// was read, again as the error about that element, with `condition` as its
// parent; with an index below 0, as it was. Does not return.
[[noreturn]] void raise_condition_of_element(R_xlen_t index, SEXP condition, SEXP names);

// Raises an error about an argument, of the package's argument error class.
[[noreturn]] void raise_argument_error(const char* message);

// The problems of one pass over a vector: how many elements were read
// leniently though they have a strict problem, how many were refused and
// became null, and the first few of each. Trivially destructible, so it
// may live on the stack across R calls.
enum problem_kind { read_leniently = 0, made_null = 1, problem_kinds = 2 };

struct problem_log {
  static constexpr int kept = 5;
  R_xlen_t count[problem_kinds];
  R_xlen_t index[problem_kinds][kept];
  char message[problem_kinds][kept][message_size];

  void clear() { count[0] = count[1] = 0; }
  bool empty() const { return count[0] == 0 && count[1] == 0; }
  // Where to write the message of a new problem, or nullptr when it is
  // only counted.
  char* add(problem_kind kind, R_xlen_t element);
};

// The log as an R list for warn_element_problems(), or R_NilValue when it is
// empty.
SEXP problem_report(const problem_log& log);

}  // namespace wendlepath_r

#endif  // WENDLEPATH_ELEMENT_PROBLEMS_H
