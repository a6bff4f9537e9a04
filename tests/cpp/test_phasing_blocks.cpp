// The phasing step's parts: heterozygous sites and chain evidence of a
// chunk, and the blocks built from several chunks' evidence.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "phasing/chunk_evidence.h"
#include "phasing/haplotype_blocks.h"
#include "sequence/read_layout.h"
#include "test_config.h"
#include "test_fixtures.h"

namespace {

struct chunk_reads {
  std::vector<aligned_read> reads;
  std::vector<unsigned int> chain;
  std::vector<int> strand;
  void add(int position, std::string const& letters, unsigned int c, int s) {
    reads.push_back(make_test_read(position, letters));
    chain.push_back(c);
    strand.push_back(s);
  }
  chunk_evidence collect(int from, int to, site_test const& test = {}) const {
    return collect_chunk_evidence("chr1", reads, arma::Col<unsigned int>(chain),
                                  arma::Col<int>(strand), from, to, test);
  }
};

TEST(chunk_evidence, sites_count_only_reads_that_tell_the_alleles_apart) {
  // Position 2: G/A on forward reads (a site; reverse reads cannot tell).
  // Position 4: forward C and T, reverse C: one methylated and one
  // unmethylated C, no site. Position 6: C/T on reverse reads (a site; the
  // forward T cannot tell). Position 8: A/C on both strands (a site).
  chunk_reads c;
  c.add(0, "AAGACATAA", 0, 0);
  c.add(0, "AAGACATAA", 0, 0);
  c.add(0, "AAAATATAC", 1, 0);
  c.add(0, "AAAATATAC", 1, 0);
  c.add(0, "AAAACACAA", 2, 1);
  c.add(0, "AAAACATAC", 3, 1);
  c.add(0, "AAAACATAC", 3, 1);
  c.add(0, "AAAACACAA", 2, 1);
  chunk_evidence const ev = c.collect(0, 8);
  ASSERT_EQ(ev.sites.size(), 3u);
  EXPECT_EQ(ev.sites[0].position, 2);
  EXPECT_EQ(ev.sites[0].allele0, 2);  // G
  EXPECT_EQ(ev.sites[0].allele1, 3);  // A
  EXPECT_EQ(ev.sites[1].position, 6);
  EXPECT_EQ(ev.sites[1].allele0, 1);  // C
  EXPECT_EQ(ev.sites[1].allele1, 4);  // T
  EXPECT_EQ(ev.sites[2].position, 8);
  EXPECT_EQ(ev.sites[2].allele0, 1);  // C
  EXPECT_EQ(ev.sites[2].allele1, 3);  // A
  // Only the reverse chains speak at the C/T site; all four at the A/C one.
  ASSERT_EQ(ev.sites[1].support.size(), 2u);
  EXPECT_EQ(ev.sites[1].support[0].chain, 2u);
  EXPECT_EQ(ev.sites[1].support[0].reads0, 2u);
  EXPECT_EQ(ev.sites[1].support[1].reads1, 2u);
  ASSERT_EQ(ev.sites[2].support.size(), 4u);
  EXPECT_EQ(ev.sites[2].support[0].reads1, 2u);
  EXPECT_EQ(ev.sites[2].support[1].reads0, 2u);
  EXPECT_EQ(ev.n_chains, 4u);
  EXPECT_EQ(ev.chain_strand, (std::vector<int>{0, 0, 1, 1}));

  // Outside the own range no site is sought; the thresholds hold.
  EXPECT_TRUE(c.collect(3, 5).sites.empty());
  site_test strict;
  strict.min_allele_reads = 3;
  std::vector<het_site> const four = c.collect(0, 8, strict).sites;
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].position, 8);
  site_test lopsided;
  lopsided.min_allele_fraction = 0.6;
  EXPECT_TRUE(c.collect(0, 8, lopsided).sites.empty());
}

