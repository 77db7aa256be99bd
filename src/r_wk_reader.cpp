// A wk reader of compressed geometry: each string is decoded straight into
// the callbacks of a wk handler, with no intermediate R object.
//
// Every handler callback may allocate or raise an R error, so only trivially
// destructible objects (plans, readers, a fixed buffer) are alive here.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "compressed_geometry.h"
#include "geometry_checks.h"
#include "point_reader.h"
#include "r_element_problems.h"
#include "r_feature_reading.h"
#include "wk-v1.h"

namespace {

using wendlepath::geometry_plan;
using wendlepath::point_reader;

// Largest number of values in one point: x, y, z and m.
constexpr int max_dimensions = 4;

struct feature_reader {
  wk_handler_t* handler;
  R_xlen_t feature;  // 0-based index of the feature being read
  std::uint32_t geometry_type;
  wendlepath::feature_kind kind;
  bool make_null;  // a refused feature is a null feature, not an error
  wendlepath_r::string_reading reading;
  wendlepath_r::feature_source source;
  wendlepath_r::problem_log log;
};

static_assert(std::is_trivially_destructible<feature_reader>::value &&
                  std::is_trivially_destructible<geometry_plan>::value,
              "the reader's state must be safe to abandon when R raises an error");

// A string the reader refuses: a null feature, logged, or an error handed
// to the handler, which may collect it (wk_problems) or raise it. The
// message does not name the string: wk's problems are listed by feature,
// and the R layer names the element of an error that the handler raises.
int refuse(feature_reader& reader, const char* problem) {
  if (reader.make_null) {
    char* logged = reader.log.add(wendlepath_r::made_null, reader.feature);
    if (logged != nullptr) std::snprintf(logged, wendlepath_r::message_size, "%s", problem);
    return reader.handler->null_feature(reader.handler->handler_data);
  }
  return reader.handler->error(problem, reader.handler->handler_data);
}

#define HANDLE_OR_RETURN(expr)                    \
  do {                                            \
    const int handled_ = (expr);                  \
    if (handled_ != WK_CONTINUE) return handled_; \
  } while (0)

// The z and m flags of a plan: z from the second section, m from the last.
std::uint32_t dimension_flags(const geometry_plan& plan) {
  return ((plan.flags & 1) ? WK_FLAG_HAS_Z : 0u) | ((plan.flags & 2) ? WK_FLAG_HAS_M : 0u);
}

wk_meta_t geometry_meta(std::uint32_t geometry_type, std::uint32_t flags, std::uint32_t size) {
  wk_meta_t meta;
  WK_META_RESET(meta, geometry_type);
  meta.flags = flags;
  meta.size = size;
  return meta;
}

// Points decoded at a time: the bulk reads of the point reader fill a chunk,
// then its points go to the handler one by one.
constexpr std::size_t chunk_points = 256;

// A chunk of decoded points, column by column.
struct point_chunk {
  double values[max_dimensions][chunk_points];
  double* columns[max_dimensions] = {values[0], values[1], values[2], values[3]};

