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
#include "r_feature_walker.h"
#include "r_named_list.h"
#include "wk-v1.h"

namespace {

using wendlepath::geometry_plan;
using wendlepath::point_reader;

// Largest number of values in one point: x, y, z and m.
constexpr int max_dimensions = 4;

struct feature_reader {
  wk_handler_t* handler;
  wendlepath_r::feature_walk walk;
  const wendlepath_r::vector_source* source;
  SEXP names;
  SEXP result;  // what the handler's vector_end returned
};

static_assert(std::is_trivially_destructible<feature_reader>::value,
              "the reader's state must be safe to abandon when R raises an error");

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
    // A long string is interruptible inside too.
    reader.walk.meter.add(0, read);
    reader.walk.check_interrupt();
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
    reader.walk.meter.add(0, 1);
    reader.walk.check_interrupt();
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

// What the walker hands over, sent to the handler.
struct wk_emitter {
  static constexpr bool checks_decoded_rings = false;
  feature_reader* reader;

  int null_feature() { return reader->handler->null_feature(reader->handler->handler_data); }

  // The handler may collect the problem (wk_problems) or raise it. The
  // message does not name the feature: wk's problems are listed by feature,
  // and an error the handler raises is raised again naming it.
  int refused(const char* problem) {
    return reader->handler->error(problem, reader->handler->handler_data);
  }

  int single(const geometry_plan& plan, bool logged);
  int parts(const wendlepath_r::feature_layout& layout);
};

// A feature of one string: the vector's type, or a multi-part geometry of
// one part when the vector's type is one.
int wk_emitter::single(const geometry_plan& plan, bool) {
  feature_reader& reader = *this->reader;
  // An R string holds fewer than 2^31 bytes, so a string's points fit wk's
  // 32-bit sizes.
  const std::uint32_t points = static_cast<std::uint32_t>(plan.points);
  const std::uint32_t type = reader.walk.options.vector_type;
  wk_handler_t* handler = reader.handler;
  switch (type) {
    case WK_POLYGON:
      return read_polygon(reader, plan, WK_PART_ID_NONE);
    case WK_MULTIPOINT:
      return read_multipoint(reader, plan, points);
    case WK_MULTILINESTRING:
    case WK_MULTIPOLYGON: {
      const wk_meta_t meta = geometry_meta(type, dimension_flags(plan), points == 0 ? 0 : 1);
      HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, handler->handler_data));
      if (points > 0 && type == WK_MULTILINESTRING) {
        HANDLE_OR_RETURN(read_simple(reader, WK_LINESTRING, plan, 0));
      } else if (points > 0) {
        HANDLE_OR_RETURN(read_polygon(reader, plan, 0));
      }
      return handler->geometry_end(&meta, WK_PART_ID_NONE, handler->handler_data);
    }
    default:
      return read_simple(reader, type, plan, WK_PART_ID_NONE);
  }
}

// The rings of the polygon of strings [first, next).
int read_rings(feature_reader& reader, const wendlepath_r::feature_layout& layout, R_xlen_t first,
               R_xlen_t next, std::uint32_t part_id, std::uint32_t flags) {
  wk_handler_t* handler = reader.handler;
  const wk_meta_t meta = geometry_meta(WK_POLYGON, flags, static_cast<std::uint32_t>(next - first));
  HANDLE_OR_RETURN(handler->geometry_start(&meta, part_id, handler->handler_data));
  for (R_xlen_t string = first; string < next; ++string) {
    geometry_plan plan;
    layout.plan(string, plan);
    HANDLE_OR_RETURN(read_ring(reader, meta, plan, static_cast<std::uint32_t>(string - first)));
  }
  return handler->geometry_end(&meta, part_id, handler->handler_data);
}

