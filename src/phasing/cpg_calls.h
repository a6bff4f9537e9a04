// The methylation calls of each chain's reads at the CpGs of a chunk's own
// range, for linking by methylation (methylation_linking.h).
#ifndef TOVA_CPG_CALLS_H
#define TOVA_CPG_CALLS_H

#include <cstdint>
#include <vector>

#include "sequence/bam_reader.h"
#include "tova_armadillo.h"

// One chain's reads at one CpG, both strands merged: position is that of the
// C on the forward strand; a forward read there reads C (marked) or T
// (unmarked), a reverse read at the G after it G (marked) or A (unmarked).
struct chain_cpg {
  int position;
  unsigned int chain;
  std::uint32_t marked;
  std::uint32_t unmarked;
};

// The calls of the first read_chain.n_elem reads (read r in renumbered chain
// read_chain(r), on strand read_strand(r): 0 forward, 1 reverse) at the CpGs
// of the reference (reference(k) is the base code at absolute position
// reference_offset + k) whose C lies in own_start..own_end (absolute,
// inclusive), so that a read fetched by two chunks counts once. Ascending
// by position, then chain; only entries with a call.
std::vector<chain_cpg> collect_cpg_calls(std::vector<aligned_read> const& reads,
                                         arma::Col<unsigned int> const& read_chain,
                                         arma::Col<int> const& read_strand,
                                         arma::Col<char> const& reference, int reference_offset,
                                         int own_start, int own_end);

#endif
