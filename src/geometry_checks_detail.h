// The steps of check_geometry, exposed for the native tests and the fuzz
// harness, which compare the vector scan with the scalar one.

#ifndef WENDLEPATH_GEOMETRY_CHECKS_DETAIL_H
#define WENDLEPATH_GEOMETRY_CHECKS_DETAIL_H

#include <cstddef>

#include "geometry_checks.h"

namespace wendlepath {
namespace detail {

struct section_scan {
  geometry_problem problem;  // none, or the first problem of the section's bytes
  const char* where;         // where that problem is
  std::size_t tokens;        // tokens before it (all of them when there is none)
};

// A section's bytes read strictly, one at a time: a sign, one or more
// digits, and again, each token within the signed 32-bit range. An empty
// section has no problem and no token.
section_scan scan_section_scalar(const char* first, const char* last) noexcept;

// The same verdict without the details, 64 bytes a step: true, with the
// number of tokens, exactly when scan_section_scalar finds no problem.
bool scan_section_fast(const char* first, const char* last, std::size_t& tokens) noexcept;

}  // namespace detail
}  // namespace wendlepath

#endif  // WENDLEPATH_GEOMETRY_CHECKS_DETAIL_H
