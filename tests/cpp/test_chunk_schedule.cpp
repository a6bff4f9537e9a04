// Chunk start order of a parallel run, and what the run reports when chunks
// start out of index order: warnings and the failure in chunk order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/chunk_haplo_chain_optimizer.h"
#include "driver/chunk_schedule.h"
#include "fake_progress.h"
#include "run_outcome_text.h"
#include "test_config.h"
#include "test_fixtures.h"

namespace {

// chr1 of 200 bases (and an empty chr2) with reads of 20 bases starting at
// 0, 2, 4, ..., 98; chr3 of 150 bases with reads of two haplotypes (one
// differing at every seventh position) on both strands, with base errors.
struct schedule_files {
  schedule_files() {
    for (int p = 0; p < 200; ++p) reference += "ACGT"[(p * 7 + p / 3) % 4];
    std::string sam = fixtures::sam_header({{"chr1", 200}, {"chr2", 100}, {"chr3", 150}});
    for (int k = 0; k < 50; ++k) {
      sam += fixtures::sam_record("r" + std::to_string(k), 0, "chr1", 2 * k + 1, "20M",
                                  reference.substr(2 * k, 20), std::string(20, 'I')) +
             "\n";
    }
    std::mt19937 gen(3);
    std::string haplotype[2];
    for (int p = 0; p < 150; ++p) haplotype[0] += "ACGT"[gen() % 4];
    haplotype[1] = haplotype[0];
    for (int p = 3; p < 150; p += 7) haplotype[1][p] = haplotype[0][p] == 'A' ? 'T' : 'A';
    chr3 = haplotype[0];
    for (int k = 0; k < 48; ++k) {
      std::string bases = haplotype[k % 2].substr(k * 27 % 130, 20);
      if (k % 5 == 0) bases[k % 20] = bases[k % 20] == 'C' ? 'G' : 'C';
      sam += fixtures::sam_record("s" + std::to_string(k), k % 3 == 0 ? 16 : 0, "chr3",
                                  k * 27 % 130 + 1, "20M", bases, std::string(20, '5')) +
             "\n";
    }
    bam = dir.file("reads.bam");
    ref = dir.file("ref.fa");
    alt = dir.file("alt.fa");
    fixtures::write_bam(bam, sam);
    fixtures::write_fasta(ref,
                          {{"chr1", reference}, {"chr2", std::string(100, 'A')}, {"chr3", chr3}});
    fixtures::write_fasta(
        alt,
        {{"chr1", std::string(200, 'N')}, {"chr2", std::string(100, 'N')}, {"chr3", haplotype[1]}});
  }
  fixtures::temp_dir dir;
  std::string reference;
  std::string chr3;
  std::string bam, ref, alt;
};

schedule_files const& files() {
  static schedule_files const f;
  return f;
}

arma::field<std::string> names_of(std::vector<std::string> const& names) {
  arma::field<std::string> field(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) field(i) = names[i];
  return field;
}

TEST(chunk_schedule, counts_the_records_of_each_chunk_capped_by_the_limit) {
  // Reads overlapping [s, e): starts in (s - 20, e).
  arma::Col<int> const starts{0, 10, 50, 0, 30, 5, 0};
  arma::Col<int> const ends{10, 11, 150, 200, 30, 25, 10};
  arma::field<std::string> const names =
      names_of({"chr1", "chr1", "chr1", "chr1", "chr1", "chrX", "chr2"});
  std::vector<long long> const counts = chunk_read_counts(files().bam, names, starts, ends, 40);
  // 5 reads; 6; 34; 50 capped at 40; 0 for an
  // empty range; -1 for an unknown sequence; 0 on a sequence without reads.
  EXPECT_EQ(counts, (std::vector<long long>{5, 6, 34, 40, 0, -1, 0}));
  EXPECT_EQ(chunk_start_order(counts), (std::vector<unsigned int>{5, 3, 2, 1, 0, 4, 6}));
  // Counted on several threads, the runs are cut into pieces: same counts.
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(chunk_read_counts(files().bam, names, starts, ends, 40, threads), counts) << threads;
  }

  // Chunks without an end, and a file that cannot be opened, count -1.
  EXPECT_EQ(chunk_read_counts(files().bam, names, starts, arma::Col<int>{10, 11}, 40),
            (std::vector<long long>{5, 6, -1, -1, -1, -1, -1}));
  EXPECT_EQ(chunk_read_counts(files().dir.file("missing.bam"), names, starts, ends, 40),
            std::vector<long long>(7, -1));
  EXPECT_EQ(chunk_read_counts(files().ref, names, starts, ends, 40), std::vector<long long>(7, -1));
}