int wk_emitter::parts(const wendlepath_r::feature_layout& layout) {
  feature_reader& reader = *this->reader;
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  geometry_plan flags_of;
  flags_of.flags = layout.flags;
  const std::uint32_t flags = dimension_flags(flags_of);
  if (layout.type == WK_POLYGON) {
    return read_rings(reader, layout, 0, layout.strings, WK_PART_ID_NONE, flags);
  }
  const wk_meta_t meta = geometry_meta(layout.type, flags, layout.parts);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, data));
  std::uint32_t part = 0;
  for (R_xlen_t string = 0; string < layout.strings; ++part) {
    if (layout.type == WK_MULTIPOLYGON) {
      const R_xlen_t next = layout.polygon_end(string);
      HANDLE_OR_RETURN(read_rings(reader, layout, string, next, part, flags));
      string = next;
    } else {
      geometry_plan plan;
      layout.plan(string, plan);
      HANDLE_OR_RETURN(read_simple(reader, WK_LINESTRING, plan, part));
      ++string;
    }
  }
  return handler->geometry_end(&meta, WK_PART_ID_NONE, data);
}

// The features, one by one; the vector's start and end are left to the
// caller.
SEXP read_features(void* data) {
  feature_reader& reader = *static_cast<feature_reader*>(data);
  wk_handler_t* handler = reader.handler;
  wk_vector_meta_t vector_meta;
  // Lines and polygons of features may be multi-part geometries.
  const std::uint32_t type = reader.walk.options.vector_type;
  const bool mixed =
      !reader.source->one_string_each() && (type == WK_LINESTRING || type == WK_POLYGON);
  WK_VECTOR_META_RESET(vector_meta, mixed ? static_cast<std::uint32_t>(WK_GEOMETRY) : type);
  const R_xlen_t size = reader.source->features();
  vector_meta.size = size;
  vector_meta.flags |= WK_FLAG_DIMS_UNKNOWN;
#ifdef WK_FLAG_GEODESIC  // wk 0.8 and later; before, readers ask wk_is_geodesic()
  if (reader.walk.options.geodesic) vector_meta.flags |= WK_FLAG_GEODESIC;
#endif

  wk_emitter emitter{&reader};
  if (handler->vector_start(&vector_meta, handler->handler_data) == WK_CONTINUE) {
    for (R_xlen_t i = 0; i < size; ++i) {
      reader.walk.check_interrupt();
      reader.walk.current = i;
      int result = handler->feature_start(&vector_meta, i, handler->handler_data);
      if (result == WK_CONTINUE) result = walk_feature(reader.walk, *reader.source, emitter, i);
      if (result == WK_ABORT_FEATURE) continue;
      if (result == WK_ABORT) break;
      if (handler->feature_end(&vector_meta, i, handler->handler_data) == WK_ABORT) break;
    }
  }
  reader.walk.current = -1;
  reader.result = handler->vector_end(&vector_meta, handler->handler_data);
  return R_NilValue;
}

// An error raised while a feature was read (by the handler, mostly) is
// raised again naming the feature, with the error as its parent; any other
// goes on as it was.
SEXP name_feature_error(SEXP condition, void* data) {
  const feature_reader& reader = *static_cast<const feature_reader*>(data);
  wendlepath_r::raise_condition_of_element(reader.walk.current, condition, reader.names);
}

// `data` is the reading list (reading_field in r_feature_reading.h). The
// result is list(result = what the handler returned, report = the problem
// report).
SEXP read_geometries(SEXP data, wk_handler_t* handler) {
  SEXP state_bytes = PROTECT(Rf_allocVector(RAWSXP, sizeof(feature_reader)));
  feature_reader& reader = *reinterpret_cast<feature_reader*>(RAW(state_bytes));
  SEXP fields[wendlepath_r::reading_field_count];
  wendlepath_r::reading_fields(data, fields);
  const wendlepath_r::vector_source source(fields[wendlepath_r::reading_strings]);
  reader.handler = handler;
  reader.walk.start(wendlepath_r::reading_options_of(fields));
  reader.source = &source;
  reader.names = fields[wendlepath_r::reading_names];
  reader.result = R_NilValue;
  R_tryCatchError(&read_features, &reader, &name_feature_error, &reader);
  static const char* const result_names[] = {"result", "report"};
  SEXP result = PROTECT(wendlepath_r::make_named_list(result_names, 2));
  SET_VECTOR_ELT(result, 0, reader.result);
  SET_VECTOR_ELT(result, 1, wendlepath_r::problem_report(reader.walk.log));
  UNPROTECT(2);
  return result;
}

}  // namespace

extern "C" SEXP read_compressed_geometry_(SEXP data, SEXP handler_xptr) {
  return wk_handler_run_xptr(&read_geometries, data, handler_xptr);
}
