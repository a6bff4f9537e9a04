// The chunk count of a running fit, reported to a file on thread 0.
#include "driver/progress_file.h"

#include <omp.h>

#include <cstdio>
#include <utility>

// Until the rename, a failure leaves whatever stood at path untouched; only the partial file is
// removed.
bool write_progress_file(std::string const& path, unsigned long done, unsigned long total) {
  std::string const partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return false;
  bool const printed = std::fprintf(file, "%lu %lu\n", done, total) > 0;
  // Buffered text may reach the disk only on closing, so a full disk can show up here first.
  // Closing is a separate statement so that it also happens after a failed print.
  bool const closed = std::fclose(file) == 0;
  if (!printed || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

progress_file_monitor::progress_file_monitor(progress_monitor& inner, std::string path,
                                             unsigned long total,
                                             std::chrono::milliseconds interval)
    : inner(inner),
      path(std::move(path)),
      total(total),
      interval(interval),
      next_write(std::chrono::steady_clock::now() + interval) {
  // The member is meant: the parameter path has been moved from.
  write_progress_file(this->path, 0, total);
}

void progress_file_monitor::increment() {
  ++count;
  inner.increment();
}

bool progress_file_monitor::is_aborted() const { return inner.is_aborted(); }

bool progress_file_monitor::check_abort() {
  bool const aborted = inner.check_abort();
  if (omp_get_thread_num() == 0) {
    unsigned long const now_done = count.load();
    if (now_done != written) {
      auto const now = std::chrono::steady_clock::now();
      // Counts 5, 6 and 7 reached within one interval give one write, of 7.
      if (now >= next_write) {
        write_progress_file(path, now_done, total);
        written = now_done;
        next_write = now + interval;
      }
    }
  }
  return aborted;
}

void progress_file_monitor::flush() {
  // Ignores the interval, so the final count is reported even right after a timed write.
  written = count.load();
  write_progress_file(path, written, total);
}
