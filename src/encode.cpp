// The encoder's boundary with R: matrices to strings, and the wk handler
// that writes each feature it is given. The encoding rules live in
// geometry_writer.cpp.
//
// Every R API call here may longjmp, and every callback of a wk handler may
// be left by one, so nothing here has a non-trivial destructor and all
// scratch memory is R's: raw vectors held in a protected list, grown by
// replacing them.

#define R_NO_REMAP
#include "encode.h"

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstring>
#include <type_traits>

#include "geometry_writer.h"
#include "wk-v1.h"

namespace {

using wendlepath::encode_status;
using wendlepath::geometry_columns;
using wendlepath::value_position;

constexpr R_xlen_t interrupt_interval = 4096;

// Geometries whose longest text fits this are written in one pass.
constexpr std::size_t one_pass_bytes = std::size_t{1} << 20;

// What went wrong, for the R side to explain: the codes of
// `encode_problem()` in R/encode.R.
enum problem_kind {
  not_a_geometry = 1,
  not_finite = 2,
  out_of_range = 3,
  too_long = 4,
  several_parts = 5,
  several_rings = 6,
  mixed_types = 7,
  empty_point = 8,
  missing_dimension = 9,
};

// kind, element (1-based), row (1-based), column (1-based), value, scale,
// and two details: a geometry type and a count.
constexpr int problem_fields = 8;

SEXP new_problem(int kind, R_xlen_t element, double row = NA_REAL, double column = NA_REAL,
                 double value = NA_REAL, double scale = NA_REAL, double type = NA_REAL,
                 double count = NA_REAL) {
  SEXP problem = Rf_allocVector(REALSXP, problem_fields);
  const double fields[problem_fields] = {static_cast<double>(kind),
                                         static_cast<double>(element) + 1,
                                         row,
                                         column,
                                         value,
                                         scale,
                                         type,
                                         count};
  std::memcpy(REAL(problem), fields, sizeof fields);
  return problem;
}

// A buffer in slot `slot` of a protected list, replaced by a larger raw
// vector when it must grow.
struct scratch {
  SEXP holder;
  R_xlen_t slot;
  char* bytes;
  std::size_t capacity;
};

static_assert(std::is_trivially_destructible<scratch>::value &&
                  std::is_trivially_destructible<geometry_columns>::value,
              "state must be safe to abandon when R raises an error");

// Room for `size` bytes, keeping the first `kept` bytes already written.
char* reserve(scratch& buffer, std::size_t size, std::size_t kept) {
  if (size <= buffer.capacity) return buffer.bytes;
  std::size_t capacity = buffer.capacity < 256 ? 256 : buffer.capacity;
  while (capacity < size) capacity *= 2;
  SEXP raw = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(capacity));
  char* bytes = reinterpret_cast<char*>(RAW(raw));
  if (kept > 0) std::memcpy(bytes, buffer.bytes, kept);
  SET_VECTOR_ELT(buffer.holder, buffer.slot, raw);
  buffer.bytes = bytes;
  buffer.capacity = capacity;
  return bytes;
}

// A numeric matrix of 2 to 4 columns; logical matrices are not numbers.
bool is_geometry_matrix(SEXP element) {
  const int type = TYPEOF(element);
  if ((type != REALSXP && type != INTSXP) || Rf_isFactor(element) || !Rf_isMatrix(element)) {
    return false;
  }
  const int columns = Rf_ncols(element);
  return columns >= 2 && columns <= 4;
}

enum matrix_slot { text_slot, integer_values_slot, matrix_slot_count };

}  // namespace

