// R boundary: the one walk over a feature's strings that every reader of
// features shares. For each feature it plans and checks the strings, finds
// the parts and rings they make from the feature's ids, refuses a feature
// that does not make one (with the same message for every reader), and
// hands what remains to an emitter, which only emits: wk handler calls, sf
// objects, or anything new.
//
// An emitter supplies:
//
//   // True when the emitter checks a polygon of one string (its ring) once
//   // it is decoded (check_decoded_ring, then accept_feature_problem and,
//   // when that refuses, refuse_feature): quicker than reading its first
//   // points from the text first.
//   static constexpr bool checks_decoded_rings;
//   int null_feature();                     // a null feature
//   int refused(const char* problem);       // a refused feature, when not made null
//   int single(const wendlepath::geometry_plan& plan, bool logged);  // one string
//   int parts(const feature_layout& layout);  // several strings, checked
//
// Each returns walk_continue, or a code the walker hands back at once (a
// wk handler's abort codes). Every call may raise an R error: the walker
// keeps only trivially destructible objects alive.

#ifndef WENDLEPATH_FEATURE_WALKER_H
#define WENDLEPATH_FEATURE_WALKER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "compressed_geometry.h"
#include "feature_ids.h"
#include "geometry_checks.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"

namespace wendlepath_r {

constexpr int walk_continue = 0;  // as wk's WK_CONTINUE

// The state of one read over a source's features.
struct feature_walk {
  reading_options options;
  wendlepath::feature_kind kind;  // what each string is checked as
  string_reading reading;         // its `feature` the one being read
  R_xlen_t current;  // feature being read, -1 outside one and while checking for an interrupt
  problem_log log;
  work_meter meter;

  void start(const reading_options& how) {
    options = how;
    kind = string_kind(how.vector_type);
    reading.strict = how.strict;
    reading.check = how.check;
    reading.log = &log;
    reading.feature = 0;
    current = -1;
    log.clear();
    meter = work_meter{};
  }
  // Checks for an interrupt when enough work was done since the last time
  // (once for each share of work, see work_meter); may not return. An
  // error raised meanwhile belongs to no feature.
  void check_interrupt() {
    if (!meter.due()) return;
    const R_xlen_t reading_feature = current;
    current = -1;
    meter.check();
    current = reading_feature;
  }
};

static_assert(std::is_trivially_destructible<feature_walk>::value &&
                  std::is_trivially_destructible<wendlepath::geometry_plan>::value,
              "the walk must be safe to abandon when R raises an error");

inline bool starts_part(const feature_ids& ids, std::uint32_t vector_type, R_xlen_t string) {
  return wendlepath::starts_part(ids, vector_type, static_cast<std::size_t>(string));
}

// A feature of several strings, every one checked: its type, parts and
// plan flags, and the way to its strings.
struct feature_layout {
  std::uint32_t type;  // geometry_code of the feature
  std::uint32_t parts;
  int flags;  // plan flags, the same for every string
  R_xlen_t feature;
  R_xlen_t strings;
  feature_ids ids;
  std::uint32_t vector_type;
  const feature_source* source;

  // The string after the rings of the polygon that starts at `first`.
  R_xlen_t polygon_end(R_xlen_t first) const {
    R_xlen_t next = first + 1;
    while (next < strings && !starts_part(ids, vector_type, next)) ++next;
    return next;
  }
  // The plan of a string, checked already.
  void plan(R_xlen_t string, wendlepath::geometry_plan& plan) const {
    const string_text text = source->text(feature, string);
    wendlepath::plan_geometry(text.first, text.last, plan);
  }
};

static_assert(std::is_trivially_destructible<feature_layout>::value,
              "a layout must be safe to abandon when R raises an error");

// Where the ids of a feature of `strings` strings, of a vector of
// `vector_type`, break the rules, the message; nullptr where they keep
// them. May allocate: scratch for part ids that come in no order.
inline const char* id_problem(const feature_ids& ids, R_xlen_t strings, std::uint32_t vector_type) {
  const std::size_t count = static_cast<std::size_t>(strings);
  const std::size_t room = wendlepath::id_scratch_size(ids, count);
  // Unprotected: nothing allocates while the check uses it.
  int* scratch = room == 0 ? nullptr : INTEGER(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(room)));
  const wendlepath::id_problem problem =
      wendlepath::check_feature_ids(ids, count, vector_type, scratch);
  return problem == wendlepath::id_problem::none ? nullptr
                                                 : wendlepath::id_problem_message(problem);
}

