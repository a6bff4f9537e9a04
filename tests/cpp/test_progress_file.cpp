// The progress file of a fit: written whole, by thread 0 only, and never a
// reason for a fit to fail.
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/progress_file.h"
#include "fake_progress.h"
#include "test_fixtures.h"

namespace {

// An unopenable path yields an empty string here, so a missing file shows up as a failed
// comparison, not as an exception.
std::string contents(std::string const& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace

TEST(ProgressFile, ReportsStartCountsAndFlushWhileForwardingToTheHost) {
  fixtures::temp_dir dir;
  std::string const path = dir.file("tile_000001");
  fake_progress host;
  // Construction alone must write the zero count, and the zero interval lets the very next check
  // write again.
  progress_file_monitor monitor(host, path, 5, std::chrono::milliseconds(0));
  EXPECT_EQ(contents(path), "0 5\n");
  monitor.increment();
  monitor.increment();
  EXPECT_EQ(contents(path), "0 5\n");  // counting alone writes nothing
  EXPECT_FALSE(monitor.check_abort());
  EXPECT_EQ(contents(path), "2 5\n");
  monitor.increment();
  monitor.flush();
  EXPECT_EQ(contents(path), "3 5\n");
  EXPECT_EQ(host.increments.load(), 3u);
  EXPECT_EQ(host.checks.load(), 1u);
  // No sibling with the .partial suffix may remain once the count is in place.
  EXPECT_FALSE(std::ifstream(path + ".partial").good());
}

TEST(ProgressFile, WritesAtMostOncePerInterval) {
  fixtures::temp_dir dir;
  std::string const path = dir.file("tile");
  fake_progress host;
  // The initial write already counts against the one-hour interval, so the check below leaves "0
  // 4" standing; flush ignores the interval and writes "1 4".
  progress_file_monitor monitor(host, path, 4, std::chrono::hours(1));
  monitor.increment();
  monitor.check_abort();
  EXPECT_EQ(contents(path), "0 4\n");
  monitor.flush();
  EXPECT_EQ(contents(path), "1 4\n");
}

TEST(ProgressFile, PassesTheHostsAbortAndSurvivesAnUnwritablePath) {
  fake_progress host(1);
  progress_file_monitor monitor(host, "/nonexistent-dir/tile", 2, std::chrono::milliseconds(0));
  monitor.increment();
  EXPECT_TRUE(monitor.check_abort());
  EXPECT_TRUE(monitor.is_aborted());
  // With the directory absent, this must return normally; the direct call below reports the same
  // failure as false.
  monitor.flush();
  EXPECT_FALSE(write_progress_file("/nonexistent-dir/tile", 1, 2));
}

TEST(ProgressFile, OnlyThreadZeroWrites) {
  fixtures::temp_dir dir;
  std::string const path = dir.file("tile");
  fake_progress host;
  progress_file_monitor monitor(host, path, 8, std::chrono::milliseconds(0));
#pragma omp parallel num_threads(2)
  {
#pragma omp barrier
    // Thread 1 adds to the shared count, but its check must not write even though the zero
    // interval would allow it.
    if (omp_get_thread_num() == 1) {
      monitor.increment();
      monitor.check_abort();
    }
  }
  EXPECT_EQ(contents(path), "0 8\n");
  // Outside the parallel region the caller is thread 0 again, so this check writes the increment
  // made by thread 1.
  monitor.check_abort();
  EXPECT_EQ(contents(path), "1 8\n");
}
