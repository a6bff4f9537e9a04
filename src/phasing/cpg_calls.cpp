// Marked and unmarked read bases per chain at the reference's CpGs.
#include "phasing/cpg_calls.h"

#include <algorithm>
#include <map>
#include <utility>

// Counts, per chain and CpG, the reads that show the cytosine marked or unmarked. Each read base
// is moved to the position of the C it reports on, checked against the own range and the
// reference, and added to an ordered map whose walk gives the sorted result.
std::vector<chain_cpg> collect_cpg_calls(std::vector<aligned_read> const& reads,
                                         arma::Col<unsigned int> const& read_chain,
                                         arma::Col<int> const& read_strand,
                                         arma::Col<char> const& reference, int reference_offset,
                                         int own_start, int own_end) {
  constexpr char c = 1, g = 2, a = 3, t = 4;
  long long const n_reference = static_cast<long long>(reference.n_elem);
  auto is_cpg = [&](long long p) {  // p: absolute position of the C
    long long const k = p - reference_offset;
    // The G must lie in the reference too, so a C at its last position does not count.
    return k >= 0 && k + 1 < n_reference && reference(k) == c && reference(k + 1) == g;
  };
  std::map<std::pair<int, unsigned int>, std::pair<std::uint32_t, std::uint32_t>> calls;
  for (arma::uword r = 0; r < read_chain.n_elem; ++r) {
    aligned_read const& read = reads[r];
    bool const forward = read_strand(r) == 0;
    for (arma::uword k = 0; k < read.bases.n_elem; ++k) {
      char const base = read.bases(k);
      if (base == 0) continue;
      long long const at = static_cast<long long>(read.position) + static_cast<long long>(k);
      // A forward T at 100 and a reverse G at 101 both count at 100: one unmarked, one marked.
      long long const cpg = forward ? at : at - 1;  // the C of the CpG
      if (cpg < own_start || cpg > own_end || !is_cpg(cpg)) continue;
      bool const marked = forward ? base == c : base == g;
      bool const unmarked = forward ? base == t : base == a;
      if (!marked && !unmarked) continue;
      // Reached only with a call, as the lookup creates the entry.
      auto& n = calls[{static_cast<int>(cpg), read_chain(r)}];
      (marked ? n.first : n.second) += 1;
    }
  }
  std::vector<chain_cpg> out;
  out.reserve(calls.size());
  for (auto const& kv : calls)
    out.push_back({kv.first.first, kv.first.second, kv.second.first, kv.second.second});
  return out;
}
