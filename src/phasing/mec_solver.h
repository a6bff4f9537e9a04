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
  // No split costs less than lower_bound; exact when cost equals it (always
  // so when no site has more than max_coverage active rows).
  std::uint64_t lower_bound = 0;
  bool exact = true;
};

// The cost of one side at one site: the weight against the cheaper allele.
// Its allele is 0 when the weights tie.
inline std::uint64_t side_cost(std::uint64_t sum0, std::uint64_t sum1) {
  return sum1 <= sum0 ? sum1 : sum0;
}

// Cost of a given split (side per fragment), each side taking its cheaper
// allele at every site.
std::uint64_t mec_cost(mec_problem const& problem, std::vector<int> const& side);

// Dynamic programme over the sites, one state per split of the rows active
// at a site (those whose first and last entry enclose it), as the read-based
// phasers do. Identical fragments are first made one row (summed weights),
// which keeps the optimum. Exact when no site has more than max_coverage
// active rows (capped at 20; the programme's work and memory grow as 2^cap
// per site). Otherwise the rows of largest total weight that keep every site
// within the cap are solved exactly (ties: lower row first); their optimum
// is a lower bound of the whole problem's (leaving rows out never raises it).
// Each remaining row joins the side whose alleles it contradicts least (ties:
// side 0), then single rows move to the other side while that lowers the
// cost; the result is flagged exact when its cost meets the bound. Among
// equal-cost splits the programme keeps the one whose state masks are
// smallest, so the result is a function of the problem alone. Fragments
// without entries get side 0.
mec_solution solve_mec(mec_problem const& problem, unsigned int max_coverage);

#endif
