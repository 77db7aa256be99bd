// R boundary: features as wk's handler events give them, held for the
// write walk (r_write_walk.h) without passing through any other geometry
// object: every point's values one after another, and the runs, parts and
// features they make. The handler that collects them is in
// r_wk_collector.cpp; the walk reads them through collected_source.
//
// The collection is a named R list (collected_slot, collected_field_names)
// of raw vectors, so that an error leaves it to R's collector; each side
// reads it by name (r_named_list.h).

#ifndef WENDLEPATH_R_WK_COLLECTOR_H
#define WENDLEPATH_R_WK_COLLECTOR_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "r_named_list.h"
#include "r_write_walk.h"

namespace wendlepath_r {

enum collected_slot {
  collected_features_slot,  // collected_feature, one per feature
  collected_parts_slot,     // collected_part
  collected_runs_slot,      // collected_run
  collected_values_slot,    // doubles, the dimensions of its feature per point
  collected_counts_slot,    // REALSXP: features, parts, runs, values
  collected_declared_slot,  // INTSXP: the vector's own geometry code, 0 when it has none
  collected_slot_count
};

inline const char* const collected_field_names[collected_slot_count] = {
    "features", "parts", "runs", "values", "counts", "declared"};

// The fields of a collection, by name, in collected_slot's order.
inline void collected_fields(SEXP collection, SEXP* fields) {
  named_fields(collection, collected_field_names, collected_slot_count, fields,
               "The collection of features");
}

// The geometry code a collection's vector declared, 0 when none.
inline std::uint32_t collected_declared(SEXP collection) {
  SEXP fields[collected_slot_count];
  collected_fields(collection, fields);
  return static_cast<std::uint32_t>(INTEGER(fields[collected_declared_slot])[0]);
}

// What a feature's points cannot be: a point of a part that lacks a
// dimension its feature has, or has one its feature lacks.
enum collected_problem { collected_fine, collected_lacks, collected_extra };

struct collected_feature {
  std::int32_t kind;  // sfg_kind
  std::int32_t flags;
  std::int32_t problem;            // collected_problem
  std::int32_t problem_dimension;  // 2 for z, 3 for m
  R_xlen_t first_part;
  R_xlen_t part_count;
};

struct collected_part {
  R_xlen_t first_run;
  R_xlen_t run_count;
};

struct collected_run {
  R_xlen_t first_value;
  R_xlen_t rows;
};

// Whether `geometry` is a collection rather than an sf geometry list.
inline bool is_collection(SEXP geometry) {
  return TYPEOF(geometry) == VECSXP && XLENGTH(geometry) == collected_slot_count &&
         Rf_inherits(geometry, "wendlepath_collected");
}

// A collection as a source of the write walk.
struct collected_source {
  const collected_feature* features;
  const collected_part* parts;
  const collected_run* runs;
  const double* values;
  R_xlen_t features_held;
  R_xlen_t first_feature;            // the index of the first held
  const collected_feature* feature;  // the one opened

  static collected_source of(SEXP collection) {
    SEXP fields[collected_slot_count];
    collected_fields(collection, fields);
    collected_source source{};
    source.features =
        reinterpret_cast<const collected_feature*>(RAW(fields[collected_features_slot]));
    source.parts = reinterpret_cast<const collected_part*>(RAW(fields[collected_parts_slot]));
    source.runs = reinterpret_cast<const collected_run*>(RAW(fields[collected_runs_slot]));
    source.values = reinterpret_cast<const double*>(RAW(fields[collected_values_slot]));
    source.features_held = static_cast<R_xlen_t>(REAL(fields[collected_counts_slot])[0]);
    return source;
  }

  R_xlen_t feature_count() const { return features_held; }

  sfg_kind open(write_walk& walk) {
    feature = features + (walk.feature - first_feature);
    const sfg_kind kind = static_cast<sfg_kind>(feature->kind);
    if (kind == sfg_null || kind == sfg_collection || kind == sfg_unknown) return kind;
    set_walk_flags(walk, feature->flags);
    if (feature->problem != collected_fine) {
      static const char* const names[] = {"x", "y", "z", "m"};
      const char* dimension = names[feature->problem_dimension];
      const char* type = wendlepath::geometry_types[kind].name;
      char message[message_size];
      if (feature->problem == collected_lacks) {
        std::snprintf(message, sizeof message, "has a point without the %s value that its %s has",
                      dimension, type);
      } else {
        std::snprintf(message, sizeof message,
                      "has a point with a %s value that its %s does not have; write the %s "
                      "with that dimension",
                      dimension, type, type);
      }
      walk.refuse(message);
    }
    return kind;
  }

  sfg_kind kind_of(R_xlen_t at) const { return static_cast<sfg_kind>(features[at].kind); }

  R_xlen_t part_count() const { return feature->part_count; }

  R_xlen_t ring_count(const write_walk&, R_xlen_t part) const {
    return parts[feature->first_part + part].run_count;
  }

  geometry_columns string(const write_walk& walk, R_xlen_t part, R_xlen_t ring) const {
    const collected_run& run = runs[parts[feature->first_part + part].first_run + ring];
    return walk_columns(walk, values + run.first_value, static_cast<std::size_t>(run.rows),
                        static_cast<std::size_t>(walk.dims));
  }

  // The strings the walk writes the feature as when it does not refuse it.
  R_xlen_t string_count(R_xlen_t at) const {
    const collected_feature& item = features[at];
    R_xlen_t count = 0;
    if (item.kind == sfg_polygon || item.kind == sfg_multipolygon ||
        item.kind == sfg_multilinestring) {
      for (R_xlen_t part = 0; part < item.part_count; ++part) {
        count += parts[item.first_part + part].run_count;
      }
    }
    return count > 1 ? count : 1;
  }
};

static_assert(std::is_trivially_destructible<collected_source>::value,
              "state must be safe to abandon when R raises an error");

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_WK_COLLECTOR_H
