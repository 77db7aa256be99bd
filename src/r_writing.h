// R boundary: what the two writers (r_encode.cpp and r_wk_writer.cpp)
// share: the writing core's names, and scratch memory that must survive an
// R error without leaking: raw vectors held in a protected list, grown by
// replacing them, so that an error leaves them to R's collector.

#ifndef WENDLEPATH_R_WRITING_H
#define WENDLEPATH_R_WRITING_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "geometry_writer.h"
#include "r_element_problems.h"
#include "r_interrupt.h"
#include "r_routines.h"

namespace wendlepath_r {

// The default scales of x/y, z and m from the ranges of their values, into
// `out`: NA where no power of ten holds a dimension's values.
inline void store_fitting_scales(const wendlepath::value_range* range, double* out) {
  for (int i = 0; i < 3; ++i) {
    const double scale = wendlepath::largest_fitting_scale(range[i]);
    out[i] = scale > 0 ? scale : NA_REAL;
  }
}

using wendlepath::encode_status;
using wendlepath::geometry_columns;
using wendlepath::value_position;

// A buffer in slot `slot` of a protected list, replaced by a larger raw
// vector when it must grow.
struct scratch {
  SEXP holder;
  R_xlen_t slot;
  char* bytes;
  std::size_t capacity;
};

static_assert(std::is_trivially_destructible<scratch>::value,
              "scratch must be safe to abandon when R raises an error");

// Room for exactly `capacity` bytes, keeping the first `kept` bytes
// already written.
inline char* replace_scratch(scratch& buffer, std::size_t capacity, std::size_t kept) {
  SEXP raw = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(capacity));
  char* bytes = reinterpret_cast<char*>(RAW(raw));
  if (kept > 0) std::memcpy(bytes, buffer.bytes, kept);
  SET_VECTOR_ELT(buffer.holder, buffer.slot, raw);
  buffer.bytes = bytes;
  buffer.capacity = capacity;
  return bytes;
}

// Room for `size` bytes, keeping the first `kept` bytes already written.
inline char* reserve(scratch& buffer, std::size_t size, std::size_t kept) {
  if (size <= buffer.capacity) return buffer.bytes;
  std::size_t capacity = buffer.capacity < 256 ? 256 : buffer.capacity;
  while (capacity < size) capacity *= 2;
  return replace_scratch(buffer, capacity, kept);
}

// The writing core's poll as an interrupt check, so that one huge geometry
// is interrupted inside its text too: R_CheckUserInterrupt() runs through
// jump_pending(), and a jump R starts is held in `token` (protected by the
// caller) while the core returns encode_status::stopped; the caller then
// calls resume_jump(token).
struct interrupt_poll {
  SEXP token;

  static bool stop(void* context) {
    return jump_pending(static_cast<interrupt_poll*>(context)->token);
  }
  wendlepath::write_poll poll() { return wendlepath::write_poll{&stop, this}; }
};

static_assert(std::is_trivially_destructible<interrupt_poll>::value,
              "the poll must be safe to abandon when R raises an error");

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_WRITING_H
