// The .Call routines of the encoder and the wk writer (src/encode.cpp),
// registered in src/init.cpp.

#ifndef WENDLEPATH_ENCODE_H
#define WENDLEPATH_ENCODE_H

#include <Rinternals.h>

extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags);
extern "C" SEXP compressed_geometry_writer_(SEXP scale, SEXP value_scale, SEXP finish);

#endif  // WENDLEPATH_ENCODE_H
