// Routines of kernel_entry.cpp, registered in init.cpp.

#ifndef WENDLEPATH_KERNEL_ENTRY_H
#define WENDLEPATH_KERNEL_ENTRY_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" SEXP wendlepath_kernel_(SEXP name);
extern "C" SEXP check_kernel_request_();

#endif  // WENDLEPATH_KERNEL_ENTRY_H
