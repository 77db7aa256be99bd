// R boundary: interrupts and time limits held across C++ frames (see
// r_interrupt.h).

#include "r_interrupt.h"

#include <R_ext/Utils.h>

#include <csetjmp>

namespace wendlepath_r {

namespace {

SEXP check_user_interrupt(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// Called by R_UnwindProtect() when R_CheckUserInterrupt() returns or
// jumps; on a jump, it leaves through the caller's setjmp() rather than
// letting R go on unwinding. Only R's own C frames lie between the two.
void leave_on_jump(void* buffer, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(buffer), 1);
}

}  // namespace

SEXP make_jump_token() { return R_MakeUnwindCont(); }

bool jump_pending(SEXP token) {
  std::jmp_buf buffer;
  if (setjmp(buffer) != 0) return true;
  R_UnwindProtect(check_user_interrupt, nullptr, leave_on_jump, &buffer, token);
  return false;
}

void resume_jump(SEXP token) {
  R_ContinueUnwind(token);
  // R_ContinueUnwind() does not return; this tells the compiler so.
  Rf_error("unreachable");
}

}  // namespace wendlepath_r
