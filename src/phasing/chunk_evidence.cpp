// Read keys, the per-position pileup of a chunk's own range and the chains'
// reads at its heterozygous sites.
#include "phasing/chunk_evidence.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// Turns the fitted reads of a chunk into keys that can be compared between chunks and into counts
// of the bases that speak for two alleles. The evidence is built in passes: a pileup over the used
// reads, the choice of candidates and sites from it, then a second walk over the reads that splits
// the counts by chain. Choosing a site and counting a chain's support both go through
// allele_shown, so they follow one rule. Later passes use the candidate and site indices set by
// earlier ones, so their order matters.
constexpr std::uint64_t fnv_offset = 1469598103934665603ull;
constexpr std::uint64_t fnv_prime = 1099511628211ull;

void hash_bytes(std::uint64_t& h, void const* data, std::size_t n) {
  unsigned char const* p = static_cast<unsigned char const*>(data);
  for (std::size_t k = 0; k < n; ++k) {
    h ^= p[k];
    h *= fnv_prime;
  }
}

// Each step can be undone (xor with a shifted copy, product with an odd constant), so different
// inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The six pairs of bases, in the order ties are broken.
constexpr std::array<std::array<char, 2>, 6> base_pairs = {
    {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}};

}  // namespace

bool base_compatible(char read_base, int strand, char haplotype_base) {
  if (read_base == haplotype_base) return true;
  if (strand == 0) return read_base == 4 && haplotype_base == 1;
  return read_base == 3 && haplotype_base == 2;
}

int allele_shown(char base, int strand, char allele0, char allele1) {
  // A strand that cannot show one of the two bases says nothing of either:
  // a forward C at a C/T site (a marked C) would only ever speak for C.
  char const low = std::min(allele0, allele1);
  char const high = std::max(allele0, allele1);
  if (strand == 0 && low == 1 && high == 4) return -1;
  if (strand != 0 && low == 2 && high == 3) return -1;
  bool const fits0 = base_compatible(base, strand, allele0);
  bool const fits1 = base_compatible(base, strand, allele1);
  // Both fit or neither does. At C/A a forward T fits only C and gives 0; a forward G fits neither
  // and gives -1.
  if (fits0 == fits1) return -1;
  return fits0 ? 0 : 1;
}

std::vector<std::uint64_t> read_keys(std::string const& sequence,
                                     std::vector<aligned_read> const& reads, std::size_t n_used) {
  std::vector<std::uint64_t> keys(n_used);
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    std::uint64_t h = fnv_offset;
    hash_bytes(h, sequence.data(), sequence.size());
    if (read.name_key != 0) {
      hash_bytes(h, &read.name_key, sizeof read.name_key);
      // Leaves before the occurrence count: mates share a name and must get equal keys, which a
      // count would tell apart.
      keys[r] = mix(h);
      continue;
    }
    std::int32_t const position = read.position;
    std::uint64_t const n = read.bases.n_elem;
    hash_bytes(h, &position, sizeof position);
    hash_bytes(h, &n, sizeof n);
    if (n > 0) hash_bytes(h, read.bases.memptr(), n);
    // Identical nameless reads get 0, 1, 2 and so on in vector order, so duplicates keep separate
    // keys. Reordering the reads would swap those keys.
    std::uint32_t const occurrence = seen[h]++;
    keys[r] = mix(h ^ mix(occurrence));
  }
  return keys;
}

