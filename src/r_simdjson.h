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

// src/simdjson.cpp compiles the implementation here, under the same pragma.
#ifdef WENDLEPATH_SIMDJSON_IMPLEMENTATION
#include <simdjson.cpp>
#endif

#endif  // WENDLEPATH_SIMDJSON_H
