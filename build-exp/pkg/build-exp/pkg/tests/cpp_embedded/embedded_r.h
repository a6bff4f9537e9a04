// Helpers for tests that run the R boundary inside an embedded R session.
#ifndef TOVA_EMBEDDED_R_H
#define TOVA_EMBEDDED_R_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <string>

// Runs `code` between two protected markers and reports whether it left R's
// protection stack at the depth it found: after `code`, popping one entry
// must free the upper marker only, popping a second the lower one. Runs inside
// R_ToplevelExec, so an R error in `code` is contained (and reported as false).
bool leaves_protection_depth_unchanged(void (*code)(void*), void* data);

template <typename Code>
bool leaves_protection_depth_unchanged(Code& code) {
  return leaves_protection_depth_unchanged([](void* p) { (*static_cast<Code*>(p))(); }, &code);
}

// Result of running code under R's error handler.
struct r_outcome {
  bool failed;
  std::string message;  // the R error's message when failed
  SEXP value;           // the value returned otherwise (unprotected)
};

// Runs `body` under R_tryCatchError.
r_outcome run_catching_r_error(SEXP (*body)(void*), void* data);

// Evaluates one line of R code in the global environment (unprotected value).
SEXP eval_r(char const* code);

#endif