extern "C" SEXP encode_compressed_geometry_(SEXP x, SEXP scale, SEXP value_scale, SEXP flags) {
  const R_xlen_t size = XLENGTH(x);
  const double xy_scale = REAL(scale)[0];
  const double extra_scales[2] = {REAL(value_scale)[0], REAL(value_scale)[1]};
  const int single_extra_flags = INTEGER(flags)[0];

  SEXP result = PROTECT(Rf_allocVector(STRSXP, size));
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, matrix_slot_count));
  scratch text{holder, text_slot, nullptr, 0};

  for (R_xlen_t i = 0; i < size; ++i) {
    if (i % interrupt_interval == interrupt_interval - 1) R_CheckUserInterrupt();
    SEXP element = VECTOR_ELT(x, i);
    if (element == R_NilValue) continue;
    if (!is_geometry_matrix(element)) {
      UNPROTECT(2);
      return new_problem(not_a_geometry, i);
    }
    if (TYPEOF(element) == INTSXP) {
      element = Rf_coerceVector(element, REALSXP);
      SET_VECTOR_ELT(holder, integer_values_slot, element);
    }

    const std::size_t rows = static_cast<std::size_t>(Rf_nrows(element));
    const int columns = Rf_ncols(element);
    const double* values = REAL(element);
    geometry_columns geometry{};
    for (int column = 0; column < columns; ++column)
      geometry.column[column] = values + column * rows;
    geometry.scale[0] = geometry.scale[1] = xy_scale;
    geometry.scale[2] = extra_scales[0];
    geometry.scale[3] = extra_scales[1];
    geometry.stride = 1;
    geometry.rows = rows;
    geometry.extra_columns = columns - 2;
    geometry.flags = columns == 4 ? 3 : single_extra_flags;

    // Small geometries are written into room for their longest text, large
    // ones planned first so that the buffer is no larger than their text.
    std::size_t room = wendlepath::max_encoded_length(geometry);
    value_position bad{};
    encode_status status = encode_status::ok;
    if (room > one_pass_bytes) status = wendlepath::plan_encoding(geometry, room, bad);
    std::size_t length = 0;
    if (status == encode_status::ok) {
      char* bytes = reserve(text, room + wendlepath::write_slack, 0);
      char* end = nullptr;
      status = wendlepath::write_encoding(geometry, bytes, end, bad);
      length = static_cast<std::size_t>(end - bytes);
    }
    if (status != encode_status::ok) {
      UNPROTECT(2);
      const double value = geometry.column[bad.column][bad.row];
      return new_problem(status == encode_status::not_finite ? not_finite : out_of_range, i,
                         static_cast<double>(bad.row) + 1, bad.column + 1, value,
                         geometry.scale[bad.column]);
    }
    if (length > static_cast<std::size_t>(INT_MAX)) {
      UNPROTECT(2);
      return new_problem(too_long, i);
    }
    SET_STRING_ELT(result, i, Rf_mkCharLenCE(text.bytes, static_cast<int>(length), CE_NATIVE));
  }

  Rf_setAttrib(result, R_NamesSymbol, Rf_getAttrib(x, R_NamesSymbol));
  UNPROTECT(2);
  return result;
}

