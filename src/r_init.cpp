// Registration of the package's .Call routines, the only thing this file
// does: every routine is declared in r_routines.h and listed here once.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "r_routines.h"
#include "r_string_buffer.h"

// R stores every routine as a DL_FUNC; the cast goes through the generic
// function pointer type, which says the change of signature is intended.
template <typename Function>
DL_FUNC as_dl_func(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

static const R_CallMethodDef call_routines[] = {
    {"decode_compressed_geometry_", as_dl_func(&decode_compressed_geometry_), 1},
    {"encode_compressed_geometry_", as_dl_func(&encode_compressed_geometry_), 4},
    {"compressed_geometry_measure_", as_dl_func(&compressed_geometry_measure_), 2},
    {"compressed_geometry_scales_", as_dl_func(&compressed_geometry_scales_), 1},
    {"decode_compressed_geometry_checked_", as_dl_func(&decode_compressed_geometry_checked_), 4},
    {"compressed_geometry_problems_", as_dl_func(&compressed_geometry_problems_), 3},
    {"read_compressed_geometry_", as_dl_func(&read_compressed_geometry_), 2},
    {"wendlepath_kernel_", as_dl_func(&wendlepath_kernel_), 1},
    {"check_kernel_request_", as_dl_func(&check_kernel_request_), 0},
    {"build_sfc_", as_dl_func(&build_sfc_), 2},
    {"feature_ids_", as_dl_func(&feature_ids_), 7},
    {"read_compressed_json_", as_dl_func(&read_compressed_json_), 3},
    {"json_file_", as_dl_func(&json_file_), 1},
    {"json_implementations_", as_dl_func(&json_implementations_), 0},
    {"write_compressed_json_", as_dl_func(&write_compressed_json_), 9},
    {"walk_measure_", as_dl_func(&walk_measure_), 3},
    {"feature_strings_", as_dl_func(&feature_strings_), 5},
    {"feature_collector_", as_dl_func(&feature_collector_), 2},
    {"geometry_strings_", as_dl_func(&geometry_strings_), 5},
    {"geometry_type_names_", as_dl_func(&geometry_type_names_), 0},
    {"written_geometry_type_", as_dl_func(&written_geometry_type_), 3},
    {nullptr, nullptr, 0},
};

extern "C" void R_init_wendlepath(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  wendlepath_r::register_string_buffer_class(dll);
}
