// The chain of each read as its rank among the chunk's chain ids: the result
// lists a chunk's chains in ascending order of their ids, numbered from 0.
#ifndef TOVA_CHAIN_RANKS_H
#define TOVA_CHAIN_RANKS_H

#include <algorithm>
#include <vector>

// Rank (0-based) of each read's chain id among the distinct ids of
// `read_chain`.
inline std::vector<int> chain_ranks(std::vector<int> const& read_chain) {
  std::vector<int> ids = read_chain;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<int> ranks(read_chain.size());
  for (std::size_t r = 0; r < read_chain.size(); ++r)
    ranks[r] =
        static_cast<int>(std::lower_bound(ids.begin(), ids.end(), read_chain[r]) - ids.begin());
  return ranks;
}

#endif
