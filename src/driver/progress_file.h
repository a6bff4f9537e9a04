// A progress monitor that also reports the chunks done to a small text file,
// so that a process outside the fit (the parent of a genome run) can show how
// far the fit is. The file holds one line, "<done> <total>"; it is replaced
// whole (written under a temporary name, then renamed), so a reader never
// sees half a line.
#ifndef TOVA_PROGRESS_FILE_H
#define TOVA_PROGRESS_FILE_H

#include <atomic>
#include <chrono>
#include <string>

#include "optimizers/progress_monitor.h"

// Writes "<done> <total>\n" to path. Returns false when the file cannot be
// written; progress is a side channel and never fails a fit.
bool write_progress_file(std::string const& path, unsigned long done, unsigned long total);

// Forwards every call to the inner monitor and counts increments. Only thread
// 0 (the thread that started the fit) writes the file: from check_abort(),
// when the count changed and at least `interval` has passed since the last
// write. The constructor writes "0 <total>"; flush() writes the count now
// and is called once the parallel work is over.
class progress_file_monitor : public progress_monitor {
 public:
  progress_file_monitor(progress_monitor& inner, std::string path, unsigned long total,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(250));

  void increment() override;
  bool is_aborted() const override;
  bool check_abort() override;
  void flush();

  unsigned long done() const { return count.load(); }

 private:
  progress_monitor& inner;
  std::string const path;
  unsigned long const total;
  std::chrono::milliseconds const interval;
  std::atomic<unsigned long> count{0};
  // Touched by thread 0 only.
  unsigned long written = 0;
  std::chrono::steady_clock::time_point next_write;
};

#endif
