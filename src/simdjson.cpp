// simdjson's implementation, compiled once from RcppSimdJson's headers
// (LinkingTo): nothing of it is kept in this tree.
#define WENDLEPATH_SIMDJSON_IMPLEMENTATION
#include "r_simdjson.h"
