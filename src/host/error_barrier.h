// The error barrier of the entry points: runs an operation and turns any
// exception that leaves it into an R error.
//
// R's jumps out of an operation use Rcpp's unwind protection. The barrier
// itself is not Rcpp's BEGIN_RCPP/END_RCPP: that one raises a condition of
// class "std::runtime_error"/"C++Error" with the R call attached, reports
// other exceptions as "c++ exception (unknown reason)" and reads a null
// what() as a string; callers here see a plain R error with the exact text,
// or "Unknown error".
#ifndef TOVA_ERROR_BARRIER_H
#define TOVA_ERROR_BARRIER_H

#include <Rcpp.h>

#include <exception>
#include <type_traits>

// Raises an R error whose text is `message` (taken as data, never as a
// format) and does not return.
[[noreturn]] void report_error(const char* message);

namespace tova_barrier {

template <typename Call>
SEXP run_r_call(void* call) {
  return (*static_cast<Call*>(call))();
}

}  // namespace tova_barrier

// Runs `call` (R API calls returning a SEXP) so that an R error raised inside
// it, e.g. by Rf_warning under options(warn = 2), unwinds the operation's C++
// objects as an exception instead of skipping their destructors. Use it inside
// an operation, for R calls that can raise an R error. The exception is
// Rcpp's Rcpp::LongjumpException, which does not derive from std::exception,
// so that only the barrier handles it: the barrier lets the C++ frames of the
// operation unwind first and then resumes R's jump.
template <typename Call>
SEXP call_r_protected(Call& call) {
  return Rcpp::unwindProtect(tova_barrier::run_r_call<Call>, &call);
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
  } catch (Rcpp::LongjumpException const& pending) {
    *jump = pending.token;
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
  if (jump != nullptr) Rcpp::internal::resumeJump(jump);
  if (failure != nullptr) report_error(failure);
  return result;
}

#endif
