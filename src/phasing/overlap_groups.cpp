// Sorts the spans and sweeps them, extending a group while the next span
// starts inside its reach.
#include "phasing/overlap_groups.h"

#include <algorithm>
#include <numeric>
#include <tuple>

std::vector<unsigned int> overlap_groups(std::vector<item_span> spans) {
  std::vector<std::size_t> order(spans.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted instead of the spans, so head can be filled in input order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(spans[a].sequence, spans[a].first, spans[a].item) <
           std::tie(spans[b].sequence, spans[b].first, spans[b].item);
  });
  std::vector<unsigned int> head(spans.size());
  std::size_t k = 0;
  while (k < order.size()) {
    item_span const& first = spans[order[k]];
    int reach = first.last;
    std::size_t e = k;
    // The head passes its own test when its first is not after its last, which is what moves e
    // beyond k.
    while (e < order.size() && spans[order[e]].sequence == first.sequence &&
           spans[order[e]].first <= reach) {
      // A nested span must not shorten the reach: 10-50, 20-30 and 40-60 form one group, and 61-70
      // starts another.
      reach = std::max(reach, spans[order[e]].last);
      head[order[e]] = first.item;
      ++e;
    }
    k = e;
  }
  return head;
}
