// Every .Call routine of the package, each defined in the R boundary file
// named beside it and registered in r_init.cpp.

#ifndef WENDLEPATH_R_ROUTINES_H
#define WENDLEPATH_R_ROUTINES_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// r_decode.cpp: strings to matrices.
extern "C" SEXP decode_compressed_geometry_(SEXP geometry);
extern "C" SEXP decode_compressed_geometry_checked_(SEXP geometry, SEXP strict, SEXP null_bad,
                                                    SEXP check);

// r_checks.cpp: problems and scales of strings.
extern "C" SEXP compressed_geometry_problems_(SEXP x, SEXP strict, SEXP kind);
extern "C" SEXP compressed_geometry_scales_(SEXP x);

// r_encode.cpp: matrices to strings, and the measure their scales are
// chosen from.
extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags);
extern "C" SEXP compressed_geometry_measure_(SEXP x, SEXP flags);

// r_wk_reader.cpp: strings to a wk handler.
extern "C" SEXP read_compressed_geometry_(SEXP data, SEXP handler_xptr);

// r_feature_ids.cpp: the ids compressed_features() is given, checked and attached.
extern "C" SEXP feature_ids_(SEXP features, SEXP part_values, SEXP part_counts, SEXP ring_values,
                             SEXP ring_counts, SEXP geometry_code, SEXP names);

// r_sfc_builder.cpp: strings to sf's geometry list.
extern "C" SEXP build_sfc_(SEXP data, SEXP crs);

// r_json_reader.cpp: a JSON answer to columns and the strings of each feature.
extern "C" SEXP read_compressed_json_(SEXP pages, SEXP is_file, SEXP options);

// r_json_implementation.cpp: the simdjson implementations that run here.
extern "C" SEXP json_implementations_();

// r_json_input.cpp: what the reader must know of a file before reading it.
extern "C" SEXP json_file_(SEXP path);

// r_json_writer.cpp: features to a JSON answer.
extern "C" SEXP write_compressed_json_(SEXP geometry, SEXP columns, SEXP keys, SEXP kinds,
                                       SEXP time_zones, SEXP levels, SEXP ordered, SEXP settings,
                                       SEXP scales);

// r_write_features.cpp and r_wk_collector.cpp: the writers of geometry
// vectors and features through the write walk, and wk's handler events
// collected for it.
extern "C" SEXP walk_measure_(SEXP geometry, SEXP names, SEXP one_string);
extern "C" SEXP feature_strings_(SEXP geometry, SEXP scales, SEXP names, SEXP layout,
                                 SEXP rings);
extern "C" SEXP feature_collector_(SEXP fallback, SEXP settings);
extern "C" SEXP geometry_strings_(SEXP geometry, SEXP scales, SEXP names, SEXP declared,
                                  SEXP exact);
extern "C" SEXP written_geometry_type_(SEXP geometry, SEXP declared, SEXP what);
extern "C" SEXP geometry_type_names_();

// r_kernel.cpp: the decoding kernel.
extern "C" SEXP wendlepath_kernel_(SEXP name);
extern "C" SEXP check_kernel_request_();

#endif  // WENDLEPATH_R_ROUTINES_H
