// R boundary: the files the JSON reader reads. A path is opened without
// blocking and must name a regular file: a named pipe with no writer would
// otherwise hang the open, and a device or a directory has no size to read.
// Paths open in any encoding: on Unix in the native encoding R gives, on
// Windows as UTF-16.

#ifndef WENDLEPATH_R_JSON_INPUT_H
#define WENDLEPATH_R_JSON_INPUT_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cstddef>

namespace wendlepath_r {

// Reads the `length` bytes of the file at `path` (a string) into `place`.
// Raises an argument error when it is not a regular file, cannot be read,
// or no longer has `length` bytes; checks for an interrupt between
// megabytes, the file closed before any jump.
void read_json_file(SEXP path, unsigned char* place, std::size_t length);

// The length of a byte order mark at the start of [first, first + length):
// 3 for UTF-8's, else 0. Pages start past it.
inline std::size_t byte_order_mark_length(const unsigned char* first, std::size_t length) {
  return length >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF ? 3 : 0;
}

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_JSON_INPUT_H
