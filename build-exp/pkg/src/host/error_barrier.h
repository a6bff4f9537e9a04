// The error barrier of the entry points: runs an operation and turns any
// exception that leaves it into an R error.
#ifndef TOVA_ERROR_BARRIER_H
#define TOVA_ERROR_BARRIER_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <csetjmp>
#include <exception>
#include <type_traits>

// Raises an R error whose text is `message` (taken as data, never as a
// format) and does not return.
[[noreturn]] void report_error(const char* message);

// Thrown by call_r_protected when the R code it ran ended in an R error (or
// another jump of R's). It deliberately does not derive from std::exception,
// so that only the barrier handles it: the barrier lets the C++ frames of the
// operation unwind first and then resumes R's jump.
class r_jump_pending {
 public:
  explicit r_jump_pending(SEXP continuation) : continuation(continuation) {}
  SEXP continuation;  // preserved until the barrier resumes the jump
};

namespace tova_barrier {

template <typename Call>
SEXP run_r_call(void* call) {
  return (*static_cast<Call*>(call))();
}

inline void jump_back(void* target, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(target), 1);
}

}  // namespace tova_barrier

// Runs `call` (R API calls returning a SEXP) so that an R error raised inside
// it, e.g. by Rf_warning under options(warn = 2), unwinds the operation's C++
// objects as an exception instead of skipping their destructors. Use it inside
// an operation, for R calls that can raise an R error.
template <typename Call>
SEXP call_r_protected(Call& call) {
  SEXP continuation = R_MakeUnwindCont();
  R_PreserveObject(continuation);
  std::jmp_buf target;
  if (setjmp(target)) throw r_jump_pending(continuation);
  SEXP result = R_UnwindProtect(tova_barrier::run_r_call<Call>, &call, tova_barrier::jump_back,
                                &target, continuation);
  R_ReleaseObject(continuation);
  return result;
}

namespace tova_barrier {

// Copies `message` (or "Unknown error" for a null pointer) into a static
// buffer that outlives the exception, and returns the buffer.
const char* keep_message(const char* message) noexcept;

// Runs `operation`; on an exception, stores the kept message in *failure (or
// a pending R jump in *jump) and returns R_NilValue. Every object of the
// operation has been destroyed when this returns.
template <typename Operation>
SEXP run_catching(Operation& operation, const char** failure, SEXP* jump) noexcept {
  try {
    return operation();
  } catch (r_jump_pending const& pending) {
    *jump = pending.continuation;
  } catch (std::exception const& e) {
    *failure = keep_message(e.what());
  } catch (...) {
    *failure = keep_message(nullptr);
  }
  return R_NilValue;
}

}  // namespace tova_barrier

// Returns operation()'s R value, or raises an R error with the exception's
// what() text (verbatim; "Unknown error" for a null text or an exception not
// derived from std::exception). The error is raised from a frame in which no
// object with a destructor is alive: R's error longjmps past it.
template <typename Operation>
SEXP call_with_error_barrier(Operation operation) {
  static_assert(std::is_trivially_destructible_v<Operation>,
                "the operation outlives the barrier's frame only if nothing needs destroying");
  const char* failure = nullptr;
  SEXP jump = nullptr;
  SEXP result = tova_barrier::run_catching(operation, &failure, &jump);
  if (jump != nullptr) {
    R_ReleaseObject(jump);
    R_ContinueUnwind(jump);
  }
  if (failure != nullptr) report_error(failure);
  return result;
}

#endif
