// R boundary: the simdjson implementation that reads JSON here. simdjson
// picks one per process at its first use, or the one that
// SIMDJSON_FORCE_IMPLEMENTATION names; a name it does not know gives its
// "unsupported" implementation, which refuses every byte as not UTF-8, and
// a known one that this processor cannot run would crash on its first
// instruction. Every JSON read checks first, so the user sees which
// variable to fix.

#ifndef WENDLEPATH_R_JSON_IMPLEMENTATION_H
#define WENDLEPATH_R_JSON_IMPLEMENTATION_H

namespace wendlepath_r {

// Raises an argument error naming SIMDJSON_FORCE_IMPLEMENTATION and the
// implementations that run here unless the one in use is one of them.
// Call it where no object with a destructor is alive: it may not return.
void check_json_implementation();

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_JSON_IMPLEMENTATION_H
