// How many threads a fit runs on. The OpenMP run time ends the process when
// it cannot start a thread of a team, so the team is sized to what the
// machine and the process can start before the parallel region begins.
#ifndef TOVA_THREAD_BUDGET_H
#define TOVA_THREAD_BUDGET_H

// The most threads a fit uses on this machine: the processors available to
// the process (its CPU affinity, as OpenMP counts them), and no more than
// OMP_THREAD_LIMIT allows. At least 1.
int machine_thread_limit();

// Of `wanted` threads (the calling thread included), how many can run at once
// now: starts wanted - 1 short-lived threads, all alive together, and returns
// 1 plus the number that started (never more than `wanted`, at least 1). A
// process or memory limit that stops thread creation thus shrinks the team
// instead of ending the process.
int startable_threads(int wanted);

struct thread_plan {
  int wanted;   // the request capped by the work, the machine and OMP_THREAD_LIMIT
  int started;  // what the process can start now (<= wanted)
};

// The team of a run over n_items items that asks for `requested` threads (0
// means one).
thread_plan plan_threads(unsigned int requested, long long n_items);

#endif
