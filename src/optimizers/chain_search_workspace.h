// Buffers that a fast_chain_search borrows for one chunk and hands back when
// it ends, so that the chunks one thread fits reuse their capacity instead of
// allocating them again: the per-read and per-base tables and the chains'
// cached terms. Only fast_chain_search reads or writes them; their contents
// between two searches mean nothing.
//
// A workspace belongs to one thread and serves one search at a time: it must
// not be shared by searches that run at once (the search holds the buffers
// while it lives). What it keeps between chunks is bounded by the largest
// chunk it served: tables sized to that chunk's reads, bases and positions,
// and per chain id buffers for at most the span of the chunk's longest read.
#ifndef TOVA_CHAIN_SEARCH_WORKSPACE_H
#define TOVA_CHAIN_SEARCH_WORKSPACE_H

#include <cstdint>
#include <vector>

#include "optimizers/chain_state.h"

struct chain_search_workspace {
  std::vector<unsigned int> x, count;
  std::vector<chain_state> chain;
  chain_state spare_chain[2];
  std::vector<double> genotype_prior, empty_term, prior_absmax, base_absmax, base_loglike,
      single_term, coverage_prior_abs, alone_value;
  std::vector<std::uint64_t> chain_changed_at, count_stamp;
  std::vector<char> alone_known;
  std::vector<int> piece_of;
};

#endif
