// The progress monitor of a fit in the R package: RcppProgress's console bar
// and user-interrupt check behind the driver's progress_monitor seam.
#ifndef TOVA_R_PROGRESS_H
#define TOVA_R_PROGRESS_H

#include <memory>

#include "optimizers/progress_monitor.h"

class Progress;

// Owns the process's one RcppProgress monitor from construction to
// destruction; create and destroy it on R's thread, outside parallel work.
// The destructor completes the bar unless the run was interrupted.
class r_progress : public progress_monitor {
 public:
  r_progress(unsigned long max, bool display);
  ~r_progress() override;
  r_progress(r_progress const&) = delete;
  r_progress& operator=(r_progress const&) = delete;

  void increment() override;
  bool is_aborted() const override;
  bool check_abort() override;

 private:
  std::unique_ptr<Progress> progress;
};

#endif
