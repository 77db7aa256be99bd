// simdjson's implementation, compiled once from RcppSimdJson's headers
// (LinkingTo): nothing of it is kept in this tree.
// clang-format off
#include "r_simdjson.h"
#include <simdjson.cpp>
// clang-format on
