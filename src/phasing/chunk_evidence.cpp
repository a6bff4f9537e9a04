// Read keys, the per-position pileup of a chunk's own range and the chains'
// reads at its heterozygous sites.
#include "phasing/chunk_evidence.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

constexpr std::uint64_t fnv_offset = 1469598103934665603ull;
constexpr std::uint64_t fnv_prime = 1099511628211ull;

void hash_bytes(std::uint64_t& h, void const* data, std::size_t n) {
  unsigned char const* p = static_cast<unsigned char const*>(data);
  for (std::size_t k = 0; k < n; ++k) {
    h ^= p[k];
    h *= fnv_prime;
  }
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The six pairs of bases, in the order ties are broken.
constexpr std::array<std::array<char, 2>, 6> base_pairs = {
    {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}};

// Which allele of the pair a read base on a strand shows: 0, 1, or -1 when it
// cannot tell them apart or fits neither.
int allele_shown(char base, int strand, char allele0, char allele1) {
  bool const fits0 = base_compatible(base, strand, allele0);
  bool const fits1 = base_compatible(base, strand, allele1);
  if (fits0 == fits1) return -1;
  return fits0 ? 0 : 1;
}

char base_at(aligned_read const& read, int position) {
  long long const k = static_cast<long long>(position) - read.position;
  if (k < 0 || k >= static_cast<long long>(read.bases.n_elem)) return 0;
  return read.bases(static_cast<arma::uword>(k));
}

}  // namespace

bool base_compatible(char read_base, int strand, char haplotype_base) {
  if (read_base == haplotype_base) return true;
  if (strand == 0) return read_base == 4 && haplotype_base == 1;
  return read_base == 3 && haplotype_base == 2;
}

std::vector<std::uint64_t> read_keys(std::string const& sequence,
                                     std::vector<aligned_read> const& reads, std::size_t n_used) {
  std::vector<std::uint64_t> keys(n_used);
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    std::uint64_t h = fnv_offset;
    hash_bytes(h, sequence.data(), sequence.size());
    std::int32_t const position = read.position;
    std::uint64_t const n = read.bases.n_elem;
    hash_bytes(h, &position, sizeof position);
    hash_bytes(h, &n, sizeof n);
    if (n > 0) hash_bytes(h, read.bases.memptr(), n);
    std::uint32_t const occurrence = seen[h]++;
    keys[r] = mix(h ^ mix(occurrence));
  }
  return keys;
}

chunk_evidence collect_chunk_evidence(std::string const& sequence,
                                      std::vector<aligned_read> const& reads,
                                      arma::Col<unsigned int> const& read_chain,
                                      arma::Col<int> const& read_strand, int own_start,
                                      int own_end, site_test const& test) {
  chunk_evidence ev;
  ev.present = true;
  std::size_t const n_used = read_chain.n_elem;
  ev.read_chain.assign(read_chain.begin(), read_chain.end());
  ev.read_key = read_keys(sequence, reads, n_used);
  ev.n_chains = n_used == 0 ? 0 : read_chain.max() + 1;
  ev.chain_strand.assign(ev.n_chains, 0);
  for (std::size_t r = 0; r < n_used; ++r) ev.chain_strand[read_chain(r)] = read_strand(r);
  if (own_end < own_start) return ev;

  // Pileup of the own range: per position, strand and base.
  std::size_t const n_positions = static_cast<std::size_t>(own_end - own_start + 1);
  std::vector<std::array<std::uint32_t, 8>> pile(n_positions);
  for (auto& c : pile) c.fill(0);
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    int const from = std::max(own_start, read.position);
    int const to = std::min<long long>(own_end, static_cast<long long>(read.position) +
                                                    static_cast<long long>(read.bases.n_elem) - 1);
    int const s = read_strand(r) == 0 ? 0 : 1;
    for (int p = from; p <= to; ++p) {
      char const b = base_at(read, p);
      if (b >= 1 && b <= 4) ++pile[static_cast<std::size_t>(p - own_start)][4 * s + b - 1];
    }
  }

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
      if (minor > best_minor || (minor == best_minor && total > best_total)) {
        best_minor = minor;
        best_total = total;
        best_pair = q;
      }
    }
    if (best_pair < 0 || best_minor < test.min_allele_reads ||
        static_cast<double>(best_minor) < test.min_allele_fraction * best_total)
      continue;
    site_at[k] = static_cast<int>(ev.sites.size());
    ev.sites.push_back({own_start + static_cast<int>(k), base_pairs[best_pair][0],
                        base_pairs[best_pair][1], {}});
  }
  if (ev.sites.empty()) return ev;

  // Each chain's reads for either allele at each site.
  std::vector<std::vector<std::array<std::uint32_t, 2>>> per_chain(
      ev.sites.size(), std::vector<std::array<std::uint32_t, 2>>(ev.n_chains, {0, 0}));
  for (std::size_t r = 0; r < n_used; ++r) {
    aligned_read const& read = reads[r];
    int const from = std::max(own_start, read.position);
    int const to = std::min<long long>(own_end, static_cast<long long>(read.position) +
                                                    static_cast<long long>(read.bases.n_elem) - 1);
    for (int p = from; p <= to; ++p) {
      int const j = site_at[static_cast<std::size_t>(p - own_start)];
      if (j < 0) continue;
      het_site const& site = ev.sites[static_cast<std::size_t>(j)];
      int const a = allele_shown(base_at(read, p), read_strand(r) == 0 ? 0 : 1, site.allele0,
                                 site.allele1);
      if (a >= 0) ++per_chain[static_cast<std::size_t>(j)][read_chain(r)][a];
    }
  }
  for (std::size_t j = 0; j < ev.sites.size(); ++j) {
    for (unsigned int c = 0; c < ev.n_chains; ++c) {
      auto const& w = per_chain[j][c];
      if (w[0] + w[1] > 0) ev.sites[j].support.push_back({c, w[0], w[1]});
    }
  }
  return ev;
}
