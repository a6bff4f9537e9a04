// The error barrier of the entry points: runs an operation and turns any
// exception that leaves it into an R error.
#ifndef TOVA_ERROR_BARRIER_H
#define TOVA_ERROR_BARRIER_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <exception>
#include <type_traits>

// Raises an R error whose text is `message` (taken as data, never as a
// format) and does not return.
[[noreturn]] void report_error(const char* message);

namespace tova_barrier {

// Copies `message` (or "Unknown error" for a null pointer) into a static
// buffer that outlives the exception, and returns the buffer.
const char* keep_message(const char* message) noexcept;

// Runs `operation`; on an exception, stores the kept message in *failure and
// returns R_NilValue. Every object of the operation has been destroyed when
// this returns.
template <typename Operation>
SEXP run_catching(Operation& operation, const char** failure) noexcept {
  try {
    return operation();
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
  SEXP result = tova_barrier::run_catching(operation, &failure);
  if (failure != nullptr) report_error(failure);
  return result;
}

#endif
