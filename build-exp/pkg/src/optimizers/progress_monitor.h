// The progress and interrupt seam of a fit. The chain search and the chunk
// run talk to the host only through this interface: the R boundary passes an
// adapter around RcppProgress's monitor, tests pass a fake.
#ifndef TOVA_PROGRESS_MONITOR_H
#define TOVA_PROGRESS_MONITOR_H

class progress_monitor {
 public:
  virtual ~progress_monitor() = default;
  // Counts one finished chunk. Safe on any thread.
  virtual void increment() = 0;
  // Whether an abort has been recorded. Reads the flag only.
  virtual bool is_aborted() const = 0;
  // On thread 0 asks the host whether the user interrupted and records an
  // abort; on every thread returns whether an abort is recorded.
  virtual bool check_abort() = 0;
};

#endif
