// simdjson, as the package uses it: the On-Demand API without exceptions
// (SIMDJSON_EXCEPTIONS=0 is set in Makevars), from RcppSimdJson's headers.
// Its own code is not held to the package's warning flags.

#ifndef WENDLEPATH_SIMDJSON_H
#define WENDLEPATH_SIMDJSON_H

#ifndef SIMDJSON_EXCEPTIONS
#define SIMDJSON_EXCEPTIONS 0
#endif

#if defined(__GNUC__)
#pragma GCC system_header
#endif

#include <simdjson.h>

#endif  // WENDLEPATH_SIMDJSON_H
