// Routines of checks.cpp, registered in init.cpp.

#ifndef WENDLEPATH_CHECKS_H
#define WENDLEPATH_CHECKS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict);
extern "C" SEXP first_geometry_problem_(SEXP x, SEXP strict);

#endif  // WENDLEPATH_CHECKS_H
