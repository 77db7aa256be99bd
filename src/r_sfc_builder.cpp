// R boundary: sf's geometry list (sfc) built straight from the strings, as
// the matrix decoder builds its list: each feature is planned and checked
// (the same code as the wk reader's), its objects allocated at their final
// size and filled by the decoder itself. The result is the object
// that wk's sfc writer gives for the same geometries, attributes included,
// with the bounding box and ranges taken while the values are in cache.
//
// Every R API call here may longjmp: only trivially destructible objects
// are alive, and nothing is allocated outside R's heap.

#include "r_sfc_builder.h"

#include <R.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "compressed_geometry.h"
#include "geometry_types.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "r_feature_walker.h"
#include "r_matrices.h"
#include "r_routines.h"

namespace {

using wendlepath::geometry_plan;
using wendlepath_r::feature_layout;

constexpr int type_count = 7;  // point to geometry collection

// sf's name of a type, point to geometry collection by type - 1.
const char* sf_type_name(int type_index) {
  return wendlepath::geometry_types[type_index + 1].sf_name;
}

// sf's ranges as wk's sfc writer takes them, comparison by comparison, so
// that NaN values give the same result in both.
inline double min_of(double a, double b) { return a < b ? a : b; }
inline double max_of(double a, double b) { return a > b ? a : b; }

struct sfc_state {
  wendlepath_r::feature_walk walk;
  SEXP sfc;
  SEXP names;
  SEXP classes;    // cache of sfg class vectors: (flags, type)
  SEXP dim_cache;  // shared dims of small matrices
  double bbox[4];
  double z_range[2];
  double m_range[2];
  int geometry_type;  // common type of the features so far, -1 before one, 0 mixed
  int all_types;      // bit t - 1 for each type t met
  int flags;          // plan flags of the non-empty features, -1 before one
  R_xlen_t n_empty;
  bool any_null;
};

static_assert(std::is_trivially_destructible<sfc_state>::value,
              "the builder's state must be safe to abandon when R raises an error");

// The class c("XY", "LINESTRING", "sfg"), one per shape.
SEXP sfg_class(sfc_state& state, int flags, std::uint32_t type) {
  const R_xlen_t slot = static_cast<R_xlen_t>(flags) * type_count + (type - 1);
  SEXP classes = VECTOR_ELT(state.classes, slot);
  if (classes == R_NilValue) {
    classes = Rf_allocVector(STRSXP, 3);
    SET_VECTOR_ELT(state.classes, slot, classes);
    SET_STRING_ELT(classes, 0, Rf_mkChar(wendlepath::dimension_names[flags]));
    SET_STRING_ELT(classes, 1, Rf_mkChar(sf_type_name(static_cast<int>(type) - 1)));
    SET_STRING_ELT(classes, 2, Rf_mkChar("sfg"));
  }
  return classes;
}

// A feature of `type` with plan flags `flags`, empty or not, as wk's sfc
// writer counts it.
void count_feature(sfc_state& state, std::uint32_t type, int flags, bool empty, R_xlen_t feature) {
  state.all_types |= 1 << (type - 1);
  if (state.geometry_type < 0) {
    state.geometry_type = static_cast<int>(type);
  } else if (state.geometry_type != static_cast<int>(type)) {
    state.geometry_type = 0;
  }
  if (empty) {
    ++state.n_empty;
    return;
  }
  if (state.flags >= 0 && state.flags != flags) {
    wendlepath_r::raise_element_error(
        feature, "Can't convert geometries with incompatible dimensions to 'sfc'", state.names);
  }
  state.flags = flags;
}

// The range of `values`, in order, into range[low] and range[high].
void take_range(double* range, const double* values, R_xlen_t rows, int low, int high) {
  double least = range[low], most = range[high];
  for (R_xlen_t row = 0; row < rows; ++row) {
    least = min_of(least, values[row]);
    most = max_of(most, values[row]);
  }
  range[low] = least;
  range[high] = most;
}

// Takes the ranges of a filled column-major matrix, point by point, in
// locals: the compiler cannot keep the state's fields in registers across
// stores through `values`.
void take_ranges(sfc_state& state, const double* values, R_xlen_t rows, int flags) {
  take_range(state.bbox, values, rows, 0, 2);
  take_range(state.bbox, values + rows, rows, 1, 3);
  const int columns = 2 + (flags & 1) + ((flags >> 1) & 1);
  if (flags & 1) take_range(state.z_range, values + 2 * rows, rows, 0, 1);
  if (flags & 2) take_range(state.m_range, values + (columns - 1) * rows, rows, 0, 1);
}

// Whether every value of a point is NaN (or NA): wk's sfc writer takes
// such a point for an empty one, left out of the ranges (and, as a
// feature, counted in n_empty).
bool is_nan_point(const double* values, R_xlen_t rows, R_xlen_t row, int columns) {
  for (int column = 0; column < columns; ++column) {
    if (!std::isnan(values[column * rows + row])) return false;
  }
  return true;
}

// take_ranges for the points of a multipoint, each NaN point left out.
void take_point_ranges(sfc_state& state, const double* values, R_xlen_t rows, int flags) {
  const int columns = 2 + (flags & 1) + ((flags >> 1) & 1);
  R_xlen_t run = 0;  // the first row of the run of points taken next
  for (R_xlen_t row = 0; row <= rows; ++row) {
    if (row < rows && !is_nan_point(values, rows, row, columns)) continue;
    for (int column = 0; column < columns && row > run; ++column) {
      const double* first = values + column * rows + run;
      double* range = column < 2                   ? state.bbox
                      : column == 2 && (flags & 1) ? state.z_range
                                                   : state.m_range;
      const int low = column < 2 ? column : 0;
      take_range(range, first, row - run, low, low + (column < 2 ? 2 : 1));
    }
    run = row + 1;
  }
}

SEXP new_matrix(sfc_state& state, R_xlen_t rows, int columns) {
  // An R string holds fewer than 2^31 bytes, so the rows always fit an int.
  return wendlepath_r::new_matrix(static_cast<int>(rows), columns, state.dim_cache);
}

// The points of a string as a matrix of `rows` rows; a ring gets its first
// point again at the end when the text does not end there in x and y.
SEXP read_matrix(sfc_state& state, const geometry_plan& plan, bool ring, R_xlen_t& rows) {
  const int columns = 2 + plan.extra_columns;
  const R_xlen_t points = static_cast<R_xlen_t>(plan.points);
  SEXP matrix = PROTECT(new_matrix(state, points, columns));
  double* values = REAL(matrix);
  // The plan's text stays valid: it belongs to the protected argument. A
  // huge string is checked for an interrupt inside too.
  wendlepath_r::feature_walk& walk = state.walk;
  wendlepath_r::decode_in_runs(plan, values, [&walk](std::size_t read) {
    walk.meter.add(0, read);
    walk.check_interrupt();
  });
  // Closure is known only once the points are read. Rings are read as
  // closed, as writers write them; an open one is copied into a matrix one
  // row longer.
  rows = points;
  if (ring && points > 0 &&
      !wendlepath_r::closes_ring(static_cast<std::size_t>(points), values[0], values[points],
                                 values[points - 1], values[2 * points - 1])) {
    rows = points + 1;
    SEXP longer = new_matrix(state, rows, columns);
    double* target = REAL(longer);
    for (int column = 0; column < columns; ++column) {
      std::memcpy(target + column * rows, values + column * points,
                  sizeof(double) * static_cast<std::size_t>(points));
      target[column * rows + points] = values[column * points];
    }
    UNPROTECT(1);
    return longer;
  }
  UNPROTECT(1);
  return matrix;
}

// read_matrix, then the matrix's ranges.
SEXP read_ranged_matrix(sfc_state& state, const geometry_plan& plan, bool ring) {
  R_xlen_t rows = 0;
  SEXP matrix = read_matrix(state, plan, ring, rows);
  take_ranges(state, REAL(matrix), rows, plan.flags);
  return matrix;
}

SEXP classed(sfc_state& state, SEXP sfg, int flags, std::uint32_t type) {
  PROTECT(sfg);
  Rf_setAttrib(sfg, R_ClassSymbol, sfg_class(state, flags, type));
  UNPROTECT(1);
  return sfg;
}

// What the walker hands over, built into the sfc's slot of the feature; a
// null feature leaves it NULL until the null stand-in is known.
struct sfc_emitter {
  static constexpr bool checks_decoded_rings = true;
  sfc_state* state;

