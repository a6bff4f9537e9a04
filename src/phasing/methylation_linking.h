// Methylation as supporting evidence for haplotypes: a chain that shows no
// heterozygous site takes a haplotype of a phased block when the block's
// allele-phased chains show a clear methylation difference between its two
// haplotypes at CpGs the chain reads, and the chain's reads there favour one
// side strongly.
#ifndef TOVA_METHYLATION_LINKING_H
#define TOVA_METHYLATION_LINKING_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A chain's marked and unmarked reads at one CpG (position of its C).
struct cpg_count {
  int position;
  std::uint32_t marked;
  std::uint32_t unmarked;
};

// A chain as the linking sees it: sequence, span (inclusive) and its calls
// at CpGs, ascending by position.
struct methylated_chain {
  unsigned int sequence;
  int first;
  int last;
  std::vector<cpg_count> cpgs;
};

struct methylation_test {
  // A CpG tells a block's haplotypes apart when each has at least min_reads
  // calls there and their levels differ by at least min_difference.
  std::uint32_t min_reads = 6;
  double min_difference = 0.7;
  // A chain takes a side when it has calls at min_cpgs such CpGs of the
  // block and the log-likelihood ratio of its calls between the two sides
  // (each side's level there, (marked + 0.5) / (reads + 1)) is at least
  // min_log_ratio in the side's favour (6.9: 1000 to 1).
  unsigned int min_cpgs = 3;
  double min_log_ratio = 6.9;
};

// A chain's block (component) and side, or component -1 when none.
struct methylation_choice {
  long component = -1;
  int side = 0;
};

// For each of `loose`, the component and side its calls favour. phased[k]
// is a chain of component[k] (0-based ids, any order) on side side[k] (0 or
// 1), whose haplotype the alleles decided; only their calls make the
// components' levels. A loose chain is weighed against every component on
// its sequence whose span (that of its phased chains) overlaps its own; of
// those that pass the test the one with the largest ratio wins (ties: the
// lower component).
std::vector<methylation_choice> choose_by_methylation(std::vector<methylated_chain> const& phased,
                                                      std::vector<std::size_t> const& component,
                                                      std::vector<int> const& side,
                                                      std::vector<methylated_chain> const& loose,
                                                      methylation_test const& test);

#endif
