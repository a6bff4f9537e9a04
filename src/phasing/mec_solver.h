// Minimum error correction (MEC) over a fragment-by-site matrix: split the
// fragments into two haplotypes and give each haplotype one allele (0 or 1)
// per site so that the weight of the entries that disagree with their
// haplotype's allele is smallest.
#ifndef TOVA_MEC_SOLVER_H
#define TOVA_MEC_SOLVER_H

#include <cstdint>
#include <vector>

// The evidence of one fragment at one site: the weight (read count) behind
// allele 0 and behind allele 1.
struct mec_entry {
  unsigned int fragment;
  unsigned int site;
  std::uint32_t weight0;
  std::uint32_t weight1;
};

// Sites are columns in ascending order (index = order along the sequence);
// at most one entry per fragment and site.
struct mec_problem {
  unsigned int n_fragments = 0;
  unsigned int n_sites = 0;
  std::vector<mec_entry> entries;
};

struct mec_solution {
  std::vector<int> side;  // per fragment: 0 or 1 (0 for a fragment without entries)
  // Per site and side: the allele that side's haplotype carries, or -1 when
  // no fragment of that side has evidence there.
  std::vector<int> allele0;
  std::vector<int> allele1;
  std::uint64_t cost = 0;  // total weight of the entries that disagree
};

// The cost of one side at one site: the weight against the cheaper allele.
// Its allele is 0 when the weights tie.
inline std::uint64_t side_cost(std::uint64_t sum0, std::uint64_t sum1) {
  return sum1 <= sum0 ? sum1 : sum0;
}

// Cost of a given split (side per fragment), each side taking its cheaper
// allele at every site.
std::uint64_t mec_cost(mec_problem const& problem, std::vector<int> const& side);

// Dynamic programme over the sites, one state per split of the fragments
// active at a site (those whose first and last entry enclose it), as the
// read-based phasers do. Exact when no site has more than max_coverage active
// fragments. Otherwise the fragments of largest total weight that keep every
// site within max_coverage are solved exactly (ties: lower fragment first)
// and each remaining one joins the side whose alleles it contradicts least
// (ties: side 0). Among equal-cost splits it keeps the one whose state masks
// are smallest, so the result is a function of the problem alone. Fragments
// without entries get side 0. max_coverage is capped at 20.
mec_solution solve_mec(mec_problem const& problem, unsigned int max_coverage);

#endif
