// The rules of part and ring ids (see the header).

#include "feature_ids.h"

#include <algorithm>

#include "geometry_types.h"

namespace wendlepath {

namespace {

bool is_polygon_type(std::uint32_t vector_type) {
  return vector_type == code_polygon || vector_type == code_multipolygon;
}

bool is_line_type(std::uint32_t vector_type) {
  return vector_type == code_linestring || vector_type == code_multilinestring;
}

// Whether the ids of the parts, in the order they start, only rise or only
// fall: then no id comes back, and nothing needs sorting.
bool parts_in_order(const int* part, std::size_t strings) {
  // Both start true, so zero or one string, or one id throughout, counts as in order. Ids 5, 5, 7,
  // 9 leave `rising` set; 5, 7, 5 clear `falling` at the second string and `rising` at the third,
  // which ends the loop.
  bool rising = true, falling = true;
  for (std::size_t string = 1; string < strings && (rising || falling); ++string) {
    // A repeated id continues the same part. Without this skip the strict comparisons below would
    // clear both flags.
    if (part[string] == part[string - 1]) continue;
    rising = rising && part[string] > part[string - 1];
    falling = falling && part[string] < part[string - 1];
  }
  return rising || falling;
}

}  // namespace

const char* id_problem_message(id_problem problem) {
  switch (problem) {
    case id_problem::none:
      break;
    case id_problem::part_missing:
      return "has a part id that is NA";
    case id_problem::ring_ids_off_polygons:
      return "has ring ids, which only the rings of polygons have";
    case id_problem::rings_not_numbered:
      return "has ring ids that do not number each polygon's rings from 1, in order";
    case id_problem::ids_disagree:
      return "has part ids and ring ids that disagree: a ring id of 1 starts each part, and only "
             "it";
    case id_problem::line_part_of_several_strings:
      return "has a line part of several strings; each line is one string";
    case id_problem::part_strings_apart:
      return "has a part whose strings are not consecutive: its id comes back after another "
             "part's";
  }
  return "";
}

bool starts_part(const feature_ids& ids, std::uint32_t vector_type, std::size_t string) {
  if (string == 0) return true;
  // Ring ids decide alone when present, even beside part ids; check_feature_ids() refuses features
  // where the two disagree.
  if (ids.ring != nullptr) return ids.ring[string] == 1;
  if (ids.part != nullptr) return ids.part[string] != ids.part[string - 1];
  return vector_type != code_polygon;
}

std::size_t id_scratch_size(const feature_ids& ids, std::size_t strings) {
  if (ids.part == nullptr || parts_in_order(ids.part, strings)) return 0;
  // Counts runs of equal ids, not distinct ids: 3, 3, 1, 3 gives 3. The first run has no change
  // before it, hence the start at 1.
  std::size_t parts = 1;
  for (std::size_t string = 1; string < strings; ++string) {
    if (ids.part[string] != ids.part[string - 1]) ++parts;
  }
  return parts;
}

id_problem check_feature_ids(const feature_ids& ids, std::size_t strings, std::uint32_t vector_type,
                             int* scratch) {
  if (strings == 0) return id_problem::none;
  if (ids.ring != nullptr && !is_polygon_type(vector_type)) {
    return id_problem::ring_ids_off_polygons;
  }
  for (std::size_t string = 0; string < strings; ++string) {
    if (ids.part != nullptr && ids.part[string] == missing_id) return id_problem::part_missing;
    if (ids.ring == nullptr) continue;
    // Above 1, so ring - 1 cannot overflow, and NA is neither.
    const int ring = ids.ring[string];
    // The first string must have ring id 1, and each later one either restarts at 1 or adds one to
    // its predecessor: 1, 2, 1, 2, 3 passes, 1, 3 does not.
    const bool numbered = ring == 1 || (string > 0 && ring > 1 && ids.ring[string - 1] == ring - 1);
    if (!numbered) return id_problem::rings_not_numbered;
    if (ids.part != nullptr && string > 0 &&
        (ring == 1) != (ids.part[string] != ids.part[string - 1])) {
      return id_problem::ids_disagree;
    }
  }
  if (is_line_type(vector_type)) {
    // Ring ids were refused above for lines, so only part ids can fail here: 4, 4 stops at the
    // second string, while no ids at all passes.
    for (std::size_t string = 1; string < strings; ++string) {
      if (!starts_part(ids, vector_type, string)) return id_problem::line_part_of_several_strings;
    }
  }
  const std::size_t parts = id_scratch_size(ids, strings);
  // Returns before `scratch` is touched, which is why it may be nullptr in this case.
  if (parts == 0) return id_problem::none;
  // Parts out of order: an id that comes back is a repeat once sorted.
  std::size_t part = 0;
  // One id is stored per run, by the same comparison id_scratch_size() counts with, so exactly
  // `parts` ints are written.
  scratch[part++] = ids.part[0];
  for (std::size_t string = 1; string < strings; ++string) {
    if (ids.part[string] != ids.part[string - 1]) scratch[part++] = ids.part[string];
  }
  // Ids 3, 3, 1, 3 are stored as 3, 1, 3 and sort to 1, 3, 3, where the equal neighbours reveal
  // the returning part.
  std::sort(scratch, scratch + parts);
  if (std::adjacent_find(scratch, scratch + parts) != scratch + parts) {
    return id_problem::part_strings_apart;
  }
  return id_problem::none;
}

}  // namespace wendlepath
