// What the phasing step needs from one fitted chunk, gathered on the worker
// that fitted it: a key per read (to find the reads two chunks share), the
// chain and strand of each read, and the heterozygous sites the chunk's reads
// show inside the chunk's own range with each chain's reads for either allele.
#ifndef TOVA_CHUNK_EVIDENCE_H
#define TOVA_CHUNK_EVIDENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "phasing/cpg_calls.h"
#include "sequence/bam_reader.h"
#include "tova_armadillo.h"

// Thresholds of the heterozygous site test.
struct site_test {
  // Reads that must show each of the two alleles.
  unsigned int min_allele_reads = 2;
  // Smallest share of the rarer allele among the reads that tell the two
  // alleles apart.
  double min_allele_fraction = 0.2;
  // Smallest share of the rarer allele at a position kept as a candidate:
  // a site found by another chunk may lie there, and this chunk's chains
  // then add their reads to it.
  double candidate_fraction = 0.1;
};

// One chain's reads at a site: those that show allele 0 and allele 1.
struct site_support {
  unsigned int chain;
  std::uint32_t reads0;
  std::uint32_t reads1;
};

// A heterozygous site: its absolute position, its two alleles as base codes
// (1 C, 2 G, 3 A, 4 T; allele0 < allele1) and the chains (ascending) whose
// reads tell them apart there.
struct het_site {
  int position;
  char allele0;
  char allele1;
  std::vector<site_support> support;
};

// A position where the chunk's reads show two alleles (rarer one at least
// once and at candidate_fraction of the reads that tell them apart): each
// chain's reads per base there (C, G, A, T), chains ascending.
struct chain_bases {
  unsigned int chain;
  std::uint32_t reads[4];
};
struct candidate_position {
  int position;
  std::vector<chain_bases> bases;
};

// A read's base at a candidate (they link sites: within a read, and across
// the reads of one molecule).
struct read_observation {
  unsigned int read;
  unsigned int candidate;
  char base;
};

struct chunk_evidence {
  bool present = false;  // false for a chunk without a stored fit
  unsigned int n_chains = 0;
  std::vector<int> chain_strand;         // per renumbered chain
  std::vector<std::uint64_t> read_key;   // per used read
  std::vector<unsigned int> read_chain;  // per used read: its renumbered chain
  std::vector<het_site> sites;           // ascending position
  // Over all positions the chunk's reads cover, ascending.
  std::vector<candidate_position> candidates;
  std::vector<read_observation> observations;  // by read, then candidate
  // With linking by methylation: the chains' calls at the CpGs of the own
  // range (collect_cpg_calls); empty otherwise.
  std::vector<chain_cpg> cpg_calls;
};

// Whether a read base on a strand (0 forward, 1 reverse) can come from a
// haplotype base: a forward read shows an unmarked C as T, a reverse read an
// unmarked G as A, so those reads cannot tell C from T (G from A).
bool base_compatible(char read_base, int strand, char haplotype_base);

// Which allele of the pair a read base on a strand shows: 0, 1, or -1 when
// it cannot tell them apart or fits neither. Forward reads say nothing at a
// C/T pair, reverse reads nothing at a G/A pair.
int allele_shown(char base, int strand, char allele0, char allele1);

// The key of every read, the same in every chunk that fetches its records.
// A read with a record name (name_key) is keyed by the sequence and the name:
// the mates of a pair share the key whether a chunk joined them into one read
// or, with one mate out of its reach, kept one alone. A read without one by a
// hash of the sequence name, its position, length and bases, and how many
// reads before it in the vector had the same hash.
std::vector<std::uint64_t> read_keys(std::string const& sequence,
                                     std::vector<aligned_read> const& reads, std::size_t n_used);

// Gathers the evidence of a chunk whose first read_chain.n_elem reads were
// fitted, read r into renumbered chain read_chain(r) on strand
// read_strand(r). Candidates are sought wherever the reads reach, sites at
// own_start..own_end (absolute, inclusive) only: at each position the pair of bases with the most
// reads on its rarer side (ties: more reads telling them apart, then the first pair in the order
// C/G, C/A, C/T, G/A, G/T, A/T) is a site when the test passes.
chunk_evidence collect_chunk_evidence(std::string const& sequence,
                                      std::vector<aligned_read> const& reads,
                                      arma::Col<unsigned int> const& read_chain,
                                      arma::Col<int> const& read_strand, int own_start, int own_end,
                                      site_test const& test);

#endif
