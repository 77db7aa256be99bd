// Checks of one element's text, next to the decoding rules and as free of R
// as they are: [first, last) byte ranges, no allocation, no exceptions.
//
// The lenient reading is the decoder's own: a text has a lenient problem
// exactly when plan_geometry refuses it. The strict reading also refuses
// text that decodes but that no writer of the format produces, because the
// lenient reading turns it into numbers silently (a trailing newline becomes
// a digit of value 0, a space splits nothing, a long token wraps).

#ifndef WENDLEPATH_GEOMETRY_CHECKS_H
#define WENDLEPATH_GEOMETRY_CHECKS_H

#include <cstddef>

#include "compressed_geometry.h"
#include "geometry_types.h"

namespace wendlepath {

enum class geometry_problem {
  none,
  // Refused by decoding, in either reading.
  invalid_format,      // extended header shorter than six bytes
  unexpected_version,  // version byte is not '1'
  invalid_flags,       // flags byte outside '0' to '3'
  // Refused by the strict reading only.
  header_separator,       // header byte 2 or 4 is not '+'
  text_before_sign,       // a section that does not start with a sign
  byte_outside_alphabet,  // a byte after a sign that is neither a digit nor a sign
  sign_without_digits,    // a sign followed by a sign or by the end of its section
  token_too_large,        // a token outside the signed 32-bit range
  missing_scale,          // an empty section where a scale factor belongs
  zero_scale,             // a scale factor of 0
  negative_scale,         // a scale factor below 0
  unpaired_token,         // a last coordinate token with no partner
  bar_in_plain,           // a bar in a plain string: the text after it is not read
  unused_section,         // an extended section that the flags leave unread
  missing_section,        // fewer extra sections than the flags call for
  too_few_values,         // an extra section with fewer values than points
  too_many_values,        // an extra section with more values than points
  // Problems of a string as a feature of its vector's type.
  several_points,   // a point with more than one point, in either reading
  degenerate_ring,  // a polygon ring of fewer than three distinct points (strict)
};

struct problem_report {
  geometry_problem problem;
  std::size_t offset;     // 0-based byte offset in the element's text
  std::size_t count = 0;  // the points of a point with several
};

// feature_kind, what each string of a geometry vector is, is in geometry_types.h.

// The first problem of one element's text, scanning from its start; the
// lenient reading reports only what decoding refuses.
problem_report check_geometry(const char* first, const char* last, bool strict) noexcept;

// The strict problems of a text whose layout plan_layout (or plan_geometry)
// made: check_geometry for callers that decode next. When there is no
// problem it also completes the plan (`points`, `is_null`) as plan_geometry
// would, from its own scan, so that the text is not read a third time.
problem_report check_planned(const char* first, const char* last, geometry_plan& plan) noexcept;

// The problems of a string, planned by plan_geometry or check_planned, as
// a feature of `kind`: a point holds at most one point, and, in the strict
// reading, a polygon's ring holds three distinct points (in x and y) at
// least, as a valid ring must.
problem_report check_feature(const geometry_plan& plan, feature_kind kind, bool strict) noexcept;

// Whether points given in order by `next(x, y)` (which returns false after
// the last) hold three distinct points in x and y, as a usable ring does.
// Stops at the third, which in any usable ring comes at once.
template <class NextPoint>
bool has_three_distinct_points(NextPoint next) noexcept {
  double first[2] = {0, 0};
  double second[2] = {0, 0};
  double point[2] = {0, 0};
  int distinct = 0;
  while (next(point[0], point[1])) {
    const bool is_first = distinct > 0 && point[0] == first[0] && point[1] == first[1];
    const bool is_second = distinct > 1 && point[0] == second[0] && point[1] == second[1];
    if (is_first || is_second) continue;
    if (distinct == 0) {
      first[0] = point[0];
      first[1] = point[1];
    } else if (distinct == 1) {
      second[0] = point[0];
      second[1] = point[1];
    }
    if (++distinct == 3) return true;
  }
  return false;
}

// check_feature's ring rule for a ring already decoded into column-major
// x and y of `points` rows: for readers that check after decoding.
problem_report check_decoded_ring(const double* x, const double* y, std::size_t points) noexcept;

// True for the problems that decoding refuses in either reading.
inline bool is_decode_error(geometry_problem problem) noexcept {
  return problem == geometry_problem::invalid_format ||
         problem == geometry_problem::unexpected_version ||
         problem == geometry_problem::invalid_flags;
}

// A short message for the report, such as "a byte outside the digit alphabet
// at byte 7" (byte positions 1-based), written into `buffer`: always
// NUL-terminated, cut to `size` bytes. Writes nothing when `size` is 0.
void describe_problem(problem_report report, char* buffer, std::size_t size) noexcept;

// The text of an error about an element with this problem: the decoder's
// own message for what decoding refuses, so that it reads as it always
// has, otherwise "Compressed geometry: " and the description. Written as
// describe_problem writes.
void describe_error(problem_report report, char* buffer, std::size_t size) noexcept;

}  // namespace wendlepath

#endif  // WENDLEPATH_GEOMETRY_CHECKS_H
