// R boundary: sf's geometry list (sfc) built straight from the strings of
// any feature source (see r_sfc_builder.cpp).

#ifndef WENDLEPATH_SFC_BUILDER_H
#define WENDLEPATH_SFC_BUILDER_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "r_feature_reading.h"

namespace wendlepath_r {

// The sfc of the features of `source`, read as `options` says, with sf's
// crs object `crs`; a refused feature is an error naming it by `names`
// (R_NilValue, or a character vector) unless the reading makes it null.
// Problems come back as the attribute "problem_report" (see
// problem_report()) for the R layer's one warning. `source` must stay valid
// and unchanged during the call.
SEXP build_sfc(const feature_source& source, const reading_options& options, SEXP crs, SEXP names);

}  // namespace wendlepath_r

#endif  // WENDLEPATH_SFC_BUILDER_H
