// The rules of the chain search that the plain and the fast search share:
// where a chain is cut, the chain-count prior, which chains a span may join,
// and the sweeps of the two phases with their iteration limit.
#ifndef TOVA_CHAIN_RULES_H
#define TOVA_CHAIN_RULES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "model/alignment_data.h"
#include "optimizers/progress_monitor.h"

// --- the genotype prior of the chain scores ------------------------------------

// Log prior of genotype g (0..5) at a position with reference base `ref` and
// alternative base `alt`: log_ref_prior when the genotype shows either base,
// otherwise log_nonref_prior.
inline double genotype_log_prior(unsigned int g, char ref, char alt, double log_ref_prior,
                                 double log_nonref_prior) {
  char const base = static_cast<char>(g % 4 + 1);
  return base == ref || base == alt ? log_ref_prior : log_nonref_prior;
}

// --- the split rule ------------------------------------------------------------

// Whether a chain is cut before a member starting at `start` whose
// predecessor in member order ends at `prev_end`: they overlap by less than
// min_overlap_length.
inline bool cut_before(int start, int prev_end, int min_overlap_length) {
  return static_cast<long long>(start) > static_cast<long long>(prev_end) - min_overlap_length + 1;
}

// --- the chain-count prior -------------------------------------------------------

// Entries of the chain-count prior table: counts of 10000 chains or more at a
// position are not scored.
constexpr unsigned int chain_count_prior_size = 10000;

// Entry k: the log prior of k + 1 chains at a position, the geometric prior
// p (1-p)^k formed by repeated multiplication, then its logarithm; entries
// that underflow to 0 become -inf.
// The first `entries` of the table (all by default).
inline std::vector<double> chain_count_log_prior(double haplo_prior,
                                                 unsigned int entries = chain_count_prior_size) {
  std::vector<double> prior(entries);
  if (entries == 0) return prior;
  prior[0] = haplo_prior;
  for (unsigned int k = 1; k < entries; ++k) {
    prior[k] = (1.0 - haplo_prior) * prior[k - 1];
  }
  for (double& v : prior) v = std::log(v);
  return prior;
}

// --- the candidate rule ----------------------------------------------------------

// The reads the candidate rule examines for a span, read numbers first to
// last: from the reads covering span_start up to the reads covering span_end
// (with all_starts, on to every read starting inside the span). Which chains
// they belong to is all the rule reads besides the reads themselves.
struct candidate_read_range {
  unsigned int first = 0;
  unsigned int last = 0;
};
inline candidate_read_range candidate_reads(alignment_data const& data, int span_start,
                                            int span_end, bool all_starts) {
  candidate_read_range range;
  range.first = data.reads_at_position(span_start).min();
  range.last = data.reads_at_position(span_end).max();
  // Reads are in start order: those starting inside the span follow.
  if (all_starts) {
    while (range.last + 1 < data.n_reads && data.read_start(range.last + 1) <= span_end) {
      ++range.last;
    }
  }
  return range;
}

// Ascending distinct ids (chain_of(r) of read r) of the chains a span
// [span_start, span_end] may join: of the reads covering span_start up to
// the reads covering span_end (with all_starts, on to every read starting
// inside the span), those starting inside the span that overlap it by at
// least min_overlap_length. Both covering lists must be non-empty (min() and
// max() of an empty vector throw). Throws std::runtime_error "Internal error"
// for a non-positive overlap.
template <typename ChainOf>
std::vector<unsigned int> candidate_chains(alignment_data const& data, int span_start, int span_end,
                                           int min_overlap_length, bool all_starts,
                                           ChainOf chain_of) {
  candidate_read_range const range = candidate_reads(data, span_start, span_end, all_starts);
  unsigned int const first = range.first;
  unsigned int const last = range.last;
  std::vector<unsigned int> ids;
  // Room for one id per read and one more that a caller may append.
  if (last >= first) ids.reserve(static_cast<std::size_t>(last - first) + 2);
  for (unsigned int r = first; r <= last; ++r) {
    int const read_start = data.read_start(r);
    if (read_start < span_start) continue;
    int const overlap = std::min(span_end, static_cast<int>(data.read_end(r))) - read_start + 1;
    if (overlap <= 0) throw std::runtime_error("Internal error");
    if (overlap < min_overlap_length) continue;
    ids.push_back(chain_of(r));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// --- the sweeps ------------------------------------------------------------------

[[noreturn]] inline void iteration_limit_reached() {
  throw std::runtime_error("Max iteration limit reached");
}

// One phase of the search: sweeps until a sweep moves nothing. Each sweep
// starts with begin_sweep(), which gives the number n of its items (0 ends
// the phase), then calls try_move(i) for i = 0..n-1, polling
// progress.check_abort() before each. Returns the number of sweeps that moved
// something (0 after an abort). Throws "Max iteration limit reached" when
// max_iterations is 0 or that many sweeps in a row moved something.
template <typename BeginSweep, typename TryMove>
unsigned int sweep_until_still(unsigned int max_iterations, progress_monitor& progress,
                               BeginSweep begin_sweep, TryMove try_move) {
  if (max_iterations == 0) iteration_limit_reached();
  if (progress.is_aborted()) return 0;
  unsigned int sweeps = 0;
  while (true) {
    std::size_t const n = begin_sweep();
    if (n == 0 || progress.is_aborted()) return sweeps;
    unsigned int moves = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (progress.check_abort()) break;
      if (try_move(i)) ++moves;
    }
    if (moves == 0) return sweeps;
    ++sweeps;
    if (sweeps >= max_iterations) iteration_limit_reached();
    if (progress.is_aborted()) return 0;
  }
}

// Alternates the read phase and the chain phase until a pass of both moves
// nothing (or an abort).
template <typename Search>
void alternate_phases(Search& search, progress_monitor& progress) {
  while (true) {
    unsigned int const read_sweeps = search.optimize_reads(progress);
    unsigned int const chain_sweeps = search.optimize_haplochains(progress);
    if (read_sweeps + chain_sweeps == 0) return;
  }
}

#endif