TEST(chunk_evidence, alleles_a_read_base_shows_by_strand) {
  // Base codes: 1 C, 2 G, 3 A, 4 T; strand 0 forward, 1 reverse.
  struct shown_case {
    char base;
    int strand;
    char allele0, allele1;
    int shown;
  };
  shown_case const cases[] = {
      {1, 0, 1, 4, -1},                   // forward C at C/T: a marked C, says nothing
      {4, 0, 1, 4, -1},                   // forward T at C/T
      {1, 1, 1, 4, 0},  {4, 1, 4, 1, 0},  // reverse reads tell C from T
      {3, 1, 2, 3, -1},                   // reverse A at G/A
      {3, 0, 2, 3, 1},  {4, 0, 1, 3, 0},  // forward T at C/A: an unmarked C
      {4, 1, 1, 3, -1},                   // reverse T at C/A fits neither
      {2, 1, 2, 4, 0},  {3, 1, 2, 4, 0},  // reverse A at G/T: an unmarked G
  };
  for (shown_case const& c : cases) {
    EXPECT_EQ(allele_shown(c.base, c.strand, c.allele0, c.allele1), c.shown)
        << int(c.base) << " " << c.strand << " " << int(c.allele0) << "/" << int(c.allele1);
  }
}

TEST(chunk_evidence, read_keys_follow_the_reads_not_the_chunk) {
  std::vector<aligned_read> a = {make_test_read(0, "ACGT"), make_test_read(0, "ACGT"),
                                 make_test_read(2, "GTAA")};
  std::vector<aligned_read> b = {a[0], a[1], a[2], make_test_read(3, "TAAC")};
  std::vector<std::uint64_t> const ka = read_keys("chr1", a, 3);
  std::vector<std::uint64_t> const kb = read_keys("chr1", b, 4);
  EXPECT_EQ(ka[0], kb[0]);
  EXPECT_EQ(ka[1], kb[1]);
  EXPECT_EQ(ka[2], kb[2]);
  EXPECT_NE(ka[0], ka[1]);  // identical records stay apart by their order
  EXPECT_NE(read_keys("chr2", a, 1)[0], ka[0]);
}

// Evidence written by hand: chain strands, read keys and chains, sites.
// Observations: reads and their bases at sites (by site number).
chunk_evidence make_evidence(std::vector<int> strands, std::vector<std::uint64_t> keys,
                             std::vector<unsigned int> chains, std::vector<het_site> sites,
                             std::vector<read_observation> observations = {}) {
  chunk_evidence ev;
  ev.present = true;
  ev.n_chains = static_cast<unsigned int>(strands.size());
  ev.chain_strand = std::move(strands);
  ev.read_key = std::move(keys);
  ev.read_chain = std::move(chains);
  ev.sites = std::move(sites);
  // Each site is also a candidate, each chain's reads there shown as bases.
  for (het_site const& site : ev.sites) {
    candidate_position c{site.position, {}};
    for (site_support const& w : site.support) {
      chain_bases b{w.chain, {0, 0, 0, 0}};
      b.reads[site.allele0 - 1] = w.reads0;
      b.reads[site.allele1 - 1] = w.reads1;
      c.bases.push_back(b);
    }
    ev.candidates.push_back(c);
  }
  ev.observations = std::move(observations);
  return ev;
}

arma::field<arma::Col<int>> per_chunk(std::vector<std::vector<int>> const& v) {
  arma::field<arma::Col<int>> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out(i) = arma::Col<int>(v[i]);
  return out;
}

