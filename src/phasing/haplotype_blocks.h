// The phasing step: after the chunks of a region are fitted, their chains
// are grouped into haplotype blocks, and each chain of a block with a
// heterozygous site gets haplotype 1 or 2. The chunk results are only read.
//
// 1. Chains that hold reads of one molecule (same read key: the same
//    record in two chunks, or the two mates of a pair), on the same strand,
//    are one fragment, unless they disagree at a site (or one shows both
//    alleles of a site).
// 2. Two heterozygous sites that min_link_reads distinct molecules show as
//    consecutive sites are one component. Each component is split into two
//    haplotypes by minimum error correction (solve_mec): over its molecules
//    (two or more sites), or over its fragment-by-site matrix (read counts as
//    weights). Each chain with reads at sites joins the component where it
//    has the most, on the side whose alleles its own reads contradict least;
//    a chain without follows its fragment, when the fragment's chains with
//    reads at sites lie on one side of one component (otherwise the
//    fragment holds reads of both haplotypes and the chain has none). The
//    chains of a component are its phased block. Forward and reverse chains
//    meet at sites that both strands tell apart (transversions); haplotype 1
//    is the side of the block's first chain.
// 3. With methylation_linking, a chain without a haplotype joins a phased
//    block on the side its CpG calls favour, where the block's allele-phased
//    chains differ clearly by methylation (methylation_linking.h).
// 4. The other chains form blocks without haplotypes: those of one sequence
//    whose fragments' spans (over these chains) overlap are one such block.
#ifndef TOVA_HAPLOTYPE_BLOCKS_H
#define TOVA_HAPLOTYPE_BLOCKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "phasing/chunk_evidence.h"
#include "phasing/methylation_linking.h"
#include "tova_armadillo.h"

struct blocks_options {
  site_test sites;
  // Rows solved exactly per site (see solve_mec); above it a block's split
  // comes with a proven bound (mec_gap).
  unsigned int max_coverage = 12;
  // Whether sites join a block only through a read that shows both (true),
  // or also through a fragment whose reads show them (false): chains join
  // reads of both haplotypes where no site tells them apart, so a fragment
  // reaching across such a stretch carries no phase.
  bool link_by_reads = true;
  // Reads that must show two sites for them to join (one read error would
  // otherwise decide a phase alone).
  unsigned int min_link_reads = 2;
  // Whether a component of two or more sites is split over its reads (each
  // read that shows two sites a row, the chains then taking the side their
  // reads contradict least) rather than over its fragments: a chain that
  // holds reads of both haplotypes away from the sites cannot pull the
  // phase.
  bool read_fragments = true;
  // Whether a chain whose fragment shows no site may take a haplotype of an
  // overlapping phased block by its methylation calls (chunk_evidence's
  // cpg_calls; methylation_linking.h).
  bool methylation_linking = false;
  methylation_test methylation;
};

struct haplotype_blocks {
  // Per chunk, per renumbered chain: its block id (1, 2, ...) and its
  // haplotype in the block (1 or 2; 0 when the block has no site).
  std::vector<std::vector<int>> block;
  std::vector<std::vector<int>> haplotype;
  // Per chunk, per renumbered chain: how its haplotype was decided: 1 by
  // alleles (its reads, or those of chains sharing its reads, at sites), 2
  // by methylation, 0 when it has none.
  std::vector<std::vector<int>> source;
  // Per block, in id order: first and last position of its chains, the
  // positions of the sites it was phased on (ascending) and per site
  // "X/Y", the base of haplotype 1 and of haplotype 2.
  std::vector<int> start;
  std::vector<int> end;
  std::vector<std::vector<int>> sites;
  std::vector<std::vector<std::string>> alleles;
  // Per block: how much its split's MEC cost may exceed the optimum (0 when
  // proven optimal, always so for a block without sites); above 0 only where
  // more than max_coverage rows meet at a site.
  std::vector<std::uint64_t> mec_gap;
};

// Blocks are numbered in order of their first position (ties: lower chunk,
// then lower chain of their first chain). evidence, chain_start, chain_end
// and sequence have one entry per chunk; a chunk without evidence
// (present false) contributes its chains as fragments without sites. A site
// position found by two chunks of one sequence is taken from the lower chunk.
haplotype_blocks build_haplotype_blocks(std::vector<chunk_evidence> const& evidence,
                                        arma::field<arma::Col<int>> const& chain_start,
                                        arma::field<arma::Col<int>> const& chain_end,
                                        arma::field<std::string> const& sequence,
                                        blocks_options const& options);

#endif