chunk_evidence collect_chunk_evidence(std::string const& sequence,
                                      std::vector<aligned_read> const& reads,
                                      arma::Col<unsigned int> const& read_chain,
                                      arma::Col<int> const& read_strand, int own_start, int own_end,
                                      site_test const& test) {
  chunk_evidence ev;
  ev.present = true;
  std::size_t const n_used = read_chain.n_elem;
  ev.read_chain.assign(read_chain.begin(), read_chain.end());
  ev.read_key = read_keys(sequence, reads, n_used);
  // Chains are numbered from 0, so the highest number plus one is the count. The empty case is
  // split off because max() needs an element.
  ev.n_chains = n_used == 0 ? 0 : read_chain.max() + 1;
  ev.chain_strand.assign(ev.n_chains, 0);
  // The last read of a chain sets its strand, so this relies on all reads of a chain sharing one.
  for (std::size_t r = 0; r < n_used; ++r) ev.chain_strand[read_chain(r)] = read_strand(r);
  if (n_used == 0) return ev;

  // Pileup of every position the reads reach: per position, strand and base.
  int extent_first = reads[0].position;
  long long extent_last = -1;
  for (std::size_t r = 0; r < n_used; ++r) {
    extent_first = std::min(extent_first, reads[r].position);
    extent_last = std::max(extent_last, static_cast<long long>(reads[r].position) +
                                            static_cast<long long>(reads[r].bases.n_elem) - 1);
  }
  if (extent_last < extent_first) return ev;
  std::size_t const n_positions = static_cast<std::size_t>(extent_last - extent_first + 1);
  // Slots 0 to 3 count forward C, G, A, T and slots 4 to 7 the reverse ones: a reverse A (code 3)
  // goes to 4 + 3 - 1 = 6.
  std::vector<std::array<std::uint32_t, 8>> pile(n_positions);
  for (auto& c : pile) c.fill(0);
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    int const s = read_strand(r) == 0 ? 0 : 1;
    for (arma::uword k = 0; k < read.bases.n_elem; ++k) {
      char const b = read.bases(k);
      if (b >= 1 && b <= 4)
        ++pile[static_cast<std::size_t>(read.position - extent_first) + k][4 * s + b - 1];
    }
  }

  // Index into ev.candidates and ev.sites by offset from extent_first, -1 for none. A site is
  // entered only after its candidate, so site_at >= 0 implies candidate_at >= 0.
  std::vector<int> candidate_at(n_positions, -1);
  std::vector<int> site_at(n_positions, -1);
  for (std::size_t k = 0; k < n_positions; ++k) {
    std::uint32_t best_minor = 0;
    std::uint32_t best_total = 0;
    int best_pair = -1;
    for (int q = 0; q < 6; ++q) {
      std::uint32_t n[2] = {0, 0};
      for (int s = 0; s < 2; ++s) {
        for (char b = 1; b <= 4; ++b) {
          int const a = allele_shown(b, s, base_pairs[q][0], base_pairs[q][1]);
          if (a >= 0) n[a] += pile[k][4 * s + b - 1];
        }
      }
      std::uint32_t const minor = std::min(n[0], n[1]);
      std::uint32_t const total = n[0] + n[1];
      // Strict comparisons keep the earlier pair on a full tie. With 6 C and 4 T forward and 5 C
      // and 5 T reverse, C/T ignores the forward reads and wins with 5 of 10, as every other pair
      // has an empty side.
      if (minor > best_minor || (minor == best_minor && total > best_total)) {
        best_minor = minor;
        best_total = total;
        best_pair = q;
      }
    }
    // A pair can be chosen on its total alone with no read on the rarer side, hence the test for
    // 0.
    if (best_pair < 0 || best_minor == 0 ||
        static_cast<double>(best_minor) < test.candidate_fraction * best_total)
      continue;
    int const position = extent_first + static_cast<int>(k);
    candidate_at[k] = static_cast<int>(ev.candidates.size());
    ev.candidates.push_back({position, {}});
    // With the default thresholds, 3 rare reads of 20 make a candidate (3 >= 2) but no site (3 <
    // 4).
    if (position < own_start || position > own_end || best_minor < test.min_allele_reads ||
        static_cast<double>(best_minor) < test.min_allele_fraction * best_total)
      continue;
    site_at[k] = static_cast<int>(ev.sites.size());
    ev.sites.push_back({position, base_pairs[best_pair][0], base_pairs[best_pair][1], {}});
  }

  // Each chain's reads per base at each candidate, and per allele at each site.
  std::vector<std::vector<std::array<std::uint32_t, 4>>> per_chain(
      ev.candidates.size(), std::vector<std::array<std::uint32_t, 4>>(ev.n_chains, {0, 0, 0, 0}));
  std::vector<read_observation> seen;
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    seen.clear();
    for (arma::uword k = 0; k < read.bases.n_elem; ++k) {
      std::size_t const at = static_cast<std::size_t>(read.position - extent_first) + k;
      char const b = read.bases(k);
      if (candidate_at[at] < 0 || b < 1 || b > 4) continue;
      ++per_chain[static_cast<std::size_t>(candidate_at[at])][read_chain(r)][b - 1];
      // Candidates are numbered by ascending position and a read is walked from its start, which
      // gives the order by read, then candidate.
      seen.push_back(
          {static_cast<unsigned int>(r), static_cast<unsigned int>(candidate_at[at]), b});
    }
    if (!seen.empty()) ev.observations.insert(ev.observations.end(), seen.begin(), seen.end());
  }
  for (std::size_t j = 0; j < ev.candidates.size(); ++j) {
    for (unsigned int c = 0; c < ev.n_chains; ++c) {
      auto const& w = per_chain[j][c];
      if (w[0] + w[1] + w[2] + w[3] > 0)
        ev.candidates[j].bases.push_back({c, {w[0], w[1], w[2], w[3]}});
    }
  }
  for (std::size_t k = 0; k < n_positions; ++k) {
    if (site_at[k] < 0) continue;
    het_site& site = ev.sites[static_cast<std::size_t>(site_at[k])];
    for (chain_bases const& cb : ev.candidates[static_cast<std::size_t>(candidate_at[k])].bases) {
      std::uint32_t w[2] = {0, 0};
      for (char b = 1; b <= 4; ++b) {
        int const a = allele_shown(b, ev.chain_strand[cb.chain], site.allele0, site.allele1);
        if (a >= 0) w[a] += cb.reads[b - 1];
      }
      // A forward chain at a C/T site has bases at the candidate but tells nothing apart, so it
      // gets no support entry.
      if (w[0] + w[1] > 0) site.support.push_back({cb.chain, w[0], w[1]});
    }
  }
  return ev;
}