  // Copies point `row` into `coord` (x, y and the extra values).
  void point(std::size_t row, int dimensions, double* coord) const {
    for (int i = 0; i < dimensions; ++i) coord[i] = values[i][row];
  }
};

static_assert(std::is_trivially_destructible<point_chunk>::value,
              "a chunk must be safe to abandon when R raises an error");

// Sends `points` coordinates of `plan` to the handler, with ids from 0.
int read_coordinates(feature_reader& reader, const wk_meta_t& meta, const geometry_plan& plan,
                     std::uint32_t points) {
  wk_handler_t* handler = reader.handler;
  const int dimensions = 2 + plan.extra_columns;
  point_reader values(plan, NA_REAL);
  point_chunk chunk;
  double coord[max_dimensions];
  std::uint32_t id = 0;
  while (id < points) {
    const std::size_t read = values.read(chunk_points, chunk.columns);
    if (read == 0) break;
    for (std::size_t row = 0; row < read; ++row, ++id) {
      chunk.point(row, dimensions, coord);
      HANDLE_OR_RETURN(handler->coord(&meta, coord, id, handler->handler_data));
    }
  }
  return WK_CONTINUE;
}

// A ring of the string's points, closed by repeating the first point when
// the text does not end at it in x and y. Reads the string twice: once for
// the last point, so that the ring's size is known up front.
int read_ring(feature_reader& reader, const wk_meta_t& meta, const geometry_plan& plan,
              std::uint32_t ring_id) {
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  const int dimensions = 2 + plan.extra_columns;
  const std::uint32_t points = static_cast<std::uint32_t>(plan.points);
  double first[max_dimensions];
  double last[max_dimensions];
  point_reader scan(plan, NA_REAL);
  point_chunk chunk;
  for (std::size_t read = 0, row = 0; (read = scan.read(chunk_points, chunk.columns)) != 0;
       row += read) {
    if (row == 0) chunk.point(0, dimensions, first);
    chunk.point(read - 1, dimensions, last);
  }
  const bool closed =
      points == 0 || wendlepath_r::closes_ring(points, first[0], first[1], last[0], last[1]);
  const std::uint32_t size = closed ? points : points + 1;
  HANDLE_OR_RETURN(handler->ring_start(&meta, size, ring_id, data));
  HANDLE_OR_RETURN(read_coordinates(reader, meta, plan, points));
  if (!closed) HANDLE_OR_RETURN(handler->coord(&meta, first, points, data));
  return handler->ring_end(&meta, size, ring_id, data);
}

// A polygon whose single ring is the string's points.
int read_polygon(feature_reader& reader, const geometry_plan& plan, std::uint32_t part_id) {
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  const wk_meta_t meta = geometry_meta(WK_POLYGON, dimension_flags(plan), plan.points == 0 ? 0 : 1);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, part_id, data));
  if (plan.points > 0) HANDLE_OR_RETURN(read_ring(reader, meta, plan, 0));
  return handler->geometry_end(&meta, part_id, data);
}

int read_multipoint(feature_reader& reader, const geometry_plan& plan, std::uint32_t points) {
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  const std::uint32_t flags = dimension_flags(plan);
  const wk_meta_t meta = geometry_meta(WK_MULTIPOINT, flags, points);
  const wk_meta_t point_meta = geometry_meta(WK_POINT, flags, 1);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, data));
  point_reader values(plan, NA_REAL);
  double coord[max_dimensions];
  for (std::uint32_t part = 0; part < points && values.next(coord); ++part) {
    HANDLE_OR_RETURN(handler->geometry_start(&point_meta, part, data));
    HANDLE_OR_RETURN(handler->coord(&point_meta, coord, 0, data));
    HANDLE_OR_RETURN(handler->geometry_end(&point_meta, part, data));
  }
  return handler->geometry_end(&meta, WK_PART_ID_NONE, data);
}

// A point or a linestring: the points as they come.
int read_simple(feature_reader& reader, std::uint32_t type, const geometry_plan& plan,
                std::uint32_t part_id) {
  wk_handler_t* handler = reader.handler;
  const std::uint32_t points = static_cast<std::uint32_t>(plan.points);
  const wk_meta_t meta = geometry_meta(type, dimension_flags(plan), points);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, part_id, handler->handler_data));
  HANDLE_OR_RETURN(read_coordinates(reader, meta, plan, points));
  return handler->geometry_end(&meta, part_id, handler->handler_data);
}

// Plans a string of the feature being read; refuses the feature (returning
// what refusing returned, with `refused` set) when the string is refused.
int plan_feature(feature_reader& reader, SEXP text, geometry_plan& plan, bool& refused) {
  char problem[wendlepath_r::message_size];
  const char* first = R_CHAR(text);
  refused = !wendlepath_r::plan_string(reader.reading, reader.kind, first, first + LENGTH(text),
                                       plan, problem);
  return refused ? refuse(reader, problem) : WK_CONTINUE;
}

