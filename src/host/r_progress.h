// The progress monitor of a fit in the R package: RcppProgress's console bar
// behind the driver's progress_monitor seam, and a poll for a user interrupt
// that keeps the condition R signalled.
#ifndef TOVA_R_PROGRESS_H
#define TOVA_R_PROGRESS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "optimizers/progress_monitor.h"

class Progress;

// Owns the process's one RcppProgress monitor from construction to
// destruction; create and destroy it on R's thread, outside parallel work.
// The destructor completes the bar unless the run was interrupted.
//
// check_abort() on thread 0 (R's thread) asks R, at most once per
// poll_interval, whether the user interrupted. R's check runs in a top-level
// context with one handler for "interrupt" and "error" conditions, so no R
// handler of the caller runs and no jump leaves the parallel loop: a user
// interrupt, or an R error raised by the check (an elapsed-time limit of
// setTimeLimit()), records an abort and keeps the condition for the caller.
class r_progress : public progress_monitor {
 public:
  r_progress(unsigned long max, bool display);
  ~r_progress() override;
  r_progress(r_progress const&) = delete;
  r_progress& operator=(r_progress const&) = delete;

  void increment() override;
  bool is_aborted() const override;
  bool check_abort() override;

  // The condition of the interrupt or error that aborted the run (R_NilValue
  // if none was seen, or when the check left by another jump). The caller
  // protects it; the monitor releases its own hold when destroyed.
  SEXP condition() const;

  static constexpr std::chrono::milliseconds poll_interval{10};

 private:
  std::unique_ptr<Progress> progress;
  // Set on thread 0, read by every thread.
  std::atomic<bool> aborted{false};
  SEXP caught = nullptr;   // preserved while held
  SEXP condition_classes;  // preserved: c("interrupt", "error")
  std::chrono::steady_clock::time_point next_poll;
};

#endif