  R_xlen_t feature() const { return state->walk.reading.feature; }

  int null_feature() {
    state->any_null = true;
    return wendlepath_r::walk_continue;
  }

  int refused(const char* problem) {
    wendlepath_r::raise_element_error(feature(), problem, state->names);
  }

  int single(const geometry_plan& plan, bool logged);
  int parts(const feature_layout& layout);

  void emit(SEXP sfg, std::uint32_t type, int flags, bool empty) {
    count_feature(*state, type, flags, empty, feature());
    SET_VECTOR_ELT(state->sfc, feature(), classed(*state, sfg, flags, type));
  }
};

// A feature of one string. A ring is checked once it is decoded, from its
// values.
int sfc_emitter::single(const geometry_plan& plan, bool logged) {
  sfc_state& state = *this->state;
  const std::uint32_t type = state.walk.options.vector_type;
  bool empty = plan.points == 0;
  const int columns = 2 + plan.extra_columns;
  SEXP sfg = R_NilValue;
  SEXP ring_matrix = R_NilValue;
  R_xlen_t ring_rows = 0;
  switch (type) {
    case wendlepath_r::code_point: {
      sfg = PROTECT(Rf_allocVector(REALSXP, columns));
      double* values = REAL(sfg);
      for (int i = 0; i < columns; ++i) values[i] = NA_REAL;
      state.walk.meter.add(0, 1);
      if (!empty) {
        wendlepath::decode_geometry(plan, values, NA_REAL);  // one row: x, y, then the rest
        empty = is_nan_point(values, 1, 0, columns);
        if (!empty) take_ranges(state, values, 1, plan.flags);
      }
      break;
    }
    case wendlepath_r::code_linestring:
      sfg = PROTECT(read_ranged_matrix(state, plan, false));
      break;
    case wendlepath_r::code_multipoint: {
      R_xlen_t rows = 0;
      sfg = PROTECT(read_matrix(state, plan, false, rows));
      take_point_ranges(state, REAL(sfg), rows, plan.flags);
      break;
    }
    case wendlepath_r::code_multilinestring:
      sfg = PROTECT(Rf_allocVector(VECSXP, empty ? 0 : 1));
      if (!empty) SET_VECTOR_ELT(sfg, 0, read_ranged_matrix(state, plan, false));
      break;
    default: {  // a polygon of one ring, or a multipolygon of one such polygon
      sfg = PROTECT(Rf_allocVector(VECSXP, empty ? 0 : 1));
      if (empty) break;
      SEXP polygon = sfg;
      if (type == wendlepath_r::code_multipolygon) {
        polygon = Rf_allocVector(VECSXP, 1);
        SET_VECTOR_ELT(sfg, 0, polygon);
      }
      ring_matrix = read_matrix(state, plan, true, ring_rows);
      SET_VECTOR_ELT(polygon, 0, ring_matrix);
    }
  }
  if (ring_matrix != R_NilValue) {
    const double* values = REAL(ring_matrix);
    const wendlepath::problem_report report =
        state.walk.reading.check
            ? wendlepath::check_decoded_ring(values, values + ring_rows,
                                             static_cast<std::size_t>(ring_rows))
            : wendlepath::problem_report{wendlepath::geometry_problem::none, 0};
    char problem[wendlepath_r::message_size];
    if (!wendlepath_r::accept_feature_problem(state.walk.reading, report, logged, problem)) {
      UNPROTECT(1);
      return wendlepath_r::refuse_feature(state.walk, *this, problem);
    }
    take_ranges(state, values, ring_rows, plan.flags);
  }
  emit(sfg, type, plan.flags, empty);
  UNPROTECT(1);
  return wendlepath_r::walk_continue;
}

// The rings of the polygon of strings [first, next).
SEXP build_rings(sfc_state& state, const feature_layout& layout, R_xlen_t first, R_xlen_t next) {
  SEXP polygon = PROTECT(Rf_allocVector(VECSXP, next - first));
  for (R_xlen_t string = first; string < next; ++string) {
    geometry_plan plan;
    layout.plan(string, plan);
    SET_VECTOR_ELT(polygon, string - first, read_ranged_matrix(state, plan, true));
  }
  UNPROTECT(1);
  return polygon;
}

int sfc_emitter::parts(const feature_layout& layout) {
  sfc_state& state = *this->state;
  SEXP sfg = R_NilValue;
  if (layout.type == wendlepath_r::code_polygon) {
    sfg = PROTECT(build_rings(state, layout, 0, layout.strings));
  } else {
    sfg = PROTECT(Rf_allocVector(VECSXP, layout.parts));
    R_xlen_t part = 0;
    for (R_xlen_t string = 0; string < layout.strings; ++part) {
      if (layout.type == wendlepath_r::code_multipolygon) {
        const R_xlen_t next = layout.polygon_end(string);
        SET_VECTOR_ELT(sfg, part, build_rings(state, layout, string, next));
        string = next;
      } else {
        geometry_plan plan;
        layout.plan(string, plan);
        SET_VECTOR_ELT(sfg, part, read_ranged_matrix(state, plan, false));
        ++string;
      }
    }
  }
  emit(sfg, layout.type, layout.flags, false);
  UNPROTECT(1);
  return wendlepath_r::walk_continue;
}

// The empty geometry that stands for a null feature, as wk's sfc writer
// makes it: of the features' common type (a geometry collection when they
// differ), with their dimensions.
SEXP null_standin(sfc_state& state) {
  const bool mixed = state.geometry_type <= 0;
  const std::uint32_t type = mixed ? 7u : static_cast<std::uint32_t>(state.geometry_type);
  if (mixed) state.all_types |= 1 << 6;
  if (state.geometry_type < 0) state.geometry_type = 7;
  const int flags = state.flags < 0 ? 0 : state.flags;
  const int columns = 2 + (flags & 1) + ((flags >> 1) & 1);
  SEXP empty = R_NilValue;
  if (type == wendlepath_r::code_point) {
    empty = PROTECT(Rf_allocVector(REALSXP, columns));
    for (int i = 0; i < columns; ++i) REAL(empty)[i] = NA_REAL;
  } else if (type == wendlepath_r::code_linestring || type == wendlepath_r::code_multipoint) {
    empty = PROTECT(new_matrix(state, 0, columns));
  } else {
    empty = PROTECT(Rf_allocVector(VECSXP, 0));
  }
  classed(state, empty, flags, type);
  UNPROTECT(1);
  return empty;
}

SEXP named_doubles(const char* const* names, const double* values, int size, const char* kind) {
  SEXP vector = PROTECT(Rf_allocVector(REALSXP, size));
  SEXP vector_names = PROTECT(Rf_allocVector(STRSXP, size));
  for (int i = 0; i < size; ++i) {
    REAL(vector)[i] = values[i];
    SET_STRING_ELT(vector_names, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(vector, R_NamesSymbol, vector_names);
  SEXP classes = PROTECT(Rf_mkString(kind));
  Rf_setAttrib(vector, R_ClassSymbol, classes);
  UNPROTECT(3);
  return vector;
}

// A range that no value reached is NA.
void set_range(SEXP sfc, const char* attribute, const char* const* names, double* range,
               const char* kind) {
  if (range[0] == R_PosInf) range[0] = range[1] = NA_REAL;
  SEXP value = PROTECT(named_doubles(names, range, 2, kind));
  Rf_setAttrib(sfc, Rf_install(attribute), value);
  UNPROTECT(1);
}

// The attributes of sf's sfc. `crs` is sf's crs object, made once in R.
void set_sfc_attributes(sfc_state& state, SEXP sfc, SEXP crs) {
  const R_xlen_t size = XLENGTH(sfc);
  SEXP precision = PROTECT(Rf_ScalarReal(0));
  Rf_setAttrib(sfc, Rf_install("precision"), precision);
  UNPROTECT(1);
  const char* const bbox_names[] = {"xmin", "ymin", "xmax", "ymax"};
  if (state.bbox[0] == R_PosInf) {
    for (double& value : state.bbox) value = NA_REAL;
  }
  SEXP bbox = PROTECT(named_doubles(bbox_names, state.bbox, 4, "bbox"));
  if (size == state.n_empty) Rf_setAttrib(bbox, Rf_install("crs"), crs);
  Rf_setAttrib(sfc, Rf_install("bbox"), bbox);
  UNPROTECT(1);
  const int flags = state.flags < 0 ? 0 : state.flags;
  const char* const z_names[] = {"zmin", "zmax"};
  const char* const m_names[] = {"mmin", "mmax"};
  if (flags & 1) set_range(sfc, "z_range", z_names, state.z_range, "z_range");
  if (flags & 2) set_range(sfc, "m_range", m_names, state.m_range, "m_range");
  Rf_setAttrib(sfc, Rf_install("crs"), crs);
  SEXP n_empty = PROTECT(Rf_ScalarInteger(static_cast<int>(state.n_empty)));
  Rf_setAttrib(sfc, Rf_install("n_empty"), n_empty);
  UNPROTECT(1);

  char sfc_class[32] = "sfc_GEOMETRY";
  if (state.geometry_type > 0) {
    std::snprintf(sfc_class, sizeof sfc_class, "sfc_%s", sf_type_name(state.geometry_type - 1));
  }
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar(sfc_class));
  SET_STRING_ELT(classes, 1, Rf_mkChar("sfc"));
  Rf_setAttrib(sfc, R_ClassSymbol, classes);
  UNPROTECT(1);

  if (size == state.n_empty) {  // sf keeps the types of an all-empty sfc
    int count = 0;
    for (int type = 0; type < type_count; ++type) count += (state.all_types >> type) & 1;
    SEXP types = PROTECT(Rf_allocVector(STRSXP, count));
    for (int type = 0, at = 0; type < type_count; ++type) {
      if ((state.all_types >> type) & 1) SET_STRING_ELT(types, at++, Rf_mkChar(sf_type_name(type)));
    }
    Rf_setAttrib(sfc, Rf_install("classes"), types);
    UNPROTECT(1);
  }
}

// build_sfc() for a source of type `Source` (feature_source, or a final
// class, whose calls are then direct).
template <class Source>
SEXP build_sfc_of(const Source& source, const wendlepath_r::reading_options& options, SEXP crs,
                  SEXP names) {
  using namespace wendlepath_r;
  SEXP state_bytes = PROTECT(Rf_allocVector(RAWSXP, sizeof(sfc_state)));
  sfc_state& state = *reinterpret_cast<sfc_state*>(RAW(state_bytes));
  state.walk.start(options);
  state.names = names;
  state.classes = PROTECT(Rf_allocVector(VECSXP, 4 * type_count));
  state.dim_cache = PROTECT(new_dim_cache());
  state.bbox[0] = state.bbox[1] = R_PosInf;
  state.bbox[2] = state.bbox[3] = R_NegInf;
  state.z_range[0] = state.m_range[0] = R_PosInf;
  state.z_range[1] = state.m_range[1] = R_NegInf;
  state.geometry_type = -1;
  state.all_types = 0;
  state.flags = -1;
  state.n_empty = 0;
  state.any_null = false;

  const R_xlen_t size = source.features();
  state.sfc = PROTECT(Rf_allocVector(VECSXP, size));
  sfc_emitter emitter{&state};
  for (R_xlen_t feature = 0; feature < size; ++feature) {
    walk_feature(state.walk, source, emitter, feature);
    state.walk.check_interrupt();
  }
  SEXP sfc = state.sfc;
  if (state.any_null) {
    SEXP empty = PROTECT(null_standin(state));
    for (R_xlen_t feature = 0; feature < size; ++feature) {
      if (VECTOR_ELT(sfc, feature) == R_NilValue) {
        SET_VECTOR_ELT(sfc, feature, empty);
        ++state.n_empty;
      }
    }
    UNPROTECT(1);
  }
  set_sfc_attributes(state, sfc, crs);
  if (!state.walk.log.empty()) {
    SEXP report = PROTECT(problem_report(state.walk.log));
    Rf_setAttrib(sfc, Rf_install("problem_report"), report);
    UNPROTECT(1);
  }
  UNPROTECT(4);
  return sfc;
}

}  // namespace

namespace wendlepath_r {

SEXP build_sfc(const feature_source& source, const reading_options& options, SEXP crs, SEXP names) {
  return build_sfc_of(source, options, crs, names);
}

}  // namespace wendlepath_r

// `data` is the reading list (reading_field in r_feature_reading.h).
extern "C" SEXP build_sfc_(SEXP data, SEXP crs) {
  SEXP fields[wendlepath_r::reading_field_count];
  wendlepath_r::reading_fields(data, fields);
  const wendlepath_r::vector_source source(fields[wendlepath_r::reading_strings]);
  return build_sfc_of(source, wendlepath_r::reading_options_of(fields), crs,
                      fields[wendlepath_r::reading_names]);
}
