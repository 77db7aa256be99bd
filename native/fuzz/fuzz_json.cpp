// libFuzzer harness for the JSON reader's R-free core.
//
// Any bytes are read as one page, and again split into two pages (where
// the first byte says). Whatever the outcome, the reading must hold
// together: per-string vectors as long as the strings, every range inside
// the pages or the unescaped strings, cells in row order inside the
// features read, and a problem's place inside the input. A poll that stops
// the walk at a call the input chooses must end it as interrupted. Any
// breach aborts, and so does anything AddressSanitizer or
// UndefinedBehaviorSanitizer sees.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_reader.h"
#include "r_simdjson.h"

namespace {

using wendlepath_json::json_reading;
using wendlepath_json::json_status;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "BROKEN: %s\n", what);
  std::abort();
}

void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

struct poll_count {
  unsigned calls = 0;
  unsigned stop_at = 0;  // 0: never
};

bool poll(void* context) {
  poll_count& count = *static_cast<poll_count*>(context);
  return ++count.calls == count.stop_at;
}

// Whether [offset, offset + length) is inside a page or the unescaped strings.
bool inside(const json_reading& reading, std::size_t offset, std::size_t length) {
  if (offset >= reading.buffer_size) {
    const std::size_t at = offset - reading.buffer_size;
    return at <= reading.unescaped.size() && length <= reading.unescaped.size() - at;
  }
  for (const auto& page : reading.pages) {
    if (offset >= page.base && offset - page.base <= page.length &&
        length <= page.length - (offset - page.base)) {
      return true;
    }
  }
  return false;
}

void check(const json_reading& reading, json_status status, const poll_count& count) {
  require(status == reading.status, "the status returned is the reading's");
  if (count.stop_at != 0 && count.calls >= count.stop_at) {
    require(status == json_status::interrupted, "a poll that stops ends the walk");
  }
  if (status == json_status::malformed) {
    const auto& place = reading.place;
    require(!reading.problem.empty(), "a problem says what");
    require(place.page >= 1 && place.page <= reading.pages.size(), "the page is a page");
    const std::size_t length = reading.pages[place.page - 1].length;
    require(place.byte >= 1 && place.byte <= length + 1, "the byte is in the page");
    require(place.line >= 1 && place.line <= place.byte, "the line is before the byte");
    require(place.has_field || place.field.empty(), "no field, no name");
    return;
  }
  if (status != json_status::ok) return;
  const auto& geometry = reading.geometry;
  require(geometry.feature_strings.size() == reading.features, "one count per feature");
  const std::size_t strings = geometry.offsets.size();
  require(geometry.lengths.size() == strings && geometry.part_ids.size() == strings &&
              geometry.ring_ids.size() == strings,
          "per-string vectors as long as the strings");
  std::size_t counted = 0;
  for (int count_of_feature : geometry.feature_strings) {
    require(count_of_feature >= -1, "a count is -1 or more");
    if (count_of_feature > 0) counted += static_cast<std::size_t>(count_of_feature);
  }
  require(counted == strings, "the counts add up to the strings");
  for (std::size_t i = 0; i < strings; ++i) {
    require(geometry.lengths[i] >= 0, "a string's length");
    require(inside(reading, geometry.offsets[i], static_cast<std::size_t>(geometry.lengths[i])),
            "a string inside the input");
  }
  for (const auto& column : reading.columns) {
    std::size_t next_row = 0;
    for (const auto& cell : column.cells) {
      require(cell.row >= next_row && cell.row < reading.features, "cells in row order");
      next_row = static_cast<std::size_t>(cell.row) + 1;
      if (cell.length >= 0) {
        require(inside(reading, cell.offset, static_cast<std::size_t>(cell.length)),
                "a cell's text inside the input");
      } else {
        require(
            cell.length == wendlepath_json::cell_true || cell.length == wendlepath_json::cell_false,
            "a cell without text is a logical");
        require((column.kinds & wendlepath_json::kind_bool) != 0, "a logical's column");
      }
    }
    require(column.cells.empty() || column.kinds != 0, "a column knows its kinds");
    require(reading.layout.chosen.empty() || reading.layout.chosen.count(column.name) == 1,
            "only chosen columns are read");
    require(reading.layout.keep_nested || (column.kinds & wendlepath_json::kind_json) == 0,
            "nested values refused are not read");
    if ((column.kinds & wendlepath_json::kind_json) != 0) {
      for (const auto& cell : column.cells) {
        require(cell.length > 0, "JSON text of a value is never empty");
      }
    }
  }
  require(reading.out_of_range == 0 || reading.out_of_range_feature >= 1,
          "an infinite number has its feature");
}

// A service's own layout: features, geometry and ids inside objects, two
// objects of attributes, a crs inside an object.
void use_service_layout(wendlepath_json::json_layout& layout) {
  using wendlepath_json::layout_role;
  layout = wendlepath_json::json_layout();
  wendlepath_json::add_pointer(layout, layout_role::features, "/d/f");
  wendlepath_json::add_pointer(layout, layout_role::crs, "/m/crs");
  wendlepath_json::add_pointer(layout, layout_role::geometry_type, "/m/t");
  wendlepath_json::add_pointer(layout, layout_role::geometry, "/s/t");
  wendlepath_json::add_pointer(layout, layout_role::part_id, "/s/p");
  wendlepath_json::add_pointer(layout, layout_role::ring_id, "/s/r");
  wendlepath_json::add_pointer(layout, layout_role::attributes, "/properties");
  wendlepath_json::add_pointer(layout, layout_role::attributes, "/q");
}

void read(const std::vector<std::string>& pages, unsigned stop_at, const std::string& attributes,
          unsigned variant) {
  std::string buffer;
  json_reading reading;
  for (const std::string& page : pages) {
    reading.pages.push_back({buffer.size(), page.size()});
    buffer += page;
    buffer.append(simdjson::SIMDJSON_PADDING, '\0');
  }
  reading.buffer = reinterpret_cast<const unsigned char*>(buffer.data());
  reading.buffer_size = buffer.size();
  if ((variant & 1u) != 0) {
    use_service_layout(reading.layout);
  } else if (!attributes.empty()) {
    wendlepath_json::add_pointer(reading.layout, wendlepath_json::layout_role::attributes,
                                 "/" + attributes);
  }
  // Nested values refused, or only some columns chosen.
  reading.layout.keep_nested = (variant & 2u) == 0;
  if ((variant & 4u) != 0) reading.layout.chosen.emplace("a", 0);
  poll_count count;
  count.stop_at = stop_at;
  reading.poll = {poll, &count};
  const json_status status = wendlepath_json::read_json(reading);
  check(reading, status, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const unsigned first = size > 0 ? data[0] : 0;
  const std::string attributes = (first & 1u) != 0 ? "properties" : "";
  const unsigned variant = (first >> 1) & 7u;
  read({text}, 0, attributes, variant);
  if (size > 1) {
    const std::size_t split = 1 + (first * 131u) % (size - 1);
    read({text.substr(0, split), text.substr(split)}, (first >> 4) & 3u, attributes, variant);
  }
  return 0;
}