// The wk writer. Each feature's points are stored one after another (x, y,
// then z and m when the feature has them) as they arrive, then planned,
// written and copied into the result. Problems are raised through the R
// function `finish`, given at creation, which builds the condition.
namespace {

enum writer_slot {
  result_slot,
  points_slot,
  bytes_slot,
  finish_slot,
  state_slot,
  writer_slot_count
};

enum geometry_code { code_point = 1, code_linestring = 2, code_polygon = 3, code_multipoint = 4 };

struct writer_state {
  SEXP holder;
  R_xlen_t result_capacity;
  R_xlen_t feature;  // 0-based index of the feature being written
  scratch points;    // doubles, `dims` per point
  scratch text;
  std::size_t point_count;
  std::size_t points_at_part_start;
  double scale;
  double z_scale;
  double m_scale;
  int depth;
  int dims;          // 2 to 4
  int flags;         // 1 for z, 2 for m
  int source[4];     // where each stored value is in wk's coordinate
  int dimension[4];  // 1 to 4 for x, y, z and m: the name of each stored value
  int vector_type;   // geometry_code of the features so far, 0 before one
  bool is_null;
  bool in_order;  // the coordinates hold the stored values first, in order
};

static_assert(std::is_trivially_destructible<writer_state>::value,
              "the writer must be safe to abandon when R raises an error");

writer_state& state_of(void* handler_data) { return *static_cast<writer_state*>(handler_data); }

void raise_problem(const writer_state& state, SEXP problem) {
  PROTECT(problem);
  SEXP call =
      PROTECT(Rf_lang4(VECTOR_ELT(state.holder, finish_slot), R_NilValue, R_NilValue, problem));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
  Rf_error("the compressed geometry writer stopped at element %.0f",
           static_cast<double>(state.feature) + 1);
}

// Where the stored dimensions sit in the coordinates of a geometry with
// `meta`'s flags; a dimension that the geometry lacks is a problem.
void set_sources(writer_state& state, const wk_meta_t* meta) {
  const bool has_z = (meta->flags & WK_FLAG_HAS_Z) != 0;
  const bool has_m = (meta->flags & WK_FLAG_HAS_M) != 0;
  const int z = has_z ? 2 : -1;
  const int m = has_m ? (has_z ? 3 : 2) : -1;
  int stored = 2;
  if (state.flags & 1) state.source[stored++] = z;
  if (state.flags & 2) state.source[stored++] = m;
  state.in_order = true;
  for (int i = 2; i < state.dims; ++i) {
    state.in_order = state.in_order && state.source[i] == i;
    if (state.source[i] < 0) {
      raise_problem(state,
                    new_problem(missing_dimension, state.feature, NA_REAL, state.dimension[i]));
    }
  }
}

int writer_vector_start(const wk_vector_meta_t* meta, void* handler_data) {
  writer_state& state = state_of(handler_data);
  const R_xlen_t capacity = meta->size == WK_VECTOR_SIZE_UNKNOWN ? 1024 : meta->size;
  SET_VECTOR_ELT(state.holder, result_slot, Rf_allocVector(STRSXP, capacity));
  reserve(state.points, 256, 0);  // so that an empty geometry has columns to point at
  state.result_capacity = capacity;
  state.feature = -1;
  state.vector_type = 0;
  return WK_CONTINUE;
}

int writer_feature_start(const wk_vector_meta_t*, R_xlen_t, void* handler_data) {
  writer_state& state = state_of(handler_data);
  ++state.feature;
  if (state.feature >= state.result_capacity) {
    const R_xlen_t capacity = state.result_capacity * 2 + 1;
    SEXP grown = Rf_xlengthgets(VECTOR_ELT(state.holder, result_slot), capacity);
    SET_VECTOR_ELT(state.holder, result_slot, grown);
    state.result_capacity = capacity;
  }
  state.is_null = false;
  state.depth = 0;
  state.point_count = 0;
  return WK_CONTINUE;
}

int writer_null_feature(void* handler_data) {
  state_of(handler_data).is_null = true;
  return WK_CONTINUE;
}

int writer_geometry_start(const wk_meta_t* meta, uint32_t, void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (state.depth++ > 0) {  // a point of a multipoint
    state.points_at_part_start = state.point_count;
    set_sources(state, meta);
    return WK_CONTINUE;
  }

  const uint32_t type = meta->geometry_type;
  if (type < code_point || type > code_multipoint) {
    raise_problem(
        state, new_problem(several_parts, state.feature, NA_REAL, NA_REAL, NA_REAL, NA_REAL, type));
  }
  if (type == code_polygon && meta->size != WK_SIZE_UNKNOWN && meta->size > 1) {
    raise_problem(state, new_problem(several_rings, state.feature, NA_REAL, NA_REAL, NA_REAL,
                                     NA_REAL, type, meta->size));
  }
  int merged = static_cast<int>(type);
  if (state.vector_type != 0 && state.vector_type != merged) {
    const bool point_kinds =
        (state.vector_type == code_point || state.vector_type == code_multipoint) &&
        (merged == code_point || merged == code_multipoint);
    if (!point_kinds) {
      raise_problem(state, new_problem(mixed_types, state.feature, NA_REAL, NA_REAL, NA_REAL,
                                       NA_REAL, type, state.vector_type));
    }
    merged = code_multipoint;
  }
  state.vector_type = merged;

  state.flags = ((meta->flags & WK_FLAG_HAS_Z) ? 1 : 0) | ((meta->flags & WK_FLAG_HAS_M) ? 2 : 0);
  state.dims = 2;
  state.dimension[0] = 1;
  state.dimension[1] = 2;
  if (state.flags & 1) state.dimension[state.dims++] = 3;
  if (state.flags & 2) state.dimension[state.dims++] = 4;
  state.source[0] = 0;
  state.source[1] = 1;
  set_sources(state, meta);
  if (meta->size != WK_SIZE_UNKNOWN && type != code_polygon) {
    reserve(state.points, sizeof(double) * state.dims * meta->size, 0);
  }
  return WK_CONTINUE;
}

int writer_ring_start(const wk_meta_t* meta, uint32_t size, uint32_t ring_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (ring_id > 0) {
    const double rings = meta->size == WK_SIZE_UNKNOWN ? NA_REAL : meta->size;
    raise_problem(state, new_problem(several_rings, state.feature, NA_REAL, NA_REAL, NA_REAL,
                                     NA_REAL, meta->geometry_type, rings));
  }
  if (size != WK_SIZE_UNKNOWN) reserve(state.points, sizeof(double) * state.dims * size, 0);
  return WK_CONTINUE;
}

// Room for one more point, when the buffer is full.
void grow_points(writer_state& state) {
  const std::size_t used = sizeof(double) * state.dims * state.point_count;
  reserve(state.points, 2 * used + sizeof(double) * state.dims, used);
}

int writer_coord(const wk_meta_t*, const double* coord, uint32_t, void* handler_data) {
  writer_state& state = state_of(handler_data);
  const std::size_t dims = static_cast<std::size_t>(state.dims);
  if ((state.point_count + 1) * dims * sizeof(double) > state.points.capacity) grow_points(state);
  double* point = reinterpret_cast<double*>(state.points.bytes) + state.point_count * dims;
  // Copies of a fixed size, which the compiler makes two or four moves,
  // where a copy of `dims` values would be a call.
  if (!state.in_order) {
    for (std::size_t i = 0; i < dims; ++i) point[i] = coord[state.source[i]];
  } else if (dims == 2) {
    std::memcpy(point, coord, 2 * sizeof(double));
  } else if (dims == 3) {
    std::memcpy(point, coord, 3 * sizeof(double));
  } else {
    std::memcpy(point, coord, 4 * sizeof(double));
  }
  ++state.point_count;
  return WK_CONTINUE;
}

int writer_geometry_end(const wk_meta_t*, uint32_t, void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (--state.depth > 0 && state.point_count == state.points_at_part_start) {
    raise_problem(state, new_problem(empty_point, state.feature));
  }
  return WK_CONTINUE;
}

int writer_feature_end(const wk_vector_meta_t*, R_xlen_t, void* handler_data) {
  writer_state& state = state_of(handler_data);
  SEXP result = VECTOR_ELT(state.holder, result_slot);
  if (state.is_null) {
    SET_STRING_ELT(result, state.feature, NA_STRING);
    return WK_CONTINUE;
  }

  const double* points = reinterpret_cast<const double*>(state.points.bytes);
  geometry_columns geometry{};
  double scales[5] = {0, state.scale, state.scale, state.z_scale, state.m_scale};
  for (int i = 0; i < state.dims; ++i) {
    geometry.column[i] = points + i;
    geometry.scale[i] = scales[state.dimension[i]];
  }
  geometry.stride = static_cast<std::size_t>(state.dims);
  geometry.rows = state.point_count;
  geometry.extra_columns = state.dims - 2;
  geometry.flags = state.flags;

  // The points are already held, in as many bytes as their longest text.
  char* bytes =
      reserve(state.text, wendlepath::max_encoded_length(geometry) + wendlepath::write_slack, 0);
  char* end = nullptr;
  value_position bad{};
  const encode_status status = wendlepath::write_encoding(geometry, bytes, end, bad);
  if (status != encode_status::ok) {
    const double value = geometry.column[bad.column][bad.row * geometry.stride];
    raise_problem(state,
                  new_problem(status == encode_status::not_finite ? not_finite : out_of_range,
                              state.feature, static_cast<double>(bad.row) + 1,
                              state.dimension[bad.column], value, geometry.scale[bad.column]));
  }
  const auto length = static_cast<std::size_t>(end - bytes);
  if (length > static_cast<std::size_t>(INT_MAX)) {
    raise_problem(state, new_problem(too_long, state.feature));
  }
  SET_STRING_ELT(result, state.feature, Rf_mkCharLenCE(bytes, static_cast<int>(length), CE_NATIVE));
  return WK_CONTINUE;
}

SEXP writer_vector_end(const wk_vector_meta_t*, void* handler_data) {
  writer_state& state = state_of(handler_data);
  SEXP result = VECTOR_ELT(state.holder, result_slot);
  if (result == R_NilValue) result = Rf_allocVector(STRSXP, 0);
  PROTECT(result);
  const R_xlen_t features = state.feature + 1;
  if (XLENGTH(result) != features) {
    result = Rf_xlengthgets(result, features);
    UNPROTECT(1);
    PROTECT(result);
  }
  SEXP type = PROTECT(Rf_ScalarInteger(state.vector_type));
  SEXP call = PROTECT(Rf_lang4(VECTOR_ELT(state.holder, finish_slot), result, type, R_NilValue));
  SEXP geometry = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(3);
  return geometry;
}

// The result and the buffers go as soon as the run ends, error or not.
void writer_deinitialize(void* handler_data) {
  writer_state& state = state_of(handler_data);
  SET_VECTOR_ELT(state.holder, result_slot, R_NilValue);
  SET_VECTOR_ELT(state.holder, points_slot, R_NilValue);
  SET_VECTOR_ELT(state.holder, bytes_slot, R_NilValue);
  state.points.bytes = state.text.bytes = nullptr;
  state.points.capacity = state.text.capacity = 0;
}

}  // namespace

