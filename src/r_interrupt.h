// R boundary: checks for a user interrupt or a time limit from code that
// must not be jumped over (frames that hold objects with destructors, or
// a simdjson parser). R_CheckUserInterrupt() runs inside R_UnwindProtect():
// when R starts a jump (an interrupt, the error of a time limit), the jump
// is held in a token, the caller unwinds its own frames by returning, and
// the boundary resumes the jump with R_ContinueUnwind() once nothing with
// a destructor is alive. An interrupt so arrives as an interrupt and a time
// limit as an error that tryCatch(error =) catches.

#ifndef WENDLEPATH_R_INTERRUPT_H
#define WENDLEPATH_R_INTERRUPT_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace wendlepath_r {

// A token for held jumps, from R_MakeUnwindCont(): the caller protects it
// for as long as it may check.
SEXP make_jump_token();

// Runs R_CheckUserInterrupt(); true when R started a jump, which `token`
// now holds: unwind, then call resume_jump(token).
bool jump_pending(SEXP token);

// Resumes the jump that `token` holds. Does not return.
[[noreturn]] void resume_jump(SEXP token);

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_INTERRUPT_H
