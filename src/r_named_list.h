// R boundary: lists that cross between the languages are named, and each
// side reads them by name. The names of a list's fields are written once,
// in a table beside the enum that numbers them; a list that lacks one of
// them, or holds one that is not in the table, is an error (the two
// languages disagree), never a field read for another.

#ifndef WENDLEPATH_R_NAMED_LIST_H
#define WENDLEPATH_R_NAMED_LIST_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace wendlepath_r {

// The `count` fields of `list` named by `names`, into `fields` in the
// table's order. `what` names the list in the error.
void named_fields(SEXP list, const char* const* names, int count, SEXP* fields, const char* what);

// A named list of `count` fields named by `names`, each R_NilValue; the
// caller protects it.
SEXP make_named_list(const char* const* names, int count);

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_NAMED_LIST_H