// The state lives in a raw vector beside the buffers, in the list the
// handler's external pointer protects, so the handler owns no memory of its
// own and its finalizer has nothing to free.
extern "C" SEXP compressed_geometry_writer_(SEXP scale, SEXP value_scale, SEXP finish) {
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, writer_slot_count));
  SET_VECTOR_ELT(holder, finish_slot, finish);
  SEXP state_bytes = Rf_allocVector(RAWSXP, sizeof(writer_state));
  SET_VECTOR_ELT(holder, state_slot, state_bytes);

  writer_state* state = reinterpret_cast<writer_state*>(RAW(state_bytes));
  *state = writer_state{};
  state->holder = holder;
  state->points = scratch{holder, points_slot, nullptr, 0};
  state->text = scratch{holder, bytes_slot, nullptr, 0};
  state->scale = REAL(scale)[0];
  state->z_scale = REAL(value_scale)[0];
  state->m_scale = REAL(value_scale)[1];
  state->feature = -1;

  wk_handler_t* handler = wk_handler_create();
  handler->handler_data = state;
  handler->vector_start = &writer_vector_start;
  handler->feature_start = &writer_feature_start;
  handler->null_feature = &writer_null_feature;
  handler->geometry_start = &writer_geometry_start;
  handler->ring_start = &writer_ring_start;
  handler->coord = &writer_coord;
  handler->geometry_end = &writer_geometry_end;
  handler->feature_end = &writer_feature_end;
  handler->vector_end = &writer_vector_end;
  handler->deinitialize = &writer_deinitialize;

  SEXP xptr = wk_handler_create_xptr(handler, R_NilValue, holder);
  UNPROTECT(1);
  return xptr;
}
