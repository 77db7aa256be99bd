// R boundary: what the writers (r_encode.cpp and the write walk,
// r_write_walk.h) share: the writing core's names, and scratch memory that must survive an
// R error without leaking: raw vectors held in a protected list, grown by
// replacing them, so that an error leaves them to R's collector.

#ifndef WENDLEPATH_R_WRITING_H
#define WENDLEPATH_R_WRITING_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "geometry_writer.h"
#include "r_element_problems.h"
#include "r_interrupt.h"
#include "r_routines.h"
#include "r_string_buffer.h"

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

// The strings a writer makes, appended one after another into one buffer
// and returned as a string buffer vector (r_string_buffer.h), so that no
// CHARSXP is made. Its vectors live in slots of a protected list, so an
// error leaves them to R's collector.
struct string_writer {
  scratch bytes;
  R_xlen_t offsets_slot;
  R_xlen_t na_slot;
  double* offsets;    // count + 1 used
  unsigned char* na;  // nullptr until a string is NA
  std::size_t used;   // bytes written
  R_xlen_t count;     // strings written
  R_xlen_t capacity;  // strings that offsets and na have room for
};

static_assert(std::is_trivially_destructible<string_writer>::value,
              "the strings must be safe to abandon when R raises an error");

// A writer of about `capacity` strings (more may be added) into slots
// `bytes_slot`, `offsets_slot` and `na_slot` of `holder`.
inline string_writer start_strings(SEXP holder, R_xlen_t bytes_slot, R_xlen_t offsets_slot,
                                   R_xlen_t na_slot, R_xlen_t capacity) {
  SEXP offsets = Rf_allocVector(REALSXP, capacity + 1);
  SET_VECTOR_ELT(holder, offsets_slot, offsets);
  SET_VECTOR_ELT(holder, na_slot, R_NilValue);
  SET_VECTOR_ELT(holder, bytes_slot, R_NilValue);
  REAL(offsets)[0] = 0;
  return string_writer{scratch{holder, bytes_slot, nullptr, 0},
                       offsets_slot,
                       na_slot,
                       REAL(offsets),
                       nullptr,
                       0,
                       0,
                       capacity};
}

// Room for the next string, `size` bytes at most. Once some strings are
// written, the buffer grows to what they foretell for the rest of the
// `capacity` strings expected (an eighth more), by a quarter at least and
// four times at most (a few strings foretell little), so that long text is
// copied a few times as it grows and finish_strings() can often keep it.
inline char* string_room(string_writer& strings, std::size_t size) {
  const std::size_t needed = strings.used + size;
  if (needed > strings.bytes.capacity && strings.count > 0 && strings.count < strings.capacity) {
    const double per_string =
        static_cast<double>(strings.used) / static_cast<double>(strings.count);
    const double rest = static_cast<double>(strings.capacity - strings.count);
    const double held = static_cast<double>(strings.bytes.capacity);
    double grown = static_cast<double>(needed) + per_string * rest * 1.125;
    if (grown < 1.25 * held) grown = 1.25 * held;
    if (grown > 4 * held) grown = 4 * held;
    if (grown > static_cast<double>(needed) && grown < static_cast<double>(PTRDIFF_MAX / 2)) {
      replace_scratch(strings.bytes, static_cast<std::size_t>(grown), strings.used);
    }
  }
  return reserve(strings.bytes, needed, strings.used) + strings.used;
}

// Slot `which` replaced by a copy of its first `kept` elements in a vector of `size`.
inline SEXP resized(SEXP holder, R_xlen_t which, SEXPTYPE type, R_xlen_t size, R_xlen_t kept) {
  SEXP old = VECTOR_ELT(holder, which);
  SEXP vector = Rf_allocVector(type, size);
  if (kept > 0 && type == REALSXP) {
    std::memcpy(REAL(vector), REAL(old), static_cast<std::size_t>(kept) * sizeof(double));
  } else if (kept > 0) {
    std::memcpy(RAW(vector), RAW(old), static_cast<std::size_t>(kept));
  }
  SET_VECTOR_ELT(holder, which, vector);
  return vector;
}

inline void grow_strings(string_writer& strings) {
  const R_xlen_t capacity = strings.capacity * 2 + 1;
  SEXP holder = strings.bytes.holder;
  strings.offsets =
      REAL(resized(holder, strings.offsets_slot, REALSXP, capacity + 1, strings.count + 1));
  if (strings.na != nullptr) {
    SEXP na = resized(holder, strings.na_slot, RAWSXP, capacity, strings.count);
    std::memset(RAW(na) + strings.count, 0, static_cast<std::size_t>(capacity - strings.count));
    strings.na = RAW(na);
  }
  strings.capacity = capacity;
}

// The next string: the `length` bytes written into string_room().
inline void add_string(string_writer& strings, std::size_t length) {
  if (strings.count == strings.capacity) grow_strings(strings);
  strings.used += length;
  strings.offsets[++strings.count] = static_cast<double>(strings.used);
}

inline void add_na_string(string_writer& strings) {
  if (strings.na == nullptr) {
    SEXP na = Rf_allocVector(RAWSXP, strings.capacity);
    std::memset(RAW(na), 0, static_cast<std::size_t>(strings.capacity));
    SET_VECTOR_ELT(strings.bytes.holder, strings.na_slot, na);
    strings.na = RAW(na);
  }
  add_string(strings, 0);
  strings.na[strings.count - 1] = 1;
}

// The strings written, as a character vector. A buffer at most an eighth
// larger than its text (and the writer's slack) is kept as it is, so that
// long text is not copied once more; a larger one is copied.
inline SEXP finish_strings(string_writer& strings) {
  SEXP holder = strings.bytes.holder;
  SEXP bytes = VECTOR_ELT(holder, strings.bytes.slot);
  if (bytes == R_NilValue ||
      strings.bytes.capacity > strings.used + strings.used / 8 + wendlepath::write_slack) {
    bytes = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(strings.used));
    SET_VECTOR_ELT(holder, strings.bytes.slot, bytes);
    if (strings.used > 0) std::memcpy(RAW(bytes), strings.bytes.bytes, strings.used);
  }
  strings.bytes.bytes = nullptr;
  strings.bytes.capacity = 0;
  if (strings.count != strings.capacity) {
    resized(holder, strings.offsets_slot, REALSXP, strings.count + 1, strings.count + 1);
    if (strings.na != nullptr)
      resized(holder, strings.na_slot, RAWSXP, strings.count, strings.count);
    strings.capacity = strings.count;
  }
  return new_string_buffer(bytes, VECTOR_ELT(holder, strings.offsets_slot),
                           VECTOR_ELT(holder, strings.na_slot));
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
