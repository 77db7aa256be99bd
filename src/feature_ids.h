// The rules of part and ring ids, R-free: every route that gives a feature
// of several strings their ids (compressed_features(), the JSON reader,
// the feature walker) checks them here, so all accept and refuse alike.
//
// A feature's strings carry, one per string, part ids (the strings of a
// part follow each other under one id; any ids do, wk numbers parts
// across a whole vector) and, for polygons, ring ids (1 the shell, then
// 2, 3, ... its holes; a ring id of 1 starts the next polygon).

#ifndef WENDLEPATH_FEATURE_IDS_H
#define WENDLEPATH_FEATURE_IDS_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace wendlepath {

// The id no string can have: R's NA_integer_, which R defines as INT_MIN.
constexpr int missing_id = INT_MIN;

// The ids of a feature's strings, one per string, or nullptr where the
// feature gives none.
struct feature_ids {
  const int* part;
  const int* ring;
};

enum class id_problem {
  none,
  part_missing,                  // a part id that is NA
  ring_ids_off_polygons,         // ring ids on a feature that is not a polygon
  rings_not_numbered,            // ring ids that do not count 1, 2, ... per polygon
  ids_disagree,                  // a part starting where no ring id is 1, or the reverse
  line_part_of_several_strings,  // a line is one string
  part_strings_apart,            // a part id that comes back after another part's
};

// The message of a problem, as the feature's refusal gives it ("has ...").
const char* id_problem_message(id_problem problem);

// Whether a number can be an id: a whole number within R's integer range.
inline bool is_whole_id(double value) {
  return value >= -2147483647.0 && value <= 2147483647.0 && value == std::floor(value);
}

// Whether string `string` of a feature starts a part (a polygon of a
// polygon vector, a line of a line vector): a ring id of 1, else a new
// part id; without ids every string does, except the rings of a polygon.
// `vector_type` is the vector's geometry code (geometry_types.h).
bool starts_part(const feature_ids& ids, std::uint32_t vector_type, std::size_t string);

// The room, in ints, that check_feature_ids() needs beside a feature of
// `strings` strings: none when its parts' ids run in order (each part's id
// above, or each below, the one before), so none can come back.
std::size_t id_scratch_size(const feature_ids& ids, std::size_t strings);

// The first rule the ids of a feature of `strings` strings break, or
// id_problem::none. `scratch` holds id_scratch_size() ints (nullptr when
// that is 0); its contents are overwritten.
id_problem check_feature_ids(const feature_ids& ids, std::size_t strings, std::uint32_t vector_type,
                             int* scratch);

}  // namespace wendlepath

#endif  // WENDLEPATH_FEATURE_IDS_H