// A feature refused: a null feature, logged, when the reading makes
// refused features null, else the emitter's refusal.
template <class Emitter>
int refuse_feature(feature_walk& walk, Emitter& emitter, const char* problem) {
  if (!walk.options.make_null) return emitter.refused(problem);
  char* logged = walk.log.add(made_null, walk.reading.feature);
  // Bounded by the message: most are short literals, not a full buffer.
  if (logged != nullptr) std::snprintf(logged, message_size, "%s", problem);
  return emitter.null_feature();
}

// A feature of several strings: every string is planned and checked before
// the feature is emitted, so that a refused string refuses the whole feature.
template <class Source, class Emitter>
int walk_parts(feature_walk& walk, const Source& source, Emitter& emitter, R_xlen_t feature,
               R_xlen_t strings, const feature_ids& ids) {
  char problem[message_size];
  feature_layout layout{0, 0, -1, feature, strings, ids, walk.options.vector_type, &source};
  for (R_xlen_t string = 0; string < strings; ++string) {
    const string_text text = source.text(feature, string);
    if (text.is_na) return refuse_feature(walk, emitter, "has a part or ring that is NA");
    wendlepath::geometry_plan plan;
    walk.meter.add(static_cast<std::size_t>(text.last - text.first), 0);
    if (!plan_string(walk.reading, walk.kind, text.first, text.last, plan, problem)) {
      return refuse_feature(walk, emitter, problem);
    }
    if (plan.is_null)
      return refuse_feature(walk, emitter, "has a part or ring with no coordinates");
    if (layout.flags >= 0 && plan.flags != layout.flags) {
      return refuse_feature(walk, emitter, "has parts or rings of different dimensions");
    }
    layout.flags = plan.flags;
    if (starts_part(ids, layout.vector_type, string)) ++layout.parts;
    walk.check_interrupt();
  }
  layout.type = feature_type(layout.vector_type, layout.parts);
  if (layout.type == code_point || layout.type == code_multipoint) {
    return refuse_feature(walk, emitter,
                          "has several strings; a point or multipoint is one string");
  }
  return emitter.parts(layout);
}

// Reads feature `feature` (0-based) of `source` into `emitter`. `Source` is
// feature_source, or one of its final classes, whose calls are then direct.
template <class Source, class Emitter>
int walk_feature(feature_walk& walk, const Source& source, Emitter& emitter, R_xlen_t feature) {
  walk.reading.feature = feature;
  walk.current = feature;
  char problem[message_size];
  const R_xlen_t strings = source.strings(feature, problem);
  if (strings < 0) return refuse_feature(walk, emitter, problem);
  if (strings == 0) return emitter.null_feature();
  const feature_ids ids = source.ids(feature);
  // Ids that make no parts are an error in either reading, as where the
  // ids are given (compressed_features(), the JSON reader): they are not
  // a string that can be made null.
  const char* id_message = id_problem(ids, strings, walk.options.vector_type);
  if (id_message != nullptr) return emitter.refused(id_message);
  if (strings > 1) return walk_parts(walk, source, emitter, feature, strings, ids);

  // NA is a null feature in either reading.
  const string_text text = source.text(feature, 0);
  if (text.is_na) return emitter.null_feature();
  walk.meter.add(static_cast<std::size_t>(text.last - text.first), 0);
  wendlepath::geometry_plan plan;
  bool logged = false;
  const bool planned =
      Emitter::checks_decoded_rings && walk.kind == wendlepath::feature_kind::polygon
          ? plan_text(walk.reading, text.first, text.last, plan, problem, logged)
          : plan_string(walk.reading, walk.kind, text.first, text.last, plan, problem);
  if (!planned) return refuse_feature(walk, emitter, problem);
  if (plan.is_null) return emitter.null_feature();
  return emitter.single(plan, logged);
}

}  // namespace wendlepath_r

#endif  // WENDLEPATH_FEATURE_WALKER_H
