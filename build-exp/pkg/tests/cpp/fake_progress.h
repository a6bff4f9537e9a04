// A progress monitor for tests: counts calls and simulates a user interrupt
// on a chosen call of check_abort(). Safe to share between threads.
#ifndef TOVA_TESTS_FAKE_PROGRESS_H
#define TOVA_TESTS_FAKE_PROGRESS_H

#include <atomic>

#include "optimizers/progress_monitor.h"

class fake_progress : public progress_monitor {
 public:
  // abort_on_check: the 1-based number of the check_abort() call that records
  // the abort (0: never). The abort then stays recorded.
  explicit fake_progress(unsigned int abort_on_check = 0) : abort_on_check(abort_on_check) {}

  void increment() override { ++increments; }
  bool is_aborted() const override { return aborted; }
  bool check_abort() override {
    unsigned int call = ++checks;
    if (abort_on_check != 0 && call >= abort_on_check) aborted = true;
    return aborted;
  }
  // Records an abort directly, as if an earlier check had seen an interrupt.
  void abort() { aborted = true; }

  unsigned int const abort_on_check;
  std::atomic<unsigned int> increments{0};
  std::atomic<unsigned int> checks{0};
  std::atomic<bool> aborted{false};
};

#endif