TEST(chunk_schedule, warnings_come_in_chunk_order_whatever_the_start_order) {
  algorithm_configuration config = make_test_config(20);
  config.reads_hard_limit = 4;
  // 5, 6, 8 and 10 reads: on three threads the last chunks start first.
  arma::Col<int> const starts{0, 0, 0, 0};
  arma::Col<int> const ends{9, 11, 15, 19};
  for (unsigned int threads : {1u, 3u}) {
    chunk_haplo_chain_optimizer d(files().bam, files().ref, files().alt,
                                  names_of({"chr1", "chr1", "chr1", "chr1"}), starts, ends, threads,
                                  config);
    fake_progress progress;
    run_outcome const outcome = d.run(progress, 1);
    ASSERT_FALSE(outcome.failure) << failure_text(outcome);
    std::vector<std::string> expected;
    for (int n : {5, 6, 8, 10}) {
      expected.push_back(std::to_string(n) + " reads are covering chunk (position: 0 : " +
                         std::to_string(ends(expected.size())) +
                         ") this exceeds the hard limit. Only the first 4 reads are used.");
    }
    EXPECT_EQ(outcome.warnings, expected) << threads;
  }
}

TEST(chunk_schedule, the_lowest_failed_chunk_is_reported) {
  // Chunk 1 names an unknown sequence ("Invalid region"), chunk 3 has no end
  // (a bounds error); both go first on several threads, and whichever fails
  // first in time, chunk 1's failure is the one reported.
  for (int repeat = 0; repeat < 20; ++repeat) {
    chunk_haplo_chain_optimizer d(files().bam, files().ref, files().alt,
                                  names_of({"chr1", "chrX", "chr1", "chr1"}),
                                  arma::Col<int>{0, 10, 20, 30}, arma::Col<int>{40, 50, 60},
                                  2 + repeat % 3, make_test_config(20));
    fake_progress progress;
    EXPECT_EQ(failure_text(d.run(progress, 1)), "Invalid region \n") << repeat;
  }
}

TEST(chunk_schedule, engines_and_thread_counts_give_the_same_fit) {
  arma::field<std::string> const names = names_of({"chr3", "chr3", "chr3", "chr3"});
  arma::Col<int> const starts{0, 40, 80, 110};
  arma::Col<int> const ends{39, 79, 109, 149};
  algorithm_configuration config = make_bisulfite_test_config(20);
  config.options.engine = fit_engine::plain;
  chunk_haplo_chain_optimizer plain(files().bam, files().ref, files().alt, names, starts, ends, 1,
                                    config);
  fake_progress plain_progress;
  ASSERT_FALSE(plain.run(plain_progress, 99).failure);
  config.options.engine = fit_engine::fast;
  for (unsigned int threads : {1u, 3u}) {
    chunk_haplo_chain_optimizer fast(files().bam, files().ref, files().alt, names, starts, ends,
                                     threads, config);
    fake_progress progress;
    ASSERT_FALSE(fast.run(progress, 99).failure);
    EXPECT_TRUE(arma::all(plain.chunks_start == fast.chunks_start));
    EXPECT_TRUE(arma::all(plain.chunks_end == fast.chunks_end));
    for (unsigned int i = 0; i < plain.number_of_chunks; ++i) {
      ASSERT_GT(plain.haplotypes(i).n_elem, 0u);
      EXPECT_TRUE(arma::all(plain.haplotypes(i) == fast.haplotypes(i))) << threads << " " << i;
      EXPECT_TRUE(arma::all(plain.strands(i) == fast.strands(i))) << threads << " " << i;
      EXPECT_TRUE(arma::all(plain.chain_start(i) == fast.chain_start(i))) << threads << " " << i;
      EXPECT_TRUE(arma::all(plain.chain_end(i) == fast.chain_end(i))) << threads << " " << i;
      ASSERT_EQ(plain.genotypes(i).n_elem, fast.genotypes(i).n_elem);
      for (unsigned int k = 0; k < plain.genotypes(i).n_elem; ++k) {
        EXPECT_TRUE(arma::all(plain.genotypes(i)(k) == fast.genotypes(i)(k)))
            << threads << " " << i << " " << k;
      }
    }
  }
}

}  // namespace
