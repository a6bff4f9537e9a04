// The phasing step as the driver runs it: on a small two-haplotype BAM
// fixture, chains of both haplotypes across three chunks, on one and on four
// threads, and after an interrupt.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/chunk_haplo_chain_optimizer.h"
#include "fake_progress.h"
#include "test_config.h"
#include "test_fixtures.h"

namespace {

constexpr int sequence_length = 240;
constexpr int read_length = 40;

// chr1 of random bases; haplotype 1 differs from the reference at every
// tenth position by a transversion. Reads of 40 bases start every 4
// positions, alternating haplotypes, forward strand, without errors.
struct phasing_files {
  phasing_files() {
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> pick(0, 3);
    std::string reference;
    for (int p = 0; p < sequence_length; ++p) reference += "ACGT"[pick(gen)];
    std::string haplotype[2] = {reference, reference};
    for (int p = 5; p < sequence_length; p += 10) {
      haplotype[1][p] = reference[p] == 'A' || reference[p] == 'G' ? 'C' : 'A';
    }
    std::string sam = fixtures::sam_header({{"chr1", sequence_length}});
    for (int k = 0; k * 4 + read_length <= sequence_length; ++k) {
      int const h = k % 2;
      truth.push_back(h);
      sam += fixtures::sam_record(
                 "r" + std::to_string(k), 0, "chr1", k * 4 + 1, std::to_string(read_length) + "M",
                 haplotype[h].substr(k * 4, read_length), std::string(read_length, 'I')) +
             "\n";
    }
    bam = dir.file("reads.bam");
    ref = dir.file("ref.fa");
    fixtures::write_bam(bam, sam);
    fixtures::write_fasta(ref, {{"chr1", reference}});
  }
  fixtures::temp_dir dir;
  std::vector<int> truth;  // haplotype of each read, in file order
  std::string bam, ref;
};

phasing_files const& files() {
  static phasing_files const f;
  return f;
}

chunk_haplo_chain_optimizer make_driver(unsigned int threads, bool blocks) {
  algorithm_configuration config = make_test_config(read_length);
  config.min_overlap_length = 10;
  config.options.haplotype_blocks = blocks;
  arma::field<std::string> names(3);
  names.fill("chr1");
  return chunk_haplo_chain_optimizer(files().bam, files().ref, "", names,
                                     arma::Col<int>{0, 80, 160}, arma::Col<int>{79, 159, 239},
                                     threads, config);
}

TEST(phasing_driver, chains_of_each_haplotype_share_one_block_and_haplotype) {
  chunk_haplo_chain_optimizer d = make_driver(1, true);
  fake_progress progress;
  run_outcome const outcome = d.run(progress, 5);
  ASSERT_FALSE(outcome.failure);
  haplotype_blocks const& b = d.blocks;
  ASSERT_EQ(b.block.size(), 3u);
  // Per true haplotype, the (block, haplotype) pairs of its chains.
  std::set<std::pair<int, int>> seen[2];
  for (unsigned int i = 0; i < 3; ++i) {
    ASSERT_EQ(b.block[i].size(), d.chain_start(i).n_elem);
    int const first_read = d.chunks_start(i) / 4 - (i == 0 ? 0 : read_length / 4 - 1);
    std::set<unsigned int> ids(d.haplotypes(i).begin(), d.haplotypes(i).end());
    std::vector<unsigned int> const order(ids.begin(), ids.end());
    for (arma::uword r = 0; r < d.haplotypes(i).n_elem; ++r) {
      unsigned int const chain = static_cast<unsigned int>(
          std::lower_bound(order.begin(), order.end(), d.haplotypes(i)(r)) - order.begin());
      int const read = std::max(0, first_read) + static_cast<int>(r);
      seen[files().truth[read]].insert({b.block[i][chain], b.haplotype[i][chain]});
    }
  }
  ASSERT_EQ(seen[0].size(), 1u);
  ASSERT_EQ(seen[1].size(), 1u);
  EXPECT_EQ(seen[0].begin()->first, seen[1].begin()->first);
  EXPECT_NE(seen[0].begin()->second, seen[1].begin()->second);
  EXPECT_EQ(b.start.size(), 1u);
  // Every tenth position from 15 to 225 (at 5 and 235 one read shows each
  // allele, too few for a site).
  ASSERT_EQ(b.sites[0].size(), 22u);
  EXPECT_EQ(b.sites[0].front(), 15);
  EXPECT_EQ(b.sites[0].back(), 225);

  // Four threads give the same blocks; without the option there are none.
  chunk_haplo_chain_optimizer four = make_driver(4, true);
  fake_progress other;
  four.run(other, 5);
  EXPECT_EQ(four.blocks.block, b.block);
  EXPECT_EQ(four.blocks.haplotype, b.haplotype);
  EXPECT_EQ(four.blocks.alleles, b.alleles);
  chunk_haplo_chain_optimizer off = make_driver(1, false);
  fake_progress quiet;
  off.run(quiet, 5);
  EXPECT_TRUE(off.blocks.block.empty());
}

TEST(phasing_driver, an_interrupted_run_phases_the_chunks_it_stored) {
  chunk_haplo_chain_optimizer d = make_driver(1, true);
  fake_progress progress(1);
  run_outcome const outcome = d.run(progress, 5);
  ASSERT_TRUE(outcome.interrupted);
  ASSERT_EQ(d.blocks.block.size(), 3u);
  EXPECT_EQ(d.blocks.block[0].size(), d.chain_start(0).n_elem);
  EXPECT_GT(d.blocks.block[0].size(), 0u);
  EXPECT_TRUE(d.blocks.block[1].empty());
  EXPECT_TRUE(d.blocks.block[2].empty());
}

}  // namespace
