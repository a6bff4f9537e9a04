// RcppProgress behind the progress_monitor seam. Thread 0 draws the bar and
// polls R for an interrupt; other threads only count and read the abort flag.
#include <omp.h>

#include <progress.hpp>

#include "host/error_barrier.h"
#include "host/r_progress.h"

namespace {

struct poll_state {
  SEXP classes;
  SEXP caught = nullptr;
};

SEXP check_interrupt(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// Preserved first, so the state never names a condition that R may collect.
SEXP keep_condition(SEXP condition, void* data) {
  R_PreserveObject(condition);
  static_cast<poll_state*>(data)->caught = condition;
  return R_NilValue;
}

void poll_in_toplevel(void* data) {
  poll_state* state = static_cast<poll_state*>(data);
  R_tryCatch(check_interrupt, nullptr, state->classes, keep_condition, state, nullptr, nullptr);
}

}  // namespace

r_progress::r_progress(unsigned long max, bool display)
    : progress(std::make_unique<Progress>(max, display)),
      next_poll(std::chrono::steady_clock::now()) {
  auto make_classes = [] {
    Rcpp::Shield<SEXP> classes(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
    R_PreserveObject(classes);
    return static_cast<SEXP>(classes);
  };
  condition_classes = call_r_protected(make_classes);
}

r_progress::~r_progress() {
  if (caught != nullptr) R_ReleaseObject(caught);
  R_ReleaseObject(condition_classes);
}

void r_progress::increment() { progress->increment(); }

bool r_progress::is_aborted() const { return aborted.load(); }

bool r_progress::check_abort() {
  if (aborted.load()) return true;
  if (omp_get_thread_num() != 0) return false;
  auto const now = std::chrono::steady_clock::now();
  if (now < next_poll) return false;
  next_poll = now + poll_interval;
  poll_state state{condition_classes};
  bool const clean = R_ToplevelExec(poll_in_toplevel, &state);
  if (state.caught != nullptr) {
    if (caught == nullptr) {
      caught = state.caught;
    } else {
      R_ReleaseObject(state.caught);
    }
  }
  if (!clean || state.caught != nullptr) {
    aborted.store(true);
    Progress::monitor().abort();  // the bar stays incomplete
  }
  return aborted.load();
}

SEXP r_progress::condition() const { return caught != nullptr ? caught : R_NilValue; }
