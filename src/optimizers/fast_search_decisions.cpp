// The decisions of the fast search and its two phases: a move is decided
// from the estimates when their bounds settle it, otherwise from the exact
// values of the candidates that could win; the sweeps are the shared ones of
// chain_rules.h.
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "optimizers/chain_rules.h"
#include "optimizers/fast_chain_search.h"
#include "optimizers/move_choice.h"
#include "optimizers/rounding_bounds.h"

namespace {

// The first maximum of the contenders' exact values, or -1 when it does not
// exceed the threshold. Every candidate outside the contenders is certainly
// below the best of them, so this is the choice the exact values of all
// candidates make.
long choose_among(std::vector<double> const& values, std::vector<char> const& contenders) {
  long best = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!contenders[i]) continue;
    if (best < 0 || values[i] > values[static_cast<std::size_t>(best)]) best = static_cast<long>(i);
  }
  return best >= 0 && values[static_cast<std::size_t>(best)] > min_move_gain ? best : -1;
}

}  // namespace

bool fast_chain_search::settle(std::vector<double> const& estimate,
                               std::vector<double> const& bound, long& chosen,
                               std::vector<char>& contenders) {
  std::size_t const n = estimate.size();
  double highest = minus_inf;
  for (std::size_t i = 0; i < n; ++i) highest = std::max(highest, estimate[i] + bound[i]);
  if (highest <= min_move_gain) {
    chosen = -1;  // no value can exceed the threshold
    return true;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (estimate[i] > estimate[best]) best = i;
  }
  double const low = estimate[best] - bound[best];
  bool certain = low > min_move_gain;
  contenders.assign(n, 0);
  contenders[best] = 1;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == best) continue;
    double const high = estimate[j] + bound[j];
    // An earlier candidate wins a tie, a later one must not exceed.
    if (j < best ? !(low > high) : !(low >= high)) {
      certain = false;
      contenders[j] = 1;
    }
  }
  if (certain) chosen = static_cast<long>(best);
  return certain;
}

#ifdef TOVA_CHECK_DECISIONS
// The checking build: every decision taken from estimates (settled by their
// bounds, or among the contenders they leave) is taken again from the exact
// values of all candidates, and every estimate is compared with its exact
// value; a disagreement stops the search.
template <typename Values>
void fast_chain_search::check_decision(long chosen, Values values) const {
  std::vector<double> const exact = values(nullptr);
  for (std::size_t i = 0; i < exact.size(); ++i) {
    double const error = std::fabs(exact[i] - estimate_buffer[i]);
    if (!(error <= bound_buffer[i])) {
      std::ostringstream message;
      message.precision(17);
      message << "fast chain search: the estimate " << estimate_buffer[i] << " of candidate " << i
              << " is " << error << " off its exact value " << exact[i] << ", beyond its bound "
              << bound_buffer[i];
      throw std::logic_error(message.str());
    }
  }
  long const expected = choose_move(arma::Col<double>(exact));
  if (chosen != expected) {
    throw std::logic_error("fast chain search: a decision from estimates chose candidate " +
                           std::to_string(chosen) + ", the exact values choose " +
                           std::to_string(expected));
  }
}
#else
template <typename Values>
void fast_chain_search::check_decision(long, Values) const {}
#endif

template <typename Estimate, typename Values>
long fast_chain_search::decide(Estimate estimate, Values values) {
  ++counters.decisions;
  long chosen = -1;
  if (estimates) {
    switch (estimate(chosen)) {
      case estimate_outcome::settled:
        check_decision(chosen, values);
        return chosen;
      case estimate_outcome::contended:
        ++counters.exact_decisions;
        chosen = choose_among(values(&contenders_buffer), contenders_buffer);
        check_decision(chosen, values);
        return chosen;
      case estimate_outcome::exact_only:
        break;
    }
  }
  ++counters.exact_decisions;
  return choose_move(arma::Col<double>(values(nullptr)));
}

