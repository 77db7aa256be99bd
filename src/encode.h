// The .Call routines of the encoder and the wk writer (src/encode.cpp),
// registered in src/init.cpp.

#ifndef WENDLEPATH_ENCODE_H
#define WENDLEPATH_ENCODE_H

#include <Rinternals.h>

extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags);
extern "C" SEXP compressed_geometry_writer_(SEXP scale, SEXP value_scale, SEXP exact,
                                            SEXP fallback, SEXP default_type);
extern "C" SEXP compressed_geometry_writer_problem_(SEXP writer);
extern "C" SEXP compressed_geometry_scales_(SEXP x);

#endif  // WENDLEPATH_ENCODE_H
