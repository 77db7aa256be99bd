// R boundary: sf's geometry list (sfc) built straight from the strings.

#ifndef WENDLEPATH_SFC_BUILDER_H
#define WENDLEPATH_SFC_BUILDER_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" SEXP build_sfc_(SEXP data, SEXP crs, SEXP names);

#endif  // WENDLEPATH_SFC_BUILDER_H