// A feature of one string: the vector's type, or a multi-part geometry of
// one part when the vector's type is one.
int read_single(feature_reader& reader, SEXP text) {
  // NA is a null feature in either reading.
  if (text == NA_STRING) return reader.handler->null_feature(reader.handler->handler_data);
  geometry_plan plan;
  bool refused = false;
  const int planned = plan_feature(reader, text, plan, refused);
  if (refused || planned != WK_CONTINUE) return planned;
  if (plan.is_null) return reader.handler->null_feature(reader.handler->handler_data);

  // An R string holds fewer than 2^31 bytes, so a string's points fit wk's
  // 32-bit sizes.
  const std::uint32_t points = static_cast<std::uint32_t>(plan.points);
  wk_handler_t* handler = reader.handler;
  switch (reader.geometry_type) {
    case WK_POLYGON:
      return read_polygon(reader, plan, WK_PART_ID_NONE);
    case WK_MULTIPOINT:
      return read_multipoint(reader, plan, points);
    case WK_MULTILINESTRING:
    case WK_MULTIPOLYGON: {
      const wk_meta_t meta =
          geometry_meta(reader.geometry_type, dimension_flags(plan), points == 0 ? 0 : 1);
      HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, handler->handler_data));
      if (points > 0 && reader.geometry_type == WK_MULTILINESTRING) {
        HANDLE_OR_RETURN(read_simple(reader, WK_LINESTRING, plan, 0));
      } else if (points > 0) {
        HANDLE_OR_RETURN(read_polygon(reader, plan, 0));
      }
      return handler->geometry_end(&meta, WK_PART_ID_NONE, handler->handler_data);
    }
    default:
      return read_simple(reader, reader.geometry_type, plan, WK_PART_ID_NONE);
  }
}

// A feature of several strings: every string is planned and checked before
// the feature starts, so that a refused string refuses the whole feature.
int check_parts(feature_reader& reader, R_xlen_t first, R_xlen_t last,
                wendlepath_r::feature_shape& shape, int& flags, bool& refused) {
  refused = true;
  shape.parts = 0;
  flags = -1;
  for (R_xlen_t string = first; string < last; ++string) {
    SEXP text = reader.source.text(reader.feature, string);
    if (text == NA_STRING) return refuse(reader, "has a part or ring that is NA");
    geometry_plan plan;
    const int planned = plan_feature(reader, text, plan, refused);
    if (refused || planned != WK_CONTINUE) return planned;
    refused = true;
    if (plan.is_null) return refuse(reader, "has a part or ring with no coordinates");
    if (flags >= 0 && plan.flags != flags) {
      return refuse(reader, "has parts or rings of different dimensions");
    }
    flags = plan.flags;
    if (reader.source.starts_part(reader.feature, string)) ++shape.parts;
  }
  shape.type = wendlepath_r::feature_type(reader.geometry_type, shape.parts);
  const std::uint32_t strings = static_cast<std::uint32_t>(last - first);
  if (shape.type == WK_POINT || shape.type == WK_MULTIPOINT) {
    return refuse(reader, "has several strings; a point or multipoint is one string");
  }
  if ((shape.type == WK_LINESTRING || shape.type == WK_MULTILINESTRING) && shape.parts != strings) {
    return refuse(reader, "has a line part of several strings; each line is one string");
  }
  refused = false;
  return WK_CONTINUE;
}

// The rings of the polygon that starts at string `first`, up to the next
// part or `last`; sets `next` to the string after them.
int read_rings(feature_reader& reader, R_xlen_t first, R_xlen_t last, std::uint32_t part_id,
               std::uint32_t flags, R_xlen_t& next) {
  wk_handler_t* handler = reader.handler;
  next = first + 1;
  while (next < last && !reader.source.starts_part(reader.feature, next)) ++next;
  const wk_meta_t meta = geometry_meta(WK_POLYGON, flags, static_cast<std::uint32_t>(next - first));
  HANDLE_OR_RETURN(handler->geometry_start(&meta, part_id, handler->handler_data));
  for (R_xlen_t string = first; string < next; ++string) {
    SEXP text = reader.source.text(reader.feature, string);
    geometry_plan plan;
    wendlepath::plan_geometry(R_CHAR(text), R_CHAR(text) + LENGTH(text), plan);
    HANDLE_OR_RETURN(read_ring(reader, meta, plan, static_cast<std::uint32_t>(string - first)));
  }
  return handler->geometry_end(&meta, part_id, handler->handler_data);
}

