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
#include "element_problems.h"
#include "geometry_checks.h"
#include "point_reader.h"
#include "wk-v1.h"

namespace {

using wendlepath::geometry_plan;
using wendlepath::point_reader;

// Largest number of values in one point: x, y, z and m.
constexpr int max_dimensions = 4;

struct feature_reader {
  wk_handler_t* handler;
  R_xlen_t feature;  // 0-based index of the string being read
  std::uint32_t geometry_type;
  wendlepath::feature_kind kind;
  bool strict;     // refuse text that no writer of the format produces
  bool check;      // look for such text (strict, or to warn of it)
  bool make_null;  // a refused string is a null feature, not an error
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

// A string the lenient reading reads though no writer would write it.
void log_lenient(feature_reader& reader, wendlepath::problem_report report) {
  char* logged = reader.log.add(wendlepath_r::read_leniently, reader.feature);
  if (logged != nullptr) wendlepath::describe_problem(report, logged, wendlepath_r::message_size);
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

// Whether a ring that ends at `last` is closed: closure is a property of x
// and y, as simple features define it, whatever the values beside them.
bool closes_ring(const double* first, const double* last) {
  return first[0] == last[0] && first[1] == last[1];
}

// A polygon whose single ring is the string's points, closed by repeating
// the first point when the text does not end at it in x and y. Reads the
// string twice: once for the last point, so that the ring's size is known
// up front.
int read_polygon(feature_reader& reader, const geometry_plan& plan, std::uint32_t points) {
  wk_handler_t* handler = reader.handler;
  void* data = handler->handler_data;
  const int dimensions = 2 + plan.extra_columns;
  const wk_meta_t meta = geometry_meta(WK_POLYGON, dimension_flags(plan), points == 0 ? 0 : 1);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, data));
  if (points > 0) {
    double first[max_dimensions];
    double last[max_dimensions];
    point_reader scan(plan, NA_REAL);
    point_chunk chunk;
    for (std::size_t read = 0, row = 0; (read = scan.read(chunk_points, chunk.columns)) != 0;
         row += read) {
      if (row == 0) chunk.point(0, dimensions, first);
      chunk.point(read - 1, dimensions, last);
    }
    const bool closed = points > 1 && closes_ring(first, last);
    const std::uint32_t size = closed ? points : points + 1;
    HANDLE_OR_RETURN(handler->ring_start(&meta, size, 0, data));
    HANDLE_OR_RETURN(read_coordinates(reader, meta, plan, points));
    if (!closed) HANDLE_OR_RETURN(handler->coord(&meta, first, points, data));
    HANDLE_OR_RETURN(handler->ring_end(&meta, size, 0, data));
  }
  return handler->geometry_end(&meta, WK_PART_ID_NONE, data);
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
int read_simple(feature_reader& reader, const geometry_plan& plan, std::uint32_t points) {
  wk_handler_t* handler = reader.handler;
  const wk_meta_t meta = geometry_meta(reader.geometry_type, dimension_flags(plan), points);
  HANDLE_OR_RETURN(handler->geometry_start(&meta, WK_PART_ID_NONE, handler->handler_data));
  HANDLE_OR_RETURN(read_coordinates(reader, meta, plan, points));
  return handler->geometry_end(&meta, WK_PART_ID_NONE, handler->handler_data);
}

// Plans a string as the decoder does, checking it on the way as
// decode_compressed_geometry() does, then as a feature of the vector's
// type. Returns WK_CONTINUE with the plan made, or what refusing the string
// returned, with `refused` set.
int plan_feature(feature_reader& reader, const char* first, const char* last, geometry_plan& plan,
                 bool& refused) {
  using wendlepath::geometry_problem;
  refused = true;
  char problem[wendlepath_r::message_size];
  wendlepath::problem_report report{geometry_problem::none, 0};
  if (!reader.check) {
    const wendlepath::decode_status status = wendlepath::plan_geometry(first, last, plan);
    if (status != wendlepath::decode_status::ok) return refuse(reader, wendlepath::status_message(status));
    report = plan.is_null ? report : wendlepath::check_feature(plan, reader.kind, false);
    if (report.problem != geometry_problem::none) {
      wendlepath::describe_error(report, problem, sizeof problem);
      return refuse(reader, problem);
    }
    refused = false;
    return WK_CONTINUE;
  }
  if (wendlepath::plan_layout(first, last, plan) != wendlepath::decode_status::ok) {
    wendlepath::describe_error(wendlepath::check_geometry(first, last, false), problem,
                               sizeof problem);
    return refuse(reader, problem);
  }
  report = wendlepath::check_planned(first, last, plan);
  const bool text_problem = report.problem != geometry_problem::none;
  if (text_problem) {
    if (reader.strict) {
      wendlepath::describe_error(report, problem, sizeof problem);
      return refuse(reader, problem);
    }
    log_lenient(reader, report);
    wendlepath::plan_geometry(first, last, plan);  // the check stopped at the problem
  }
  if (!plan.is_null) {
    report = wendlepath::check_feature(plan, reader.kind, true);
    if (report.problem == geometry_problem::several_points ||
        (report.problem != geometry_problem::none && reader.strict)) {
      wendlepath::describe_error(report, problem, sizeof problem);
      return refuse(reader, problem);
    }
    if (report.problem != geometry_problem::none && !text_problem) log_lenient(reader, report);
  }
  refused = false;
  return WK_CONTINUE;
}

int read_feature(feature_reader& reader, SEXP text) {
  // NA is a null feature in either reading.
  if (text == NA_STRING) return reader.handler->null_feature(reader.handler->handler_data);
  const char* first = R_CHAR(text);
  const char* last = first + LENGTH(text);
  geometry_plan plan;
  bool refused = false;
  const int planned = plan_feature(reader, first, last, plan, refused);
  if (refused || planned != WK_CONTINUE) return planned;
  if (plan.is_null) return reader.handler->null_feature(reader.handler->handler_data);

  // An R string holds fewer than 2^31 bytes, so a string's points fit wk's
  // 32-bit sizes.
  const std::uint32_t points = static_cast<std::uint32_t>(plan.points);
  switch (reader.geometry_type) {
    case WK_POLYGON:
      return read_polygon(reader, plan, points);
    case WK_MULTIPOINT:
      return read_multipoint(reader, plan, points);
    default:
      return read_simple(reader, plan, points);
  }
}

// `data` is list(strings, wk geometry type code, strict, check, make null,
// position, report). The reader keeps in `position` the 1-based index of
// the string it is reading (0 outside the strings, and while it checks for
// an interrupt), through which the R layer names the element of an error
// raised downstream; it leaves its problem report in `report`.
enum data_slot {
  strings_slot,
  type_slot,
  strict_slot,
  check_slot,
  null_slot,
  position_slot,
  report_slot
};

SEXP read_geometries(SEXP data, wk_handler_t* handler) {
  SEXP strings = VECTOR_ELT(data, strings_slot);
  const R_xlen_t size = XLENGTH(strings);
  double* position = REAL(VECTOR_ELT(data, position_slot));

  feature_reader reader;
  reader.handler = handler;
  reader.feature = 0;
  reader.geometry_type = static_cast<std::uint32_t>(Rf_asInteger(VECTOR_ELT(data, type_slot)));
  reader.kind = static_cast<wendlepath::feature_kind>(reader.geometry_type - 1);
  reader.strict = Rf_asLogical(VECTOR_ELT(data, strict_slot)) == TRUE;
  reader.check = reader.strict || Rf_asLogical(VECTOR_ELT(data, check_slot)) == TRUE;
  reader.make_null = Rf_asLogical(VECTOR_ELT(data, null_slot)) == TRUE;
  reader.log.clear();

  wk_vector_meta_t vector_meta;
  WK_VECTOR_META_RESET(vector_meta, reader.geometry_type);
  vector_meta.size = size;
  vector_meta.flags |= WK_FLAG_DIMS_UNKNOWN;

  if (handler->vector_start(&vector_meta, handler->handler_data) == WK_CONTINUE) {
    for (R_xlen_t i = 0; i < size; ++i) {
      if (wendlepath_r::is_interrupt_point(i)) {
        *position = 0;
        R_CheckUserInterrupt();
      }
      *position = static_cast<double>(i) + 1;
      reader.feature = i;
      int result = handler->feature_start(&vector_meta, i, handler->handler_data);
      if (result == WK_CONTINUE) result = read_feature(reader, STRING_ELT(strings, i));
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