// A decision reads only the search's state (assignment, chains, counts),
// which changes only by moves, and each move first advances moves_made. So
// when nothing moved since the same read's (or chain's) last decision, that
// decision is taken again with the same inputs and gives the same result,
// which is no move: had it chosen one, the move would have advanced the
// count. It is then counted as before without being formed again; the
// checking build forms it and compares. (The caches a decision keeps are
// exact for the same state, so skipping their refresh changes nothing.)
template <typename Decide>
long fast_chain_search::repeated_decision(std::vector<std::uint64_t>& decided_at,
                                          std::vector<char>& exactly, std::size_t i,
                                          Decide decide_now) {
  if (decided_at.size() <= i) {
    decided_at.resize(i + 1, std::numeric_limits<std::uint64_t>::max());
    exactly.resize(i + 1, 0);
  }
  bool const repeated = estimates && decided_at[i] == moves_made;
#ifndef TOVA_CHECK_DECISIONS
  if (repeated) {
    ++counters.decisions;
    if (exactly[i]) ++counters.exact_decisions;
    return -1;
  }
#endif
  std::uint64_t const exact_before = counters.exact_decisions;
  long const chosen = decide_now();
  bool const exact = counters.exact_decisions != exact_before;
#ifdef TOVA_CHECK_DECISIONS
  if (repeated && (chosen != -1 || exact != (exactly[i] != 0))) {
    throw std::logic_error("fast chain search: a decision taken again with nothing moved differs");
  }
#endif
  decided_at[i] = moves_made;
  exactly[i] = exact ? 1 : 0;
  return chosen;
}

long fast_chain_search::choose_chain_move(unsigned int a,
                                          std::vector<unsigned int> const& candidates) {
  return repeated_decision(chain_decided_at, chain_decided_exactly, a, [&] {
    return decide(
        [&](long& chosen) { return estimate_chain_move(a, candidates, chosen); },
        [&](std::vector<char> const* only) { return chain_move_values(a, candidates, only); });
  });
}

long fast_chain_search::choose_read_move(unsigned int r,
                                         std::vector<unsigned int> const& candidates) {
  return repeated_decision(read_decided_at, read_decided_exactly, r, [&] {
    return decide(
        [&](long& chosen) { return estimate_read_move(r, candidates, chosen); },
        [&](std::vector<char> const* only) { return read_move_values(r, candidates, only); });
  });
}

bool fast_chain_search::check_read_moves(unsigned int r,
                                         std::vector<unsigned int> const& candidates,
                                         move_check& out) {
  long chosen = -1;
  if (estimate_read_move(r, candidates, chosen) == estimate_outcome::exact_only) return false;
  out.estimate = estimate_buffer;
  out.bound = bound_buffer;
  out.exact = read_move_values(r, candidates);
  return true;
}

bool fast_chain_search::check_chain_moves(unsigned int a,
                                          std::vector<unsigned int> const& candidates,
                                          move_check& out) {
  long chosen = -1;
  if (estimate_chain_move(a, candidates, chosen) == estimate_outcome::exact_only) return false;
  out.estimate = estimate_buffer;
  out.bound = bound_buffer;
  out.exact = chain_move_values(a, candidates);
  return true;
}

unsigned int fast_chain_search::optimize_reads(progress_monitor& progress) {
  return sweep_until_still(
      max_iterations, progress, [&] { return static_cast<std::size_t>(n_reads); },
      [&](std::size_t i) {
        unsigned int const r = static_cast<unsigned int>(i);
        std::vector<unsigned int> const& candidates = kept_read_candidates(r);
        long const chosen = choose_read_move(r, candidates);
        if (chosen < 0) return false;
        move_read(r, candidates[static_cast<std::size_t>(chosen)]);
        return true;
      });
}

unsigned int fast_chain_search::optimize_haplochains(progress_monitor& progress) {
  // The ids are fixed for the sweep; only the id being examined can lose its
  // reads during it.
  std::vector<unsigned int> ids;
  return sweep_until_still(
      max_iterations, progress,
      [&] {
        ids.clear();
        for (unsigned int c = 0; c <= max_id && c < chain.size(); ++c) {
          if (!chain[c].empty()) ids.push_back(c);
        }
        return ids.size();
      },
      [&](std::size_t i) {
        unsigned int const c = ids[i];
        std::vector<unsigned int> const candidates = chain_candidates(c);
        if (candidates.empty()) return false;
        long const chosen = choose_chain_move(c, candidates);
        if (chosen < 0) return false;
        move_chain(c, candidates[chosen]);
        return true;
      });
}

void fast_chain_search::optimize(progress_monitor& progress) { alternate_phases(*this, progress); }
