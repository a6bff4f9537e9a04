/*
 * Sizes a thread team in two steps: plan_threads() caps the request by arithmetic, then
 * startable_threads() tests that number by really starting threads.
 */
#include "driver/thread_budget.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

int machine_thread_limit() {
  return std::max(1, std::min(omp_get_num_procs(), omp_get_thread_limit()));
}

int startable_threads(int wanted) {
  if (wanted <= 1) return 1;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::thread> probes;
  probes.reserve(static_cast<std::size_t>(wanted - 1));
  // Holds each probe until all have been tried; if early ones could exit, the count would not show
  // how many can live together.
  auto wait_for_release = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
  };
  for (int k = 1; k < wanted; ++k) {
    try {
      probes.emplace_back(wait_for_release);
    } catch (std::system_error const&) {
      break;
    }
  }
  {
    // Setting the flag under the mutex keeps a probe from missing the wake-up between its test and
    // its wait.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  for (std::thread& t : probes) t.join();
  return 1 + static_cast<int>(probes.size());
}

thread_plan plan_threads(unsigned int requested, long long n_items) {
  // With a machine limit of 8, a request of 16 for 3 items gives 3, and a request of 0 gives 1.
  long long wanted = std::max(1LL, static_cast<long long>(requested));
  wanted = std::min(wanted, std::max(1LL, n_items));
  wanted = std::min(wanted, static_cast<long long>(machine_thread_limit()));
  int const w = static_cast<int>(wanted);
  return {w, startable_threads(w)};
}
