// R boundary of the wk writer: the wk handler that writes each feature it is
// given as a string, the mirror of r_wk_reader.cpp. The encoding rules live
// in geometry_writer.cpp.
//
// Every callback of a wk handler may be left by an R error, so nothing here
// has a non-trivial destructor and all scratch memory is R's (r_writing.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "geometry_types.h"
#include "r_writing.h"
#include "wk-v1.h"

namespace {

using namespace wendlepath_r;  // the writers' shared names (r_writing.h)

const char* const dimension_names[] = {"x", "y", "z", "m"};

static_assert(std::is_trivially_destructible<geometry_columns>::value,
              "state must be safe to abandon when R raises an error");

}  // namespace

// The wk writer. Each feature's points are stored one after another (x, y,
// then z and m when the feature has them) as they arrive, then planned,
// written and copied into the result.
//
// A feature that cannot be written is an error naming it: the message goes
// into the writer's state, where the R layer finds it (through
// compressed_geometry_writer_problem_) to raise it with the element's name.
// A writer that restores the result of a wk operation raises nothing: it
// passes every callback on to a fallback writer (wk's WKB writer) as well,
// and returns the fallback's result when a feature cannot be written.
namespace {

enum writer_slot {
  offsets_slot,
  na_slot,
  points_slot,
  bytes_slot,
  state_slot,
  fallback_slot,
  jump_token_slot,  // held jumps of the interrupt checks inside one text
  writer_slot_count
};

using wendlepath::code_linestring;
using wendlepath::code_multipoint;
using wendlepath::code_point;
using wendlepath::code_polygon;

const char* const multipart_message =
    "is a %s; a compressed geometry string is one point, linestring, single-ring polygon or "
    "multipoint. Write multi-part features (even of one part) with as_compressed_features(), "
    "one string per part or ring";
const char* const collection_message =
    "is a geometry collection; a compressed geometry string is one point, linestring, "
    "single-ring polygon or multipoint. Write multi-part features (even of one part) with "
    "as_compressed_features(), one string per part or ring";

const char* geometry_name(std::uint32_t code) {
  return wendlepath::is_geometry_code(code) ? wendlepath::geometry_types[code].name
                                            : "geometry of unknown type";
}

struct writer_state {
  SEXP holder;
  R_xlen_t feature;  // 0-based index of the feature being written
  scratch points;    // doubles, `dims` per point
  string_writer text;
  std::size_t point_count;
  std::size_t points_at_part_start;
  double scale[5];  // by dimension, 1 to 4 for x, y, z and m
  unsigned exact;   // bit d: values of dimension d must be exact at their scale
  int depth;
  int dims;          // 2 to 4
  int flags;         // 1 for z, 2 for m
  int source[4];     // where each stored value is in wk's coordinate
  int dimension[4];  // 1 to 4 for x, y, z and m: the name of each stored value
  int feature_type;  // geometry_code of the feature
  int vector_type;   // geometry_code of the features so far, 0 before one
  int default_type;  // the type when no feature has one, 0 for unknown
  bool is_null;
  bool in_order;           // the coordinates hold the stored values first, in order
  wk_handler_t* fallback;  // nullptr unless restoring
  bool fallback_skips_feature;
  bool failed;                       // a restoring writer met a feature it cannot write
  bool measuring;                    // only the ranges of the values, for the choice of scales
  bool lines_are_rings;              // linestrings are the rings of polygons, one string each
  wendlepath::value_range range[3];  // x and y, z, m
  work_meter work;                   // points taken and text written, for interrupts
  R_xlen_t problem_feature;
  char problem[message_size];
};

static_assert(std::is_trivially_destructible<writer_state>::value,
              "the writer must be safe to abandon when R raises an error");

writer_state& state_of(void* handler_data) { return *static_cast<writer_state*>(handler_data); }

// The current feature cannot be written. A restoring writer stops writing
// text and returns; any other raises an error, after leaving the problem
// for the R layer.
int fail(writer_state& state, const char* message) {
  if (state.fallback != nullptr) {
    state.failed = true;
    return WK_CONTINUE;
  }
  state.problem_feature = state.feature;
  std::snprintf(state.problem, sizeof state.problem, "%s", message);
  Rf_error("%s in element %.0f", message, static_cast<double>(state.feature) + 1);
}

// Where the stored dimensions sit in the coordinates of a geometry with
// `meta`'s flags. A dimension that the feature has and the geometry lacks,
// or the other way round, is a problem: no value is dropped or made up.
bool set_sources(writer_state& state, const wk_meta_t* meta) {
  const bool has_z = (meta->flags & WK_FLAG_HAS_Z) != 0;
  const bool has_m = (meta->flags & WK_FLAG_HAS_M) != 0;
  const int z = has_z ? 2 : -1;
  const int m = has_m ? (has_z ? 3 : 2) : -1;
  int stored = 2;
  if (state.flags & 1) state.source[stored++] = z;
  if (state.flags & 2) state.source[stored++] = m;
  state.in_order = true;
  char message[message_size];
  for (int i = 2; i < state.dims; ++i) {
    state.in_order = state.in_order && state.source[i] == i;
    if (state.source[i] < 0) {
      std::snprintf(message, sizeof message, "has a point without the %s value that its %s has",
                    dimension_names[state.dimension[i] - 1], geometry_name(state.feature_type));
      fail(state, message);
      return false;
    }
  }
  const int extra = (has_z && !(state.flags & 1)) ? 3 : (has_m && !(state.flags & 2)) ? 4 : 0;
  if (extra != 0) {
    std::snprintf(message, sizeof message,
                  "has a point with a %s value that its %s does not have; write the %s "
                  "with that dimension",
                  dimension_names[extra - 1], geometry_name(state.feature_type),
                  geometry_name(state.feature_type));
    fail(state, message);
    return false;
  }
  return true;
}

// Every callback of a restoring writer first passes its call on, unless
// the fallback asked to skip the rest of the feature (as WKB's writer does
// after a null feature).
#define PASS_ON(call)                                                 \
  do {                                                                \
    if (state.fallback != nullptr && !state.fallback_skips_feature && \
        state.fallback->call == WK_ABORT_FEATURE) {                   \
      state.fallback_skips_feature = true;                            \
    }                                                                 \
  } while (0)

int writer_vector_start(const wk_vector_meta_t* meta, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(vector_start(meta, state.fallback->handler_data));
  // Measuring keeps no strings.
  const R_xlen_t capacity = state.measuring                        ? 0
                            : meta->size == WK_VECTOR_SIZE_UNKNOWN ? 1024
                                                                   : meta->size;
  state.text = start_strings(state.holder, bytes_slot, offsets_slot, na_slot, capacity);
  reserve(state.points, 256, 0);  // so that an empty geometry has columns to point at
  state.feature = -1;
  state.vector_type = 0;
  return WK_CONTINUE;
}

int writer_feature_start(const wk_vector_meta_t* meta, R_xlen_t feature_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  state.fallback_skips_feature = false;
  PASS_ON(feature_start(meta, feature_id, state.fallback->handler_data));
  ++state.feature;
  if (state.failed) return WK_CONTINUE;
  state.is_null = false;
  state.depth = 0;
  state.point_count = 0;
  return WK_CONTINUE;
}

int writer_null_feature(void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(null_feature(state.fallback->handler_data));
  state.is_null = true;
  return WK_CONTINUE;
}

// The dimensions of the feature's points: those of `meta`.
bool take_dimensions(writer_state& state, const wk_meta_t* meta) {
  state.flags = ((meta->flags & WK_FLAG_HAS_Z) ? 1 : 0) | ((meta->flags & WK_FLAG_HAS_M) ? 2 : 0);
  state.dims = 2;
  state.dimension[0] = 1;
  state.dimension[1] = 2;
  if (state.flags & 1) state.dimension[state.dims++] = 3;
  if (state.flags & 2) state.dimension[state.dims++] = 4;
  state.source[0] = 0;
  state.source[1] = 1;
  return set_sources(state, meta);
}

int writer_geometry_start(const wk_meta_t* meta, uint32_t part_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(geometry_start(meta, part_id, state.fallback->handler_data));
  if (state.failed) return WK_CONTINUE;
  if (state.measuring) {
    // Any geometry, each part with its own dimensions: the values are all
    // that matter here, and what cannot be written is refused on writing.
    take_dimensions(state, meta);
    return WK_CONTINUE;
  }
  if (state.depth++ > 0) {  // a point of a multipoint, or a collection's member
    if (state.feature_type == wendlepath::code_geometry_collection) {
      return fail(state, collection_message);
    }
    state.points_at_part_start = state.point_count;
    set_sources(state, meta);
    return WK_CONTINUE;
  }

  char message[message_size];
  const uint32_t type = meta->geometry_type;
  state.feature_type = static_cast<int>(type);
  // An empty geometry collection is a null feature (sf's null in a vector
  // of another type), for every writer but a restoring one, which keeps
  // every geometry as it was given. One that is not empty is refused when
  // its first member starts.
  if (type == wendlepath::code_geometry_collection && state.fallback == nullptr) {
    state.is_null = true;
    return WK_CONTINUE;
  }
  if (type < code_point || type > code_multipoint) {
    std::snprintf(message, sizeof message, multipart_message, geometry_name(type));
    return fail(state, message);
  }
  if (type == code_polygon && meta->size != WK_SIZE_UNKNOWN && meta->size > 1) {
    std::snprintf(message, sizeof message,
                  "is a polygon with %u rings; a compressed geometry string holds a single "
                  "ring. Write polygons with holes with as_compressed_features(), one string "
                  "per ring",
                  static_cast<unsigned>(meta->size));
    return fail(state, message);
  }
  int merged = static_cast<int>(type);
  if (state.vector_type != 0 && state.vector_type != merged) {
    const bool point_kinds =
        (state.vector_type == code_point || state.vector_type == code_multipoint) &&
        (merged == code_point || merged == code_multipoint);
    if (!point_kinds) {
      std::snprintf(message, sizeof message,
                    "is a %s but the features before it are %ss; the geometries of one "
                    "compressed geometry vector are all of one type (points and multipoints "
                    "give multipoints)",
                    geometry_name(type), geometry_name(static_cast<uint32_t>(state.vector_type)));
      return fail(state, message);
    }
    merged = code_multipoint;
  }
  state.vector_type = merged;

  if (!take_dimensions(state, meta)) return WK_CONTINUE;
  if (meta->size != WK_SIZE_UNKNOWN && type != code_polygon) {
    reserve(state.points, sizeof(double) * state.dims * meta->size, 0);
  }
  return WK_CONTINUE;
}

int writer_ring_start(const wk_meta_t* meta, uint32_t size, uint32_t ring_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(ring_start(meta, size, ring_id, state.fallback->handler_data));
  if (state.failed || state.measuring) return WK_CONTINUE;
  if (ring_id > 0) {
    return fail(state,
                "is a polygon with several rings; a compressed geometry string holds a single "
                "ring. Write polygons with holes with as_compressed_features(), one string per "
                "ring");
  }
  if (size != WK_SIZE_UNKNOWN) reserve(state.points, sizeof(double) * state.dims * size, 0);
  return WK_CONTINUE;
}

int writer_ring_end(const wk_meta_t* meta, uint32_t size, uint32_t ring_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(ring_end(meta, size, ring_id, state.fallback->handler_data));
  return WK_CONTINUE;
}

// Room for one more point, when the buffer is full.
void grow_points(writer_state& state) {
  const std::size_t used = sizeof(double) * state.dims * state.point_count;
  reserve(state.points, 2 * used + sizeof(double) * state.dims, used);
}

int writer_coord(const wk_meta_t* meta, const double* coord, uint32_t coord_id,
                 void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(coord(meta, coord, coord_id, state.fallback->handler_data));
  // A point at a time, so that one huge feature can be interrupted too.
  state.work.add(0, 1);
  state.work.check();
  if (state.failed) return WK_CONTINUE;
  const std::size_t dims = static_cast<std::size_t>(state.dims);
  if (state.measuring) {
    for (std::size_t i = 0; i < dims; ++i) {
      const int dimension = state.dimension[i];
      state.range[dimension <= 2 ? 0 : dimension - 2].add(coord[state.source[i]]);
    }
    return WK_CONTINUE;
  }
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

// WKB writes an empty point as one point of NaN coordinates.
bool is_empty_point(const double* point, int dims) {
  for (int i = 0; i < dims; ++i) {
    if (!ISNAN(point[i])) return false;
  }
  return true;
}

int writer_geometry_end(const wk_meta_t* meta, uint32_t part_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(geometry_end(meta, part_id, state.fallback->handler_data));
  if (state.failed || state.measuring) return WK_CONTINUE;
  if (--state.depth > 0) {  // a point of a multipoint
    const double* points = reinterpret_cast<const double*>(state.points.bytes);
    if (state.point_count == state.points_at_part_start ||
        is_empty_point(points + state.points_at_part_start * state.dims, state.dims)) {
      return fail(state,
                  "is a multipoint with an empty point, which a compressed geometry "
                  "cannot hold");
    }
  } else if (state.feature_type == code_point && state.point_count == 1 &&
             is_empty_point(reinterpret_cast<const double*>(state.points.bytes), state.dims)) {
    state.point_count = 0;
  }
  return WK_CONTINUE;
}

int writer_feature_end(const wk_vector_meta_t* meta, R_xlen_t feature_id, void* handler_data) {
  writer_state& state = state_of(handler_data);
  PASS_ON(feature_end(meta, feature_id, state.fallback->handler_data));
  if (state.failed || state.measuring) return WK_CONTINUE;
  // Features that never ended (none do, but an empty string is what they
  // were) keep the strings in step with the features.
  while (state.text.count < state.feature) add_string(state.text, 0);
  if (state.is_null) {
    add_na_string(state.text);
    return WK_CONTINUE;
  }

  const double* points = reinterpret_cast<const double*>(state.points.bytes);
  geometry_columns geometry{};
  for (int i = 0; i < state.dims; ++i) {
    geometry.column[i] = points + i;
    geometry.scale[i] = state.scale[state.dimension[i]];
  }
  geometry.stride = static_cast<std::size_t>(state.dims);
  geometry.rows = state.point_count;
  geometry.extra_columns = state.dims - 2;
  geometry.flags = state.flags;

  for (int i = 0; i < state.dims; ++i) {
    if ((state.exact >> state.dimension[i]) & 1u &&
        !wendlepath::is_exact_at_scale(geometry.column[i], geometry.stride, geometry.rows,
                                       geometry.scale[i])) {
      return fail(state, "has values that its scale cannot hold exactly");
    }
  }

  // The points are already held, in as many bytes as their longest text.
  char* bytes =
      string_room(state.text, wendlepath::max_encoded_length(geometry) + wendlepath::write_slack);
  char* end = nullptr;
  value_position bad{};
  // The points were taken with checks; their text is written with them too.
  interrupt_poll interrupts{VECTOR_ELT(state.holder, jump_token_slot)};
  const wendlepath::write_poll poll = interrupts.poll();
  const encode_status status = wendlepath::write_encoding(geometry, bytes, end, bad, &poll);
  if (status == encode_status::stopped) resume_jump(interrupts.token);
  if (status != encode_status::ok) {
    const double value = geometry.column[bad.column][bad.row * geometry.stride];
    const wendlepath::value_problem problem{status,
                                            bad.row,
                                            bad.column,
                                            dimension_names[state.dimension[bad.column] - 1],
                                            value,
                                            geometry.scale[bad.column],
                                            R_IsNA(value) != 0};
    char message[message_size];
    wendlepath::describe_value_problem(problem, message, sizeof message);
    return fail(state, message);
  }
  // Text that the reader would report is not written.
  const bool ring = state.feature_type == code_polygon ||
                    (state.feature_type == code_linestring && state.lines_are_rings);
  const wendlepath::shape_rule rule = ring ? wendlepath::shape_rule::ring
                                      : state.feature_type == code_linestring
                                          ? wendlepath::shape_rule::line
                                          : wendlepath::shape_rule::none;
  const wendlepath::shape_status shape = wendlepath::check_rounded_shape(geometry, rule);
  if (shape != wendlepath::shape_status::ok) {
    char message[message_size];
    wendlepath::describe_shape_problem(shape, rule, geometry, message, sizeof message);
    return fail(state, message);
  }
  const auto length = static_cast<std::size_t>(end - bytes);
  if (length > static_cast<std::size_t>(INT_MAX)) {
    return fail(state, "its text would be longer than an R string can hold (2^31 - 1 bytes)");
  }
  add_string(state.text, length);
  state.work.add(length, 0);
  state.work.check();
  return WK_CONTINUE;
}

// The strings as a compressed_geometry vector of the features' type; the R
// layer sets the crs and the names.
SEXP writer_vector_end(const wk_vector_meta_t* meta, void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (state.fallback != nullptr) {
    SEXP fallback = state.fallback->vector_end(meta, state.fallback->handler_data);
    if (state.failed) return fallback;
  }
  if (state.measuring) {
    SEXP scales = PROTECT(Rf_allocVector(REALSXP, 3));
    for (int i = 0; i < 3; ++i) {
      const double scale = wendlepath::largest_fitting_scale(state.range[i]);
      REAL(scales)[i] = scale > 0 ? scale : NA_REAL;
    }
    UNPROTECT(1);
    return scales;
  }
  if (VECTOR_ELT(state.holder, offsets_slot) == R_NilValue) {  // no vector_start
    state.text = start_strings(state.holder, bytes_slot, offsets_slot, na_slot, 0);
  }
  while (state.text.count < state.feature + 1) add_string(state.text, 0);
  SEXP result = PROTECT(finish_strings(state.text));
  const int type = state.vector_type != 0 ? state.vector_type : state.default_type;
  SEXP type_name = PROTECT(type == 0 ? Rf_ScalarString(NA_STRING)
                                     : Rf_mkString(wendlepath::geometry_types[type].name));
  Rf_setAttrib(result, Rf_install("geometry_type"), type_name);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("compressed_geometry"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("wk_vctr"));
  Rf_setAttrib(result, R_ClassSymbol, classes);
  UNPROTECT(3);
  return result;
}

void writer_initialize(int* dirty, void* handler_data) {
  writer_state& state = state_of(handler_data);
  *dirty = 1;
  if (state.fallback != nullptr) {
    state.fallback->initialize(&state.fallback->dirty, state.fallback->handler_data);
  }
}

int writer_error(const char* message, void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (state.fallback != nullptr) state.fallback->error(message, state.fallback->handler_data);
  Rf_error("%s", message);
}

// The result and the buffers go as soon as the run ends, error or not.
void writer_deinitialize(void* handler_data) {
  writer_state& state = state_of(handler_data);
  if (state.fallback != nullptr) state.fallback->deinitialize(state.fallback->handler_data);
  SET_VECTOR_ELT(state.holder, offsets_slot, R_NilValue);
  SET_VECTOR_ELT(state.holder, na_slot, R_NilValue);
  SET_VECTOR_ELT(state.holder, points_slot, R_NilValue);
  SET_VECTOR_ELT(state.holder, bytes_slot, R_NilValue);
  state.points.bytes = state.text.bytes.bytes = nullptr;
  state.points.capacity = state.text.bytes.capacity = 0;
}

#undef PASS_ON

}  // namespace

// The state lives in a raw vector beside the buffers, in the list the
// handler's external pointer protects, so the handler owns no memory of its
// own and its finalizer has nothing to free. `exact` is a bitmask of the
// dimensions (bits 1 to 4: x, y, z and m) whose values must be exact at their
// scale; `fallback` is NULL or a wk handler (external pointer) to restore
// through; `default_type` the geometry code when no feature has a type.
// `lines_are_rings` TRUE holds linestrings to the rule of a polygon's ring,
// for the writer of features, which writes each ring as a linestring.
// With a `scale` of NA the writer writes nothing: it returns the scales it
// would choose for x and y, z and m (NA where none fits), as
// largest_fitting_scale() chooses them from the values it meets.
extern "C" SEXP compressed_geometry_writer_(SEXP scale, SEXP value_scale, SEXP exact, SEXP fallback,
                                            SEXP default_type, SEXP lines_are_rings) {
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, writer_slot_count));
  SEXP state_bytes = Rf_allocVector(RAWSXP, sizeof(writer_state));
  SET_VECTOR_ELT(holder, state_slot, state_bytes);
  SET_VECTOR_ELT(holder, fallback_slot, fallback);
  SET_VECTOR_ELT(holder, jump_token_slot, make_jump_token());

  writer_state* state = reinterpret_cast<writer_state*>(RAW(state_bytes));
  *state = writer_state{};
  state->holder = holder;
  state->points = scratch{holder, points_slot, nullptr, 0};
  state->text = string_writer{
      scratch{holder, bytes_slot, nullptr, 0}, offsets_slot, na_slot, nullptr, nullptr, 0, 0, 0};
  state->measuring = ISNAN(REAL(scale)[0]);
  state->lines_are_rings = Rf_asLogical(lines_are_rings) == TRUE;
  state->scale[1] = state->scale[2] = REAL(scale)[0];
  state->scale[3] = REAL(value_scale)[0];
  state->scale[4] = REAL(value_scale)[1];
  state->exact = static_cast<unsigned>(Rf_asInteger(exact));
  state->default_type = Rf_asInteger(default_type);
  state->feature = -1;
  state->problem_feature = -1;
  state->fallback =
      fallback == R_NilValue ? nullptr : static_cast<wk_handler_t*>(R_ExternalPtrAddr(fallback));

  wk_handler_t* handler = wk_handler_create();
  handler->handler_data = state;
  handler->initialize = &writer_initialize;
  handler->vector_start = &writer_vector_start;
  handler->feature_start = &writer_feature_start;
  handler->null_feature = &writer_null_feature;
  handler->geometry_start = &writer_geometry_start;
  handler->ring_start = &writer_ring_start;
  handler->coord = &writer_coord;
  handler->ring_end = &writer_ring_end;
  handler->geometry_end = &writer_geometry_end;
  handler->feature_end = &writer_feature_end;
  handler->vector_end = &writer_vector_end;
  handler->error = &writer_error;
  handler->deinitialize = &writer_deinitialize;

  SEXP xptr = wk_handler_create_xptr(handler, R_NilValue, holder);
  UNPROTECT(1);
  return xptr;
}

// The problem that stopped a writer: list(index (1-based), message), or
// NULL when it met none.
extern "C" SEXP compressed_geometry_writer_problem_(SEXP writer) {
  SEXP holder = R_ExternalPtrProtected(writer);
  if (TYPEOF(holder) != VECSXP || XLENGTH(holder) != writer_slot_count) return R_NilValue;
  const writer_state& state =
      *reinterpret_cast<const writer_state*>(RAW(VECTOR_ELT(holder, state_slot)));
  if (state.problem_feature < 0) return R_NilValue;
  SEXP problem = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(problem, 0, Rf_ScalarReal(static_cast<double>(state.problem_feature) + 1));
  SET_VECTOR_ELT(problem, 1, Rf_mkString(state.problem));
  UNPROTECT(1);
  return problem;
}
