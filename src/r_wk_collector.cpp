// R boundary: the wk handler that collects features for the write walk
// (r_wk_collector.h) from wk's handler events, so that the features
// writers read anything wk reads with the walk's own rules and no other
// geometry object between: an empty point of a multipoint stays a point
// (of NaN values, as sf holds it) for the walk to refuse, a null stays
// null, an empty geometry collection is a null feature.
//
// A collector that writes or measures (the writer of compressed geometry
// vectors) holds one feature at a time and walks it as it ends.
//
// Every callback of a wk handler may be left by an R error, so nothing here
// has a non-trivial destructor and all memory is R's (r_writing.h).

#define R_NO_REMAP
#include "r_wk_collector.h"

#include <R.h>
#include <Rinternals.h>

#include <cstring>
#include <type_traits>

#include "r_writing.h"
#include "wk-v1.h"

namespace {

using namespace wendlepath_r;

enum collector_slot {
  state_slot = collected_slot_count,
  fallback_slot,  // the restoring writer's fallback handler
  settings_slot,  // what the collector is for (feature_collector_())
  text_slot,      // the strings of a writing collector
  offsets_slot,
  na_slot,
  jump_token_slot,  // held jumps of the interrupt checks inside one text
  collector_slot_count
};

// The settings of a writing or measuring collector, by name.
enum setting_field { setting_mode, setting_scales, setting_names_field, setting_count };
const char* const setting_names[setting_count] = {"mode", "scales", "names"};

// What a collector does with the features: hold them all (for the writers
// of features, and for a restoring writer), write each as it ends through
// the walk (the writer of compressed geometry vectors), or only measure
// their values.
enum collector_mode { mode_collect, mode_write, mode_measure };

struct collector_state {
  SEXP holder;
  scratch features;
  scratch parts;
  scratch runs;
  scratch values;
  R_xlen_t feature_count;
  R_xlen_t part_count;
  R_xlen_t run_count;
  R_xlen_t value_count;
  int depth;
  bool skipping;           // the rest of the feature is not held
  R_xlen_t rows_at_point;  // of the multipoint's run, when its point started
  int dims;                // of the feature
  int source[4];           // where each value held is in wk's coordinate
  std::uint32_t declared;  // the vector's own geometry code
  work_meter work;
  wk_handler_t* fallback;  // nullptr unless restoring
  bool fallback_skips_feature;
  int mode;                // collector_mode
  R_xlen_t features_done;  // of a writing or measuring collector, whose
                           // buffers hold only the current feature
  write_walk walk;         // of a writing or measuring collector
  measure_sink measured;   // of a measuring collector
  interrupt_poll interrupts;
  string_writer text;
};

static_assert(std::is_trivially_destructible<collector_state>::value,
              "the collector must be safe to abandon when R raises an error");

collector_state& state_of(void* handler_data) {
  return *static_cast<collector_state*>(handler_data);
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

template <class T>
T* grown(scratch& buffer, R_xlen_t count) {
  const std::size_t used = sizeof(T) * static_cast<std::size_t>(count);
  return reinterpret_cast<T*>(reserve(buffer, used + sizeof(T), used));
}

collected_feature& current_feature(collector_state& state) {
  return reinterpret_cast<collected_feature*>(state.features.bytes)[state.feature_count - 1];
}

void add_part(collector_state& state) {
  collected_part* parts = grown<collected_part>(state.parts, state.part_count);
  parts[state.part_count++] = collected_part{state.run_count, 0};
  ++current_feature(state).part_count;
}

void add_run(collector_state& state) {
  collected_run* runs = grown<collected_run>(state.runs, state.run_count);
  runs[state.run_count++] = collected_run{state.value_count, 0};
  ++reinterpret_cast<collected_part*>(state.parts.bytes)[state.part_count - 1].run_count;
}

// One point of the feature's dimensions into the current run.
void add_point(collector_state& state, const double* coord) {
  double point[4];
  for (int i = 0; i < state.dims; ++i) point[i] = coord == nullptr ? R_NaN : coord[state.source[i]];
  ++reinterpret_cast<collected_run*>(state.runs.bytes)[state.run_count - 1].rows;
  const std::size_t used = sizeof(double) * static_cast<std::size_t>(state.value_count);
  double* values =
      reinterpret_cast<double*>(reserve(state.values, used + sizeof(double) * 4, used)) +
      state.value_count;
  std::memcpy(values, point, sizeof(double) * static_cast<std::size_t>(state.dims));
  state.value_count += state.dims;
}

int flags_of(const wk_meta_t* meta) {
  return ((meta->flags & WK_FLAG_HAS_Z) ? 1 : 0) | ((meta->flags & WK_FLAG_HAS_M) ? 2 : 0);
}

// Where the feature's values are in the coordinates of a part with
// `meta`'s flags; a dimension the part lacks, or has beyond the feature's,
// is the feature's problem, which the walk raises naming it.
void set_sources(collector_state& state, const wk_meta_t* meta) {
  collected_feature& feature = current_feature(state);
  const int flags = flags_of(meta);
  const int z = (flags & 1) ? 2 : -1;
  const int m = (flags & 2) ? ((flags & 1) ? 3 : 2) : -1;
  int held = 2;
  if (feature.flags & 1) state.source[held++] = z;
  if (feature.flags & 2) state.source[held++] = m;
  int problem = collected_fine;
  int dimension = 0;
  if ((feature.flags & 1) && z < 0) {
    problem = collected_lacks;
    dimension = 2;
  } else if ((feature.flags & 2) && m < 0) {
    problem = collected_lacks;
    dimension = 3;
  } else if ((flags & 1) && !(feature.flags & 1)) {
    problem = collected_extra;
    dimension = 2;
  } else if ((flags & 2) && !(feature.flags & 2)) {
    problem = collected_extra;
    dimension = 3;
  }
  if (problem != collected_fine) {
    feature.problem = problem;
    feature.problem_dimension = dimension;
    state.skipping = true;
  }
}

int collector_vector_start(const wk_vector_meta_t* meta, void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(vector_start(meta, state.fallback->handler_data));
  state.declared = meta->geometry_type <= wendlepath::last_geometry_code ? meta->geometry_type : 0;
  const R_xlen_t expected = meta->size == WK_VECTOR_SIZE_UNKNOWN ? 1024 : meta->size;
  if (state.mode == mode_collect) {
    reserve(state.features, sizeof(collected_feature) * static_cast<std::size_t>(expected + 1), 0);
  }
  if (state.mode == mode_write) {
    state.text = start_strings(state.holder, text_slot, offsets_slot, na_slot, expected);
  }
  return WK_CONTINUE;
}

int collector_feature_start(const wk_vector_meta_t* meta, R_xlen_t feature_id, void* handler_data) {
  collector_state& state = state_of(handler_data);
  state.fallback_skips_feature = false;
  PASS_ON(feature_start(meta, feature_id, state.fallback->handler_data));
  state.work.add(1, 0);  // the feature itself, so that empty features count
  state.work.check();
  collected_feature* features = grown<collected_feature>(state.features, state.feature_count);
  features[state.feature_count++] =
      collected_feature{sfg_null, 0, collected_fine, 0, state.part_count, 0};
  state.depth = 0;
  state.skipping = false;
  return WK_CONTINUE;
}

int collector_null_feature(void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(null_feature(state.fallback->handler_data));
  state.skipping = true;
  return WK_CONTINUE;
}

int collector_geometry_start(const wk_meta_t* meta, uint32_t part_id, void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(geometry_start(meta, part_id, state.fallback->handler_data));
  const int depth = state.depth++;
  if (state.skipping) return WK_CONTINUE;
  collected_feature& feature = current_feature(state);
  if (depth == 0) {
    const std::uint32_t type = meta->geometry_type;
    if (type == wendlepath::code_geometry_collection) {
      // Null while it has no member, except to a restoring writer, which
      // keeps every geometry as it was given: the fallback's.
      if (state.fallback != nullptr) {
        feature.kind = sfg_collection;
        state.skipping = true;
      }
      return WK_CONTINUE;
    }
    if (type < wendlepath::code_point || type > wendlepath::code_multipolygon) {
      feature.kind = sfg_unknown;
      state.skipping = true;
      return WK_CONTINUE;
    }
    feature.kind = static_cast<int>(type);
    feature.flags = flags_of(meta);
    state.dims = 2 + (feature.flags & 1) + ((feature.flags >> 1) & 1);
    state.source[0] = 0;
    state.source[1] = 1;
    set_sources(state, meta);
    if (type != wendlepath::code_multilinestring && type != wendlepath::code_multipolygon) {
      add_part(state);
      if (type != wendlepath::code_polygon) add_run(state);
    }
    return WK_CONTINUE;
  }
  if (feature.kind == sfg_null) {  // a member of a geometry collection
    feature.kind = sfg_collection;
    state.skipping = true;
    return WK_CONTINUE;
  }
  set_sources(state, meta);
  if (state.skipping) return WK_CONTINUE;
  if (feature.kind == sfg_multipoint) {
    state.rows_at_point =
        reinterpret_cast<collected_run*>(state.runs.bytes)[state.run_count - 1].rows;
  } else {
    add_part(state);
    if (feature.kind == sfg_multilinestring) add_run(state);
  }
  return WK_CONTINUE;
}

int collector_ring_start(const wk_meta_t* meta, uint32_t size, uint32_t ring_id,
                         void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(ring_start(meta, size, ring_id, state.fallback->handler_data));
  if (!state.skipping) add_run(state);
  return WK_CONTINUE;
}

int collector_coord(const wk_meta_t* meta, const double* coord, uint32_t coord_id,
                    void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(coord(meta, coord, coord_id, state.fallback->handler_data));
  // A point at a time, so that one huge feature can be interrupted too.
  state.work.add(0, 1);
  state.work.check();
  if (!state.skipping) add_point(state, coord);
  return WK_CONTINUE;
}

int collector_ring_end(const wk_meta_t* meta, uint32_t size, uint32_t ring_id, void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(ring_end(meta, size, ring_id, state.fallback->handler_data));
  return WK_CONTINUE;
}

int collector_geometry_end(const wk_meta_t* meta, uint32_t part_id, void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(geometry_end(meta, part_id, state.fallback->handler_data));
  --state.depth;
  // An empty point of a multipoint: a point of NaN values, as sf holds it.
  if (!state.skipping && state.depth == 1 && current_feature(state).kind == sfg_multipoint &&
      reinterpret_cast<collected_run*>(state.runs.bytes)[state.run_count - 1].rows ==
          state.rows_at_point) {
    add_point(state, nullptr);
  }
  return WK_CONTINUE;
}

// The collection of the buffers as they are.
collected_source held_source(const collector_state& state) {
  collected_source source{};
  source.features = reinterpret_cast<const collected_feature*>(state.features.bytes);
  source.parts = reinterpret_cast<const collected_part*>(state.parts.bytes);
  source.runs = reinterpret_cast<const collected_run*>(state.runs.bytes);
  source.values = reinterpret_cast<const double*>(state.values.bytes);
  source.features_held = state.feature_count;
  source.first_feature = state.features_done;
  return source;
}

int collector_feature_end(const wk_vector_meta_t* meta, R_xlen_t feature_id, void* handler_data) {
  collector_state& state = state_of(handler_data);
  PASS_ON(feature_end(meta, feature_id, state.fallback->handler_data));
  if (state.mode == mode_collect) return WK_CONTINUE;
  // The feature is written or measured as soon as it ends, and its buffers
  // reused.
  collected_source source = held_source(state);
  state.walk.feature = state.features_done;
  if (state.mode == mode_write) {
    one_string_sink sink{&state.text};
    walk_feature(state.walk, source, sink);
  } else {
    walk_feature(state.walk, source, state.measured);
  }
  ++state.features_done;
  state.feature_count = state.part_count = state.run_count = state.value_count = 0;
  return WK_CONTINUE;
}

SEXP collector_vector_end(const wk_vector_meta_t* meta, void* handler_data) {
  collector_state& state = state_of(handler_data);
  SEXP holder = state.holder;
  if (state.mode == mode_measure) return measure_result(state.measured);
  if (state.mode == mode_write) {
    if (VECTOR_ELT(holder, offsets_slot) == R_NilValue) {  // no vector_start
      state.text = start_strings(holder, text_slot, offsets_slot, na_slot, 0);
    }
    SEXP strings = PROTECT(finish_strings(state.text));
    label_geometry_vector(strings, static_cast<std::uint32_t>(state.walk.vector_type),
                          state.declared);
    UNPROTECT(1);
    return strings;
  }
  SEXP fallback = R_NilValue;
  if (state.fallback != nullptr) {
    fallback = state.fallback->vector_end(meta, state.fallback->handler_data);
  }
  PROTECT(fallback);
  SEXP result = PROTECT(make_named_list(collected_field_names, collected_slot_count));
  // Every buffer exists, even of nothing.
  grown<collected_feature>(state.features, state.feature_count);
  grown<collected_part>(state.parts, state.part_count);
  grown<collected_run>(state.runs, state.run_count);
  reserve(state.values, sizeof(double), 0);
  for (int slot = collected_features_slot; slot <= collected_values_slot; ++slot) {
    SET_VECTOR_ELT(result, slot, VECTOR_ELT(holder, slot));
  }
  static const char* const count_names[] = {"features", "parts", "runs", "values"};
  SEXP counts = Rf_allocVector(REALSXP, 4);
  SET_VECTOR_ELT(result, collected_counts_slot, counts);
  SEXP counts_named = Rf_allocVector(STRSXP, 4);
  Rf_setAttrib(counts, R_NamesSymbol, counts_named);
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(counts_named, i, Rf_mkChar(count_names[i]));
  REAL(counts)[0] = static_cast<double>(state.feature_count);
  REAL(counts)[1] = static_cast<double>(state.part_count);
  REAL(counts)[2] = static_cast<double>(state.run_count);
  REAL(counts)[3] = static_cast<double>(state.value_count);
  SET_VECTOR_ELT(result, collected_declared_slot,
                 Rf_ScalarInteger(static_cast<int>(state.declared)));
  Rf_setAttrib(result, R_ClassSymbol, Rf_mkString("wendlepath_collected"));
  if (state.fallback != nullptr) {
    // The strings where every feature is written exactly, else the
    // fallback's result.
    SEXP args = PROTECT(Rf_list3(result, fallback, VECTOR_ELT(holder, settings_slot)));
    result = package_function_call("restore_written", args);
    UNPROTECT(3);
    return result;
  }
  UNPROTECT(2);
  return result;
}

void collector_initialize(int* dirty, void* handler_data) {
  collector_state& state = state_of(handler_data);
  *dirty = 1;
  if (state.fallback != nullptr) {
    state.fallback->initialize(&state.fallback->dirty, state.fallback->handler_data);
  }
}

int collector_error(const char* message, void* handler_data) {
  collector_state& state = state_of(handler_data);
  if (state.fallback != nullptr) state.fallback->error(message, state.fallback->handler_data);
  Rf_error("%s", message);
}

// The buffers go as soon as the run ends, error or not.
void collector_deinitialize(void* handler_data) {
  collector_state& state = state_of(handler_data);
  if (state.fallback != nullptr) state.fallback->deinitialize(state.fallback->handler_data);
  for (int slot = collected_features_slot; slot <= collected_values_slot; ++slot) {
    SET_VECTOR_ELT(state.holder, slot, R_NilValue);
  }
  for (int slot = text_slot; slot <= na_slot; ++slot)
    SET_VECTOR_ELT(state.holder, slot, R_NilValue);
  state.text.bytes.bytes = nullptr;
  state.text.bytes.capacity = 0;
  state.features = scratch{state.holder, collected_features_slot, nullptr, 0};
  state.parts = scratch{state.holder, collected_parts_slot, nullptr, 0};
  state.runs = scratch{state.holder, collected_runs_slot, nullptr, 0};
  state.values = scratch{state.holder, collected_values_slot, nullptr, 0};
  state.feature_count = state.part_count = state.run_count = state.value_count = 0;
}

#undef PASS_ON

}  // namespace

// The handler that collects features for the write walk; its result is the
// collection (r_wk_collector.h). Its state lives in a raw vector of the list
// the external pointer protects, so it owns no memory of its own.
//
// With a `fallback` (a wk handler's external pointer), it is the writer of
// wk's operations on a compressed geometry vector: every callback goes to
// the fallback too, and its result is what the R function
// restore_written(collection, the fallback's result, `settings`) returns.
// Without one, `settings` is NULL (collect), or list(mode = "write", scales
// = c(x, y, z, m), names = the features' names): the compressed geometry
// vector of one string per feature, each written through the walk as it
// ends; or list(mode = "measure", scales = NULL, names =): the measure of
// every feature through the walk (measure_result(), r_write_walk.h).
extern "C" SEXP feature_collector_(SEXP fallback, SEXP settings) {
  SEXP holder = PROTECT(Rf_allocVector(VECSXP, collector_slot_count));
  SET_VECTOR_ELT(holder, fallback_slot, fallback);
  SET_VECTOR_ELT(holder, settings_slot, settings);
  SET_VECTOR_ELT(holder, jump_token_slot, make_jump_token());
  SEXP state_bytes = Rf_allocVector(RAWSXP, sizeof(collector_state));
  SET_VECTOR_ELT(holder, state_slot, state_bytes);
  collector_state* state = reinterpret_cast<collector_state*>(RAW(state_bytes));
  *state = collector_state{};
  state->holder = holder;
  state->features = scratch{holder, collected_features_slot, nullptr, 0};
  state->parts = scratch{holder, collected_parts_slot, nullptr, 0};
  state->runs = scratch{holder, collected_runs_slot, nullptr, 0};
  state->values = scratch{holder, collected_values_slot, nullptr, 0};
  state->fallback =
      fallback == R_NilValue ? nullptr : static_cast<wk_handler_t*>(R_ExternalPtrAddr(fallback));
  state->mode = mode_collect;
  state->interrupts = interrupt_poll{VECTOR_ELT(holder, jump_token_slot)};
  state->text = string_writer{
      scratch{holder, text_slot, nullptr, 0}, offsets_slot, na_slot, nullptr, nullptr, 0, 0, 0};
  if (state->fallback == nullptr && settings != R_NilValue) {
    SEXP fields[setting_count];
    named_fields(settings, setting_names, setting_count, fields, "The collector's settings");
    const char* mode = R_CHAR(STRING_ELT(fields[setting_mode], 0));
    state->mode = std::strcmp(mode, "write") == 0 ? mode_write : mode_measure;
    state->walk =
        state->mode == mode_write
            ? start_walk(REAL(fields[setting_scales]), fields[setting_names_field],
                         &state->interrupts, &state->work)
            : start_measuring_walk(fields[setting_names_field], &state->interrupts, &state->work);
    state->walk.one_string = true;
  }

  wk_handler_t* handler = wk_handler_create();
  handler->handler_data = state;
  handler->initialize = &collector_initialize;
  handler->vector_start = &collector_vector_start;
  handler->feature_start = &collector_feature_start;
  handler->null_feature = &collector_null_feature;
  handler->geometry_start = &collector_geometry_start;
  handler->ring_start = &collector_ring_start;
  handler->coord = &collector_coord;
  handler->ring_end = &collector_ring_end;
  handler->geometry_end = &collector_geometry_end;
  handler->feature_end = &collector_feature_end;
  handler->vector_end = &collector_vector_end;
  handler->error = &collector_error;
  handler->deinitialize = &collector_deinitialize;

  SEXP xptr = wk_handler_create_xptr(handler, R_NilValue, holder);
  UNPROTECT(1);
  return xptr;
}
