// Per-component haplotype levels at CpGs and the side each loose chain's
// calls favour.
#include "phasing/methylation_linking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace {

// Span covered by one component's phased chains together; the id travels along because sorting
// takes the entry away from its map key.
struct component_span {
  unsigned int sequence;
  int first;
  int last;
  std::size_t component;
};

}  // namespace

std::vector<methylation_choice> choose_by_methylation(std::vector<methylated_chain> const& phased,
                                                      std::vector<std::size_t> const& component,
                                                      std::vector<int> const& side,
                                                      std::vector<methylated_chain> const& loose,
                                                      methylation_test const& test) {
  // Each entry starts as component -1, side 0, and stays so unless a component passes the test
  // below.
  std::vector<methylation_choice> out(loose.size());
  // Per component and CpG: marked and unmarked calls of side 0, then side 1.
  std::map<std::pair<std::size_t, int>, std::array<std::uint64_t, 4>> levels;
  std::map<std::size_t, component_span> spans;
  for (std::size_t k = 0; k < phased.size(); ++k) {
    methylated_chain const& c = phased[k];
    // The insertion takes effect for a component's first chain; later chains widen that entry. The
    // sequence is kept from the first chain, so a component's chains must share one sequence.
    auto const found =
        spans.emplace(component[k], component_span{c.sequence, c.first, c.last, component[k]});
    if (!found.second) {
      found.first->second.first = std::min(found.first->second.first, c.first);
      found.first->second.last = std::max(found.first->second.last, c.last);
    }
    for (cpg_count const& x : c.cpgs) {
      auto& n = levels[{component[k], x.position}];
      // Side s fills slots 2s and 2s + 1, so a side other than 0 or 1 would index outside the four
      // counters. A new entry starts with zero counts.
      n[2 * side[k]] += x.marked;
      n[2 * side[k] + 1] += x.unmarked;
    }
  }
  // Components by sequence and first position, with the running largest
  // last position, so the ones overlapping a chain are found by a search.
  std::vector<component_span> order;
  order.reserve(spans.size());
  for (auto const& kv : spans) order.push_back(kv.second);
  std::sort(order.begin(), order.end(), [](component_span const& a, component_span const& b) {
    return std::tie(a.sequence, a.first, a.component) < std::tie(b.sequence, b.first, b.component);
  });
  // Sorting by first position leaves the last positions unordered. Spans 10-500, 20-50 and 60-80
  // have lasts 500, 50, 80 but reach 500, 500, 500; the maximum restarts at each new sequence.
  std::vector<int> reach(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    bool const same = k > 0 && order[k - 1].sequence == order[k].sequence;
    reach[k] = same ? std::max(reach[k - 1], order[k].last) : order[k].last;
  }

  for (std::size_t u = 0; u < loose.size(); ++u) {
    methylated_chain const& c = loose[u];
    // Each CpG adds at most one to the informative count, so a shorter chain could not pass later.
    if (c.cpgs.size() < test.min_cpgs) continue;
    // The first component of the sequence whose reach gets to the chain.
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(order.begin(), order.end(), c.sequence,
                         [](component_span const& a, unsigned int s) { return a.sequence < s; }) -
        order.begin());
    std::size_t const sequence_first = k;
    k = static_cast<std::size_t>(
        std::partition_point(reach.begin() + static_cast<long>(sequence_first), reach.end(),
                             [&](int r) { return r < c.first; }) -
        reach.begin());
    double best = 0;
    for (; k < order.size() && order[k].sequence == c.sequence && order[k].first <= c.last; ++k) {
      // The reach may come from an earlier, longer span, so this component itself can still end
      // before the chain.
      if (order[k].last < c.first) continue;
      std::size_t const id = order[k].component;
      double ratio = 0;  // side 0 over side 1
      unsigned int informative = 0;
      for (cpg_count const& x : c.cpgs) {
        auto const found = levels.find({id, x.position});
        if (found == levels.end()) continue;
        auto const& n = found->second;
        std::uint64_t const reads0 = n[0] + n[1];
        std::uint64_t const reads1 = n[2] + n[3];
        // Both sides need enough calls. With min_reads of at least 1 this also keeps the raw
        // levels from dividing by zero.
        if (reads0 < test.min_reads || reads1 < test.min_reads) continue;
        // The added 0.5 and 1 keep each level strictly between 0 and 1, so the logarithms stay
        // finite: 10 marked of 10 gives 10.5 / 11 = 0.955, and 0 of 10 gives 0.045.
        double const level0 = (static_cast<double>(n[0]) + 0.5) / (static_cast<double>(reads0) + 1);
        double const level1 = (static_cast<double>(n[2]) + 0.5) / (static_cast<double>(reads1) + 1);
        double const raw0 = static_cast<double>(n[0]) / static_cast<double>(reads0);
        double const raw1 = static_cast<double>(n[2]) / static_cast<double>(reads1);
        // The difference is tested on raw shares, since smoothing shrinks it: 6 of 6 against 0 of
        // 6 is 1 raw but 0.857 smoothed.
        if (std::fabs(raw0 - raw1) < test.min_difference) continue;
        ++informative;
        // Positive terms favour side 0. At levels 0.955 and 0.045 a marked call adds log(21) =
        // 3.04, so two such calls (6.09) miss a threshold of 6.9 and three (9.13) reach it.
        ratio += x.marked * std::log(level0 / level1) +
                 x.unmarked * std::log((1 - level0) / (1 - level1));
      }
      if (informative < test.min_cpgs || std::fabs(ratio) < test.min_log_ratio) continue;
      // Components arrive by position, not by id, so equal ratios need this explicit comparison.
      // Before a first choice the stored component is -1, which no id undercuts.
      bool const tie = std::fabs(ratio) == best && static_cast<long>(id) < out[u].component;
      if (std::fabs(ratio) > best || tie) {
        best = std::fabs(ratio);
        out[u].component = static_cast<long>(id);
        out[u].side = ratio > 0 ? 0 : 1;
      }
    }
  }
  return out;
}
