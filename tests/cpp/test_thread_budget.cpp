#include <gtest/gtest.h>

#include <algorithm>

#include "driver/thread_budget.h"

TEST(thread_budget, team_is_capped_by_work_and_machine) {
  int const limit = machine_thread_limit();
  ASSERT_GE(limit, 1);
  struct plan_case {
    unsigned int requested;
    long long items;
    int wanted;
  } const cases[] = {
      {0, 10, 1},  // 0 means one thread
      {1, 10, 1},
      {1000000, 1000000, limit},             // never more than the machine
      {4294967295u, 5, std::min(5, limit)},  // the largest unsigned request
      {8, 3, std::min(3, limit)},            // never more than the chunks
      {8, 0, 1},                             // no chunk still runs one thread
  };
  for (plan_case const& c : cases) {
    thread_plan const plan = plan_threads(c.requested, c.items);
    EXPECT_EQ(plan.wanted, c.wanted) << c.requested << " threads, " << c.items << " items";
    EXPECT_EQ(plan.started, plan.wanted) << "no process limit here";
  }
}

TEST(thread_budget, startable_threads_counts_the_calling_thread) {
  EXPECT_EQ(startable_threads(-3), 1);
  EXPECT_EQ(startable_threads(1), 1);
  EXPECT_EQ(startable_threads(6), 6);
}