TEST(haplotype_blocks, links_chunks_by_shared_reads_and_strands_by_common_sites) {
  // Chunk 0: forward chains 0 (haplotype A) and 1 (B), reverse chain 2 (B),
  // chain 3 far away without a site; reads 0 and 1 show sites 20 and 40. Chunk 1:
  // forward chains 0 (B) and 1 (A), continuing chunk 0's chains through
  // reads 11 and 10; reverse chain 2 of its own, on a site of chunk 1 that
  // no read shows together with another.
  std::vector<chunk_evidence> ev;
  ev.push_back(make_evidence({0, 0, 1, 0}, {10, 11, 12, 13}, {0, 1, 2, 3},
                             {{20, 3, 1, {{0, 3, 0}, {1, 0, 2}}},              // A/C, forward only
                              {40, 2, 4, {{0, 2, 0}, {1, 0, 3}, {2, 0, 2}}}},  // G/T, both strands
                             {{0, 0, 3}, {0, 1, 2}, {1, 0, 1}, {1, 1, 4}}));
  ev.push_back(make_evidence({0, 0, 1}, {11, 10, 14}, {0, 1, 2},
                             {{70, 3, 4, {{0, 0, 3}, {1, 2, 0}, {2, 0, 4}}}}));
  arma::field<std::string> names(2);
  names.fill("chr1");
  arma::field<arma::Col<int>> const starts = per_chunk({{10, 15, 30, 500}, {45, 50, 60}});
  arma::field<arma::Col<int>> const ends = per_chunk({{60, 65, 55, 600}, {90, 95, 80}});

  // Sites joined by reads: site 70 is a block of its own, holding the
  // chains with reads there.
  haplotype_blocks const b = build_haplotype_blocks(ev, starts, ends, names, {});
  EXPECT_EQ(b.block[0], (std::vector<int>{1, 1, 1, 3}));
  EXPECT_EQ(b.block[1], (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(b.haplotype[0], (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(b.haplotype[1], (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(b.start, (std::vector<int>{10, 45, 500}));
  EXPECT_EQ(b.end, (std::vector<int>{65, 95, 600}));
  EXPECT_EQ(b.sites[0], (std::vector<int>{20, 40}));
  EXPECT_EQ(b.alleles[0], (std::vector<std::string>{"A/C", "G/T"}));
  EXPECT_EQ(b.alleles[1], (std::vector<std::string>{"T/A"}));
  EXPECT_TRUE(b.sites[2].empty());
  EXPECT_EQ(b.mec_gap, (std::vector<std::uint64_t>{0, 0, 0}));
  blocks_options three_reads;
  three_reads.min_link_reads = 3;
  EXPECT_EQ(build_haplotype_blocks(ev, starts, ends, names, three_reads).sites[0],
            (std::vector<int>{20}));

  // Sites joined by fragments: one block across both chunks and strands.
  blocks_options by_fragments;
  by_fragments.link_by_reads = false;
  haplotype_blocks const f = build_haplotype_blocks(ev, starts, ends, names, by_fragments);
  EXPECT_EQ(f.block[0], (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(f.block[1], (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(f.haplotype[0], (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(f.haplotype[1], (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(f.sites[0], (std::vector<int>{20, 40, 70}));
  EXPECT_EQ(f.alleles[0], (std::vector<std::string>{"A/C", "G/T", "A/T"}));

  // A chain that shows both alleles of a site is not joined through a
  // shared read: chunk 1's chain 1 stays apart from chunk 0's chain 0.
  ev[1].candidates[0].bases[1].reads[3] = 1;  // one T read beside its two A
  haplotype_blocks const m = build_haplotype_blocks(ev, starts, ends, names, by_fragments);
  EXPECT_EQ(m.haplotype[0], (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(m.haplotype[1][1], 1);  // still phased by its reads at site 70
}

TEST(haplotype_blocks, chains_without_sites_form_blocks_by_overlap_and_sequence) {
  // Three siteless chains on chr1 (two overlap), one on chr2 at the same
  // place; a skipped chunk without evidence; a read on the other strand
  // does not link.
  std::vector<chunk_evidence> ev;
  ev.push_back(make_evidence({0, 1, 0}, {1, 2, 3}, {0, 1, 2}, {}));
  ev.push_back(chunk_evidence{});
  ev.push_back(make_evidence({0}, {9}, {0}, {}));
  ev.push_back(make_evidence({1}, {3}, {0}, {}));
  arma::field<std::string> names(4);
  names.fill("chr1");
  names(2) = "chr2";
  haplotype_blocks const b =
      build_haplotype_blocks(ev, per_chunk({{0, 5, 100}, {}, {0}, {300}}),
                             per_chunk({{10, 20, 120}, {}, {10}, {310}}), names, {});
  EXPECT_EQ(b.block[0], (std::vector<int>{1, 1, 3}));
  EXPECT_TRUE(b.block[1].empty());
  EXPECT_EQ(b.block[2], (std::vector<int>{2}));  // same start, later chunk
  EXPECT_EQ(b.block[3], (std::vector<int>{4}));
  EXPECT_EQ(b.haplotype[0], (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(b.start, (std::vector<int>{0, 0, 100, 300}));
  EXPECT_EQ(b.end, (std::vector<int>{20, 10, 120, 310}));
}

TEST(haplotype_blocks, mates_joined_in_one_chunk_and_apart_in_the_next_link_their_chains) {
  // Pairs a1, a2 (C at 15) and b1, b2 (A at 15): mate 1 at 10..29, mate 2
  // at 40..59. Chunk 0 fetches [0, 50) and joins each pair; chunk 1
  // fetches [50, 100) and holds the second mates alone, without any site.
  auto record = [](std::string const& name, int flag, int pos, int mate_pos, char base15) {
    std::string seq(20, 'A');
    if (pos == 11) seq[5] = base15;
    std::ostringstream line;
    line << name << '\t' << flag << "\tchr1\t" << pos << "\t60\t20M\t=\t" << mate_pos << "\t0\t"
         << seq << '\t' << std::string(20, 'I');
    return line.str();
  };
  std::string sam = fixtures::sam_header({{"chr1", 200}});
  for (std::string const name : {"a1", "a2", "b1", "b2"}) {
    char const base = name[0] == 'a' ? 'C' : 'A';
    sam += record(name, 99, 11, 41, base) + "\n" + record(name, 147, 41, 11, base) + "\n";
  }
  fixtures::temp_dir dir;
  std::string const bam = dir.file("pairs.bam");
  fixtures::write_bam(bam, sam);
  layout_options options;
  options.cigar = true;
  options.merge_mates = true;
  read_counts counts;
  std::vector<aligned_read> reads[2] = {
      fetch_laid_out_reads(bam, "chr1", 0, 50, options, counts),
      fetch_laid_out_reads(bam, "chr1", 50, 100, options, counts)};
  ASSERT_EQ(reads[0].size(), 4u);
  ASSERT_EQ(reads[1].size(), 4u);
  EXPECT_EQ(reads[0][0].length, 50u);  // joined
  EXPECT_EQ(reads[1][0].length, 20u);  // alone

  arma::field<std::string> names(2);
  names.fill("chr1");
  arma::Col<unsigned int> const chain{0, 0, 1, 1};
  arma::Col<int> const strand(4, arma::fill::zeros);
  for (bool const named : {true, false}) {
    SCOPED_TRACE(named ? "record names" : "no names");
    std::vector<aligned_read> mine[2] = {reads[0], reads[1]};
    for (auto& chunk : mine) {
      for (aligned_read& r : chunk) r.name_key = named ? r.name_key : 0;
    }
    std::vector<chunk_evidence> ev = {
        collect_chunk_evidence("chr1", mine[0], chain, strand, 0, 49, {}),
        collect_chunk_evidence("chr1", mine[1], chain, strand, 50, 99, {})};
    ASSERT_EQ(ev[0].sites.size(), 1u);
    ASSERT_TRUE(ev[1].sites.empty());
    haplotype_blocks const b = build_haplotype_blocks(ev, per_chunk({{10, 10}, {40, 40}}),
                                                      per_chunk({{59, 59}, {59, 59}}), names, {});
    EXPECT_EQ(b.haplotype[0], (std::vector<int>{1, 2}));
    if (named) {
      EXPECT_EQ(b.block[1], b.block[0]);
      EXPECT_EQ(b.haplotype[1], b.haplotype[0]);
    } else {
      EXPECT_NE(b.block[1][0], b.block[0][0]);  // the fault: no link across the boundary
      EXPECT_EQ(b.haplotype[1], (std::vector<int>{0, 0}));
    }
  }
}

TEST(haplotype_blocks, chains_take_their_own_reads_side_and_a_mixed_fragment_leads_no_one) {
  // Chains 0 (A at 20) and 1 (C at 20) each share a molecule with chain 2,
  // which shows no site: the three are one fragment holding both alleles.
  // Chains 0 and 1 take the sides their own reads show; chain 2, whose
  // fragment speaks for both, gets no haplotype.
  std::vector<chunk_evidence> ev;
  ev.push_back(
      make_evidence({0, 0, 0}, {7, 8, 7, 8}, {0, 1, 2, 2}, {{20, 1, 3, {{0, 0, 3}, {1, 3, 0}}}}));
  arma::field<std::string> names(1);
  names.fill("chr1");
  haplotype_blocks const b =
      build_haplotype_blocks(ev, per_chunk({{10, 12, 30}}), per_chunk({{40, 42, 60}}), names, {});
  EXPECT_EQ(b.block[0][0], b.block[0][1]);
  EXPECT_EQ(b.haplotype[0][0], 1);
  EXPECT_EQ(b.haplotype[0][1], 2);
  EXPECT_EQ(b.haplotype[0][2], 0);
  EXPECT_EQ(b.source[0], (std::vector<int>{1, 1, 0}));
  EXPECT_NE(b.block[0][2], b.block[0][0]);
}

}  // namespace
