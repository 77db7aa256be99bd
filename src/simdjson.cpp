// simdjson's implementation, compiled once from RcppSimdJson's headers
// (LinkingTo): nothing of it is kept in this tree.
#include <simdjson.cpp>

#include "r_simdjson.h"
