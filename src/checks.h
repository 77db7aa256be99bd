// Routines of checks.cpp, registered in init.cpp.

#ifndef WENDLEPATH_CHECKS_H
#define WENDLEPATH_CHECKS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict, SEXP kind);

#endif  // WENDLEPATH_CHECKS_H