int read_parts(feature_reader& reader, R_xlen_t first, R_xlen_t last) {
  wendlepath_r::feature_shape shape;
  int plan_flags = 0;
  bool refused = false;
  const int checked = check_parts(reader, first, last, shape, plan_flags, refused);
  if (refused || checked != WK_CONTINUE) return checked;
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  geometry_plan flags_of;
  flags_of.flags = plan_flags;
  const std::uint32_t flags = dimension_flags(flags_of);
  if (shape.type == WK_POLYGON) {
    R_xlen_t next = last;
    return read_rings(reader, first, last, WK_PART_ID_NONE, flags, next);
  }
  const wk_meta_t meta = geometry_meta(shape.type, flags, shape.parts);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, data));
  std::uint32_t part = 0;
  for (R_xlen_t string = first; string < last; ++part) {
    if (shape.type == WK_MULTIPOLYGON) {
      R_xlen_t next = last;
      HANDLE_OR_RETURN(read_rings(reader, string, last, part, flags, next));
      string = next;
    } else {
      SEXP text = reader.source.text(reader.feature, string);
      geometry_plan plan;
      wendlepath::plan_geometry(R_CHAR(text), R_CHAR(text) + LENGTH(text), plan);
      HANDLE_OR_RETURN(read_simple(reader, WK_LINESTRING, plan, part));
      ++string;
    }
  }
  return handler->geometry_end(&meta, WK_PART_ID_NONE, data);
}

int read_feature(feature_reader& reader, R_xlen_t feature) {
  const R_xlen_t first = reader.source.first_string(feature);
  const R_xlen_t last = reader.source.last_string(feature);
  if (last == first) return reader.handler->null_feature(reader.handler->handler_data);
  if (last - first == 1) return read_single(reader, reader.source.text(feature, first));
  return read_parts(reader, first, last);
}

// `data` is the reading list (reading_slot in r_feature_reading.h).
using namespace wendlepath_r;

SEXP read_geometries(SEXP data, wk_handler_t* handler) {
  double* position = REAL(VECTOR_ELT(data, position_slot));

  feature_reader reader;
  reader.handler = handler;
  reader.feature = 0;
  reader.source =
      wendlepath_r::source_of(VECTOR_ELT(data, strings_slot), VECTOR_ELT(data, type_slot));
  reader.geometry_type = reader.source.vector_type;
  reader.kind = wendlepath_r::string_kind(reader.geometry_type);
  reader.reading.strict = Rf_asLogical(VECTOR_ELT(data, strict_slot)) == TRUE;
  reader.reading.check =
      reader.reading.strict || Rf_asLogical(VECTOR_ELT(data, check_slot)) == TRUE;
  reader.reading.log = &reader.log;
  reader.make_null = Rf_asLogical(VECTOR_ELT(data, null_slot)) == TRUE;
  reader.log.clear();
  const R_xlen_t size = reader.source.features;

  // Lines and polygons of features may be multi-part geometries.
  const bool mixed = reader.source.by_feature &&
                     (reader.geometry_type == WK_LINESTRING || reader.geometry_type == WK_POLYGON);
  wk_vector_meta_t vector_meta;
  WK_VECTOR_META_RESET(vector_meta,
                       mixed ? static_cast<std::uint32_t>(WK_GEOMETRY) : reader.geometry_type);
  vector_meta.size = size;
  vector_meta.flags |= WK_FLAG_DIMS_UNKNOWN;
#ifdef WK_FLAG_GEODESIC  // wk 0.8 and later; before, readers ask wk_is_geodesic()
  if (Rf_asLogical(VECTOR_ELT(data, geodesic_slot)) == TRUE) vector_meta.flags |= WK_FLAG_GEODESIC;
#endif

  if (handler->vector_start(&vector_meta, handler->handler_data) == WK_CONTINUE) {
    for (R_xlen_t i = 0; i < size; ++i) {
      if (wendlepath_r::is_interrupt_point(i)) {
        *position = 0;
        R_CheckUserInterrupt();
      }
      *position = static_cast<double>(i) + 1;
      reader.feature = i;
      reader.reading.feature = i;
      int result = handler->feature_start(&vector_meta, i, handler->handler_data);
      if (result == WK_CONTINUE) result = read_feature(reader, i);
      if (result == WK_ABORT_FEATURE) continue;
      if (result == WK_ABORT) break;
      if (handler->feature_end(&vector_meta, i, handler->handler_data) == WK_ABORT) break;
    }
  }
  *position = 0;
  SET_VECTOR_ELT(data, report_slot, wendlepath_r::problem_report(reader.log));
  return handler->vector_end(&vector_meta, handler->handler_data);
}

}  // namespace

extern "C" SEXP read_compressed_geometry_(SEXP data, SEXP handler_xptr) {
  return wk_handler_run_xptr(&read_geometries, data, handler_xptr);
}
