// The chunk driver: construction, the equal-chunk plan and run() with a fake
// progress monitor, on a small two-haplotype BAM fixture.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "driver/chunk_haplo_chain_optimizer.h"
#include "fake_progress.h"
#include "run_outcome_text.h"
#include "test_config.h"
#include "test_fixtures.h"

namespace {

// The reads cover 0 to 149 (120 + 30 - 1), so the second half of the sequence has none. Tests that
// need a chunk without reads place it at 150 or beyond.
constexpr int sequence_length = 300;
constexpr int read_length = 30;
constexpr int read_step = 3;
constexpr int n_reads = 41;  // starts 0, 3, ..., 120; alternating haplotypes

// A read covers [position, position + read_length). Its haplotype is the truth that the fitted
// chains are compared with.
struct read_span {
  int position;
  int haplotype;  // 0 or 1
};

// chr1 of 300 random bases; haplotype 1 differs from the reference at every
// eighth position. Reads of 30 bases at 0, 3, 6, ... with quality 40 show
// their haplotype without errors, forward strand.
class driver_files {
 public:
  driver_files() {
    // The seed is fixed, but the standard leaves the algorithm of uniform_int_distribution open,
    // so the bases can differ between standard libraries. Tests therefore compare with the stored
    // sequences and not with literal bases.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int p = 0; p < sequence_length; ++p) reference += "ACGT"[pick(gen)];
    haplotype[0] = reference;
    haplotype[1] = reference;
    // With a difference every eighth base, each 30-base read shows at least three of them: the
    // read at 6 covers 12, 20 and 28. That is what lets the fit tell the haplotypes apart.
    for (int p = 4; p < sequence_length; p += 8) {
      haplotype[1][p] = reference[p] == 'A' ? 'C' : 'A';
    }
    std::string sam = fixtures::sam_header({{"chr1", sequence_length}});
    for (int k = 0; k < n_reads; ++k) {
      int const position = k * read_step;
      // Haplotypes alternate, so neighbouring reads of one haplotype start 6 bases apart and share
      // 24 positions.
      int const h = k % 2;
      reads.push_back({position, h});
      // SAM positions are 1-based, hence the + 1; flag 0 is the forward strand, and the quality
      // letter 'I' is 73 - 33 = 40.
      sam += fixtures::sam_record("r" + std::to_string(k), 0, "chr1", position + 1,
                                  std::to_string(read_length) + "M",
                                  haplotype[h].substr(position, read_length),
                                  std::string(read_length, 'I')) +
             "\n";
    }
    bam = dir.file("reads.bam");
    ref = dir.file("ref.fa");
    alt = dir.file("alt.fa");
    fixtures::write_bam(bam, sam);
    fixtures::write_fasta(ref, {{"chr1", reference}});
    fixtures::write_fasta(alt, {{"chr1", std::string(sequence_length, 'N')}});
  }

  // The fixture reads that a query of [start, end) returns, in file order.
  std::vector<read_span> reads_in(int start, int end) const {
    std::vector<read_span> in;
    for (read_span const& r : reads) {
      // Both ends are half-open: for [30, 60) the read at 0, whose last base is 29, and the read
      // at 60 are both left out.
      if (r.position < end && r.position + read_length > start) in.push_back(r);
    }
    return in;
  }

  fixtures::temp_dir dir;
  std::string reference;
  std::string haplotype[2];
  std::vector<read_span> reads;
  std::string bam, ref, alt;
};

driver_files const& files() {
  // Built at the first call and then shared by all tests, so the BAM and FASTA files are written
  // once. It is const because a change by one test would reach the others.
  static driver_files const f;
  return f;
}

chunk_haplo_chain_optimizer make_driver(
    std::vector<int> const& starts, std::vector<int> const& ends, unsigned int threads = 1,
    algorithm_configuration const& config = make_test_config(50),
    std::vector<std::string> names = {}) {
  // Without names every chunk lies on chr1. A caller that passes names gives one per chunk, in
  // chunk order.
  if (names.empty()) names.assign(starts.size(), "chr1");
  arma::field<std::string> name_field(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) name_field(i) = names[i];
  return chunk_haplo_chain_optimizer(files().bam, files().ref, files().alt, name_field,
                                     arma::Col<int>(starts), arma::Col<int>(ends), threads, config);
}

// A slot without results keeps the planned bounds, whereas a fitted slot has its bounds cut to the
// stretch its reads cover.
void expect_empty_slot(chunk_haplo_chain_optimizer const& d, unsigned int i, int start, int end) {
  EXPECT_EQ(d.chunks_start(i), start);
  EXPECT_EQ(d.chunks_end(i), end);
  EXPECT_EQ(d.read_id(i).n_elem, 0u);
  EXPECT_EQ(d.haplotypes(i).n_elem, 0u);
  EXPECT_EQ(d.strands(i).n_elem, 0u);
  EXPECT_EQ(d.genotypes(i).n_elem, 0u);
  EXPECT_EQ(d.chain_start(i).n_elem, 0u);
  EXPECT_EQ(d.chain_end(i).n_elem, 0u);
}

// Everything a stored chunk must agree with: its reads, their coverage, the
// chains' spans and genotypes, and the haplotypes the reads came from.
void expect_consistent_slot(chunk_haplo_chain_optimizer const& d, unsigned int i, int start,
                            int end) {
  // Reads are numbered within the chunk, in file order. The index r used below is this number and
  // not the read's number in the BAM file.
  std::vector<read_span> const reads = files().reads_in(start, end);
  ASSERT_EQ(d.haplotypes(i).n_elem, reads.size());
  ASSERT_EQ(d.strands(i).n_elem, reads.size());

  int first = reads.front().position;
  int last = first;
  for (read_span const& r : reads) last = std::max(last, r.position + read_length - 1);
  // The bounds are cut to the reads. For 60 to 130 the reads start at 33 to 120 and reach 149, so
  // both bounds stay; a chunk that began before its first read would start at that read instead.
  EXPECT_EQ(d.chunks_start(i), std::max(start, first));
  EXPECT_EQ(d.chunks_end(i), std::min(end, last));

  // The stored end is included, hence the + 1: the chunk 0 to 60 has 61 entries. The query treats
  // the end as excluded, so at position 60 the read that starts there is not listed.
  ASSERT_EQ(static_cast<int>(d.read_id(i).n_elem), d.chunks_end(i) - d.chunks_start(i) + 1);
  for (int k = 0; k < static_cast<int>(d.read_id(i).n_elem); ++k) {
    int const p = d.chunks_start(i) + k;
    std::vector<unsigned int> covering;
    for (unsigned int r = 0; r < reads.size(); ++r) {
      if (reads[r].position <= p && p < reads[r].position + read_length) covering.push_back(r);
    }
    EXPECT_EQ(arma::conv_to<std::vector<unsigned int>>::from(d.read_id(i)(k)), covering) << p;
  }

  // Chains in ascending id order; each holds reads of one haplotype, and its
  // genotype shows that haplotype's base wherever one of its reads covers.
  std::set<unsigned int> ids(d.haplotypes(i).begin(), d.haplotypes(i).end());
  // The set is sorted, so slot k of these fields belongs to the k-th smallest id. The ids
  // themselves may have gaps, which is why k is counted apart from id.
  ASSERT_EQ(d.chain_start(i).n_elem, ids.size());
  ASSERT_EQ(d.chain_end(i).n_elem, ids.size());
  ASSERT_EQ(d.genotypes(i).n_elem, ids.size());
  unsigned int k = 0;
  for (unsigned int id : ids) {
    int chain_first = -1, chain_last = -1, h = -1;
    for (unsigned int r = 0; r < reads.size(); ++r) {
      if (d.haplotypes(i)(r) != id) continue;
      // Reads come in order of position, so the first one found on the chain gives its start.
      if (chain_first < 0) chain_first = reads[r].position;
      chain_last = std::max(chain_last, reads[r].position + read_length - 1);
      if (h < 0) h = reads[r].haplotype;
      EXPECT_EQ(reads[r].haplotype, h) << "chain " << id << " mixes haplotypes";
    }
    EXPECT_EQ(d.chain_start(i)(k), chain_first);
    EXPECT_EQ(d.chain_end(i)(k), chain_last);
    // A chain spans its reads in full and is not cut to the chunk: in the chunk 60 to 130 a chain
    // can begin at 33.
    ASSERT_EQ(static_cast<int>(d.genotypes(i)(k).n_elem), chain_last - chain_first + 1);
    for (unsigned int r = 0; r < reads.size(); ++r) {
      if (d.haplotypes(i)(r) != id) continue;
      for (int p = reads[r].position; p < reads[r].position + read_length; ++p) {
        char const g = d.genotypes(i)(k)(p - chain_first);
        // Genotype codes count from 0 in the order C, G, A, T, unlike the read base codes, which
        // start at 1. The remainder folds codes 4 and 5 back onto C and G, so only the plain base
        // is compared.
        EXPECT_EQ("CGAT"[g % 4], files().haplotype[h][p]) << "chain " << id << " at " << p;
      }
    }
    ++k;
  }
}

TEST(chunk_driver_construction, keeps_chunk_order_and_takes_smallest_start_as_offset) {
  // The starts are out of order on purpose: the smallest one, 10, is neither first nor last, so
  // taking either end of the list as the offset would fail.
  chunk_haplo_chain_optimizer d = make_driver({250, 10, 120}, {260, 50, 150});
  EXPECT_EQ(d.number_of_chunks, 3u);
  EXPECT_EQ(d.offset, 10);
  EXPECT_EQ(arma::conv_to<std::vector<int>>::from(d.chunks_start),
            (std::vector<int>{250, 10, 120}));
  EXPECT_EQ(arma::conv_to<std::vector<int>>::from(d.chunks_end), (std::vector<int>{260, 50, 150}));
  EXPECT_EQ(d.read_id.n_elem, 3u);
  EXPECT_EQ(d.chain_end.n_elem, 3u);
  EXPECT_EQ(d.reads_hard_limit, 1000u);
}

TEST(chunk_driver_construction, fails_before_running_for_a_bad_reference_or_plan) {
  arma::field<std::string> chr1(1);
  chr1(0) = "chr1";
  arma::field<std::string> chr9(1);
  chr9(0) = "chr9";
  // The braces make a column with the single element 0. It serves as both start and end, so the
  // plan is one chunk of one position.
  arma::Col<int> one{0};
  algorithm_configuration const config = make_test_config(50);
  // Only the constructor is called here, so the error must come from loading the reference and not
  // from a later run().
  try {
    chunk_haplo_chain_optimizer(files().bam, files().dir.file("missing.fa"), files().alt, chr1, one,
                                one, 1, config);
    ADD_FAILURE() << "missing reference accepted";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "read_fasta : unable to open file");
  }
  try {
    chunk_haplo_chain_optimizer(files().bam, files().ref, files().alt, chr9, one, one, 1, config);
    ADD_FAILURE() << "unknown sequence accepted";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "read_fasta : unable to fetch region");
  }
  // An empty plan has no smallest start that could serve as the offset.
  EXPECT_THROW(chunk_haplo_chain_optimizer(files().bam, files().ref, files().alt, chr1,
                                           arma::Col<int>(), arma::Col<int>(), 1, config),
               std::logic_error);
  EXPECT_THROW(chunk_haplo_chain_optimizer(files().bam, files().ref, files().alt,
                                           arma::field<std::string>(), one, one, 1, config),
               std::logic_error);
}

TEST(chunk_driver_construction, equal_chunk_plan) {
  struct plan_case {
    int start, end, size;
    std::vector<int> starts, ends;
  };
  // Ends are included, so a chunk ends at start + size - 1 and the last one is cut to the end of
  // the range. From 0 to 9 in steps of 3 the last chunk is the single position 9. The range 1000
  // to 3499 holds 2500 positions, so a size of 2500 gives exactly one chunk.
  std::vector<plan_case> const cases = {
      {1000, 3499, 1000, {1000, 2000, 3000}, {1999, 2999, 3499}},
      {1000, 3499, 2500, {1000}, {3499}},
      {1000, 3499, 9000, {1000}, {3499}},
      {1000, 1000, 1, {1000}, {1000}},
      {0, 9, 3, {0, 3, 6, 9}, {2, 5, 8, 9}},
  };
  algorithm_configuration const config = make_test_config(50);
  for (plan_case const& c : cases) {
    chunk_haplo_chain_optimizer d = create_base_chunk_optimizer(
        files().bam, files().ref, files().alt, "chr1", c.start, c.end, 2, c.size, config);
    EXPECT_EQ(arma::conv_to<std::vector<int>>::from(d.chunks_start), c.starts) << c.size;
    EXPECT_EQ(arma::conv_to<std::vector<int>>::from(d.chunks_end), c.ends) << c.size;
    EXPECT_EQ(d.offset, c.start);
    EXPECT_EQ(d.num_threads, 2u);
    ASSERT_EQ(d.ref_names.n_elem, c.starts.size());
    EXPECT_EQ(d.ref_names(d.ref_names.n_elem - 1), "chr1");
  }
  // No chunk at all: end before start, or a chunk size below 1.
  for (auto [start, end, size] :
       {std::tuple{10, 9, 5}, std::tuple{0, 100, 0}, std::tuple{0, 100, -4}}) {
    EXPECT_THROW(create_base_chunk_optimizer(files().bam, files().ref, files().alt, "chr1", start,
                                             end, 1, size, config),
                 std::logic_error)
        << start << " " << end << " " << size;
  }
}

TEST(chunk_driver_run, stores_consistent_results_and_leaves_empty_chunks_empty) {
  // Chunk 1 lies beyond every read.
  chunk_haplo_chain_optimizer d = make_driver({0, 200, 60}, {60, 260, 130});
  fake_progress progress;
  run_outcome const outcome = d.run(progress, 1);
  EXPECT_FALSE(outcome.failure) << failure_text(outcome);
  EXPECT_TRUE(outcome.warnings.empty());
  // A chunk without reads still counts as done: it advances the progress and gets the status
  // chunk_fitted. Only its empty fields tell it from a chunk with results.
  EXPECT_EQ(progress.increments.load(), 3u);
  EXPECT_FALSE(outcome.interrupted);
  EXPECT_EQ(outcome.chunk_status, (std::vector<int>{chunk_fitted, chunk_fitted, chunk_fitted}));
  expect_consistent_slot(d, 0, 0, 60);
  expect_empty_slot(d, 1, 200, 260);
  expect_consistent_slot(d, 2, 60, 130);
  // Overlapping reads of one haplotype end up together: far fewer chains than reads.
  std::set<unsigned int> ids(d.haplotypes(2).begin(), d.haplotypes(2).end());
  // 30 reads fall into this chunk, with starts from 33 to 120. The limit leaves room for a
  // haplotype to be split, since the search need not join all its reads.
  EXPECT_LE(ids.size(), 4u);
}

TEST(chunk_driver_run, base_counts_follow_the_chains_reads_only_when_asked) {
  chunk_haplo_chain_optimizer plain = make_driver({0, 200}, {60, 260});
  fake_progress p0;
  ASSERT_FALSE(plain.run(p0, 1).failure);
  // Without the option the slot has no matrices at all, not matrices of zeros.
  EXPECT_EQ(plain.base_counts(0).n_elem, 0u);

  algorithm_configuration config = make_test_config(50);
  config.options.base_counts = true;
  chunk_haplo_chain_optimizer d = make_driver({0, 200}, {60, 260}, 1, config);
  fake_progress progress;
  ASSERT_FALSE(d.run(progress, 1).failure);
  EXPECT_EQ(d.base_counts(1).n_elem, 0u);  // no reads
  std::vector<read_span> const reads = files().reads_in(0, 60);
  ASSERT_EQ(d.base_counts(0).n_elem, d.genotypes(0).n_elem);
  std::set<unsigned int> ids(d.haplotypes(0).begin(), d.haplotypes(0).end());
  // Sorted ids match the slot order of genotypes and chain_start, so id[k] is the chain whose
  // counts are in slot k.
  std::vector<unsigned int> const id(ids.begin(), ids.end());
  for (arma::uword k = 0; k < id.size(); ++k) {
    arma::Mat<int> const& m = d.base_counts(0)(k);
    ASSERT_EQ(m.n_rows, d.genotypes(0)(k).n_elem);
    ASSERT_EQ(m.n_cols, 4u);
    for (arma::uword row = 0; row < m.n_rows; ++row) {
      // Row 0 is the chain's first position, not the chunk's.
      int const p = d.chain_start(0)(k) + static_cast<int>(row);
      // Error-free reads: each covering read of the chain shows its haplotype's base.
      int want[4] = {0, 0, 0, 0};
      for (unsigned int r = 0; r < reads.size(); ++r) {
        if (d.haplotypes(0)(r) != id[k]) continue;
        if (reads[r].position > p || p >= reads[r].position + read_length) continue;
        // The place in "CGAT" is the matrix column: C 0, G 1, A 2, T 3.
        ++want[std::string("CGAT").find(files().haplotype[reads[r].haplotype][p])];
      }
      for (int b = 0; b < 4; ++b) EXPECT_EQ(m(row, b), want[b]) << p;
    }
  }
}

TEST(chunk_driver_run, same_result_for_any_thread_count) {
  std::vector<int> starts, ends;
  // This gives 12 chunks with starts 0 to 132, each overlapping the next by 8 positions, so
  // neighbouring chunks share reads while several threads work on them.
  for (int s = 0; s < 140; s += 12) {
    starts.push_back(s);
    ends.push_back(s + 20);
  }
  {
    algorithm_configuration const config = make_test_config(50);
    chunk_haplo_chain_optimizer one = make_driver(starts, ends, 1, config);
    chunk_haplo_chain_optimizer eight = make_driver(starts, ends, 8, config);
    chunk_haplo_chain_optimizer zero = make_driver(starts, ends, 0, config);
    fake_progress p1, p8, p0;
    // The second argument is the same in all three runs, so that the thread count is the only
    // difference. A count of 0 is accepted too and must give the same result.
    EXPECT_FALSE(one.run(p1, 42).failure);
    EXPECT_FALSE(eight.run(p8, 42).failure);
    EXPECT_FALSE(zero.run(p0, 42).failure);
    EXPECT_EQ(p8.increments.load(), starts.size());
    for (chunk_haplo_chain_optimizer const* other : {&eight, &zero}) {
      EXPECT_TRUE(arma::all(one.chunks_start == other->chunks_start));
      EXPECT_TRUE(arma::all(one.chunks_end == other->chunks_end));
      for (unsigned int i = 0; i < one.number_of_chunks; ++i) {
        EXPECT_TRUE(arma::all(one.haplotypes(i) == other->haplotypes(i))) << i;
        EXPECT_TRUE(arma::all(one.strands(i) == other->strands(i))) << i;
        EXPECT_TRUE(arma::all(one.chain_end(i) == other->chain_end(i))) << i;
        // The number of chains is checked first because the loop below uses the index k on both
        // drivers.
        ASSERT_EQ(one.genotypes(i).n_elem, other->genotypes(i).n_elem);
        for (unsigned int k = 0; k < one.genotypes(i).n_elem; ++k) {
          EXPECT_TRUE(arma::all(one.genotypes(i)(k) == other->genotypes(i)(k))) << i << " " << k;
        }
      }
    }
  }
}

TEST(chunk_driver_run, empty_alternative_name_fits_as_an_alternative_without_bases) {
  // The fixture's alternative file is all N; no file at all must give the same fit.
  algorithm_configuration const config = make_test_config(50);
  arma::field<std::string> names(2);
  names.fill("chr1");
  arma::Col<int> const starts{0, 60};
  arma::Col<int> const ends{60, 130};
  chunk_haplo_chain_optimizer with_file(files().bam, files().ref, files().alt, names, starts, ends,
                                        1, config);
  chunk_haplo_chain_optimizer without(files().bam, files().ref, "", names, starts, ends, 1, config);
  fake_progress p1, p2;
  // Both runs must succeed before the comparison: two failed runs would leave empty slots, which
  // compare as equal.
  ASSERT_FALSE(with_file.run(p1, 7).failure);
  run_outcome const outcome = without.run(p2, 7);
  ASSERT_FALSE(outcome.failure) << failure_text(outcome);
  for (unsigned int i = 0; i < 2; ++i) {
    EXPECT_TRUE(arma::all(with_file.haplotypes(i) == without.haplotypes(i))) << i;
    EXPECT_TRUE(arma::all(with_file.strands(i) == without.strands(i))) << i;
    ASSERT_EQ(with_file.genotypes(i).n_elem, without.genotypes(i).n_elem);
    for (unsigned int k = 0; k < with_file.genotypes(i).n_elem; ++k) {
      EXPECT_TRUE(arma::all(with_file.genotypes(i)(k) == without.genotypes(i)(k))) << i << " " << k;
    }
  }
}

TEST(chunk_driver_run, hard_limit_warnings_in_chunk_order) {
  algorithm_configuration config = make_test_config(50);
  config.reads_hard_limit = 4;
  // Reads start at 0, 3, 6, ...: [0, 13) has 5 reads, [0, 10) exactly 4, [0, 16) 6.
  chunk_haplo_chain_optimizer d = make_driver({0, 0, 200, 0}, {13, 10, 260, 16}, 1, config);
  fake_progress progress;
  run_outcome const outcome = d.run(progress, 1);
  EXPECT_FALSE(outcome.failure) << failure_text(outcome);
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{
                "5 reads are covering chunk (position: 0 : 13) this exceeds the hard limit. "
                "Only the first 4 reads are used.",
                "6 reads are covering chunk (position: 0 : 16) this exceeds the hard limit. "
                "Only the first 4 reads are used."}));
  // Only the first reads_hard_limit reads are fitted.
  EXPECT_EQ(d.haplotypes(0).n_elem, 4u);
  EXPECT_EQ(d.haplotypes(1).n_elem, 4u);
  EXPECT_EQ(d.haplotypes(3).n_elem, 4u);
  // The four reads kept start at 0, 3, 6 and 9, so the furthest chain end is 38. With all six
  // reads it would be 15 + 29 = 44.
  EXPECT_EQ(d.chain_end(3).max(), 9 + read_length - 1);
}

TEST(chunk_driver_run, interrupt_finishes_the_running_chunk_and_skips_the_rest) {
  {
    // Aborted before the run: nothing is processed.
    chunk_haplo_chain_optimizer d = make_driver({0, 60}, {60, 130});
    fake_progress progress;
    progress.abort();
    run_outcome const outcome = d.run(progress, 1);
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.chunk_status, (std::vector<int>{chunk_skipped, chunk_skipped}));
    EXPECT_EQ(progress.increments.load(), 0u);
    // Skipped slots look like those of chunks without reads, so the two can be told apart only by
    // chunk_status.
    expect_empty_slot(d, 0, 0, 60);
    expect_empty_slot(d, 1, 60, 130);
  }
  {
    // The first check inside chunk 0's search records the abort: chunk 0 is
    // stored with the assignment reached (every read alone), chunks 1 and 2
    // are skipped.
    chunk_haplo_chain_optimizer d = make_driver({0, 60, 90}, {20, 90, 130});
    fake_progress progress(1);
    run_outcome const outcome = d.run(progress, 1);
    EXPECT_FALSE(outcome.failure);
    // Seven reads, with starts 0 to 18, overlap [0, 20).
    std::size_t const n = files().reads_in(0, 20).size();
    ASSERT_EQ(d.haplotypes(0).n_elem, n);
    // Read r still has chain id r, so the ids are 0 to n - 1 and there is one genotype per read.
    EXPECT_TRUE(arma::all(d.haplotypes(0) == arma::regspace<arma::Col<unsigned int>>(0, n - 1)));
    EXPECT_EQ(d.genotypes(0).n_elem, n);
    // The chunk that was cut short counts as progress, as its results are stored; the two skipped
    // chunks do not.
    EXPECT_EQ(progress.increments.load(), 1u);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.chunk_status,
              (std::vector<int>{chunk_cut_short, chunk_skipped, chunk_skipped}));
    expect_empty_slot(d, 1, 60, 90);
    expect_empty_slot(d, 2, 90, 130);
  }
}

TEST(chunk_driver_run, chunks_without_reads_poll_for_an_interrupt) {
  // The reads end at 149: none of these chunks has one, and the interrupt
  // seen by the first chunk's poll skips the others.
  chunk_haplo_chain_optimizer d = make_driver({150, 200, 250}, {199, 249, 299});
  fake_progress progress(1);
  run_outcome const outcome = d.run(progress, 1);
  EXPECT_FALSE(outcome.failure);
  // One check is enough: once the abort is recorded, the remaining chunks are skipped without
  // asking again.
  EXPECT_EQ(progress.checks.load(), 1u);
  EXPECT_TRUE(outcome.interrupted);
  EXPECT_EQ(outcome.chunk_status,
            (std::vector<int>{chunk_cut_short, chunk_skipped, chunk_skipped}));
}

TEST(chunk_driver_run, a_read_past_the_sequence_end_is_clipped_there) {
  // 30 bases at 280 on a sequence of 300: the last 10 lie past its end.
  fixtures::temp_dir dir;
  std::string const bam = dir.file("overhang.bam");
  std::string const sam =
      fixtures::sam_header({{"chr1", sequence_length}}) +
      fixtures::sam_record("inside", 0, "chr1", 261, "30M", files().reference.substr(260, 30),
                           std::string(30, 'I')) +
      "\n" +
      fixtures::sam_record("over", 0, "chr1", 281, "30M",
                           files().reference.substr(280, 20) + std::string(10, 'A'),
                           std::string(30, 'I')) +
      "\n";
  fixtures::write_bam(bam, sam);
  algorithm_configuration config = make_test_config(50);
  config.options.reads.cigar = true;
  arma::field<std::string> names(1);
  names.fill("chr1");
  chunk_haplo_chain_optimizer d(bam, files().ref, files().alt, names, arma::Col<int>{250},
                                arma::Col<int>{299}, 1, config);
  fake_progress progress;
  run_outcome const outcome = d.run(progress, 1);
  EXPECT_EQ(failure_text(outcome), "");
  EXPECT_EQ(d.chunks_end(0), sequence_length - 1);
  ASSERT_EQ(d.haplotypes(0).n_elem, 2u);
  // Unclipped, the second read would take its chain to 280 + 30 - 1 = 309. The chain must end at
  // 299, so that no position beyond the reference is used.
  EXPECT_EQ(d.chain_end(0).max(), sequence_length - 1);
}

TEST(chunk_driver_run, first_failure_ends_the_run) {
  algorithm_configuration no_iterations = make_test_config(50);
  no_iterations.max_iterations = 0;
  // The driver is held by value, so its slots can still be examined after the loop has run it.
  struct failure_case {
    char const* what;
    chunk_haplo_chain_optimizer driver;
    char const* message;
  };
  fixtures::temp_dir dir;
  std::string const short_fasta = dir.file("short.fa");
  // The file holds only 30 bases, while the reads reach 149. The constructor accepts it, and the
  // error appears in run(), once a chunk needs bases beyond the sequence.
  fixtures::write_fasta(short_fasta, {{"chr1", files().reference.substr(0, 30)}});
  arma::field<std::string> names(3);
  names.fill("chr1");
  arma::Col<int> const starts{0, 60, 90};
  arma::Col<int> const ends{20, 90, 130};
  std::vector<failure_case> cases;
  cases.push_back(
      {"unknown sequence in the BAM file (inside the lock)",
       make_driver({0, 60, 90}, {20, 90, 130}, 1, make_test_config(50), {"chr1", "chrX", "chr1"}),
       "Invalid region \n"});
  cases.push_back({"reference shorter than the reads",
                   chunk_haplo_chain_optimizer(files().bam, short_fasta, files().alt, names, starts,
                                               ends, 1, make_test_config(50)),
                   "Problem with refGenom"});
  cases.push_back({"alternative shorter than the reads",
                   chunk_haplo_chain_optimizer(files().bam, files().ref, short_fasta, names, starts,
                                               ends, 1, make_test_config(50)),
                   "Problem with altGenom"});
  cases.push_back({"chain search failure", make_driver({0}, {20}, 1, no_iterations),
                   "Max iteration limit reached"});
  // The reference is not const because run() writes its results into the driver.
  for (failure_case& c : cases) {
    fake_progress progress;
    run_outcome const outcome = c.driver.run(progress, 1);
    // Each outcome must hold the text of the original exception, whether it came from reading the
    // BAM file, from the sequences or from the search.
    EXPECT_EQ(failure_text(outcome), c.message) << c.what;
  }
  // On one thread nothing after the failing chunk 1 is started.
  expect_empty_slot(cases[0].driver, 2, 90, 130);
  // Chunk 0 was finished before the failure and keeps its results.
  EXPECT_GT(cases[0].driver.haplotypes(0).n_elem, 0u);
  // Fewer ends than starts: Armadillo's bounds error, carried out as well.
  chunk_haplo_chain_optimizer short_ends(files().bam, files().ref, files().alt, names, starts,
                                         arma::Col<int>{20}, 1, make_test_config(50));
  fake_progress progress;
  run_outcome const outcome = short_ends.run(progress, 1);
  // run() returns the exception in the outcome and does not throw it. The check must be fatal,
  // because std::rethrow_exception must not be given a null pointer.
  ASSERT_TRUE(outcome.failure);
  // Thrown again to check the type, since Armadillo's wording of the message is not part of what
  // is tested.
  EXPECT_THROW(std::rethrow_exception(outcome.failure), std::logic_error);
}

TEST(chunk_driver_run, failure_on_many_threads_is_reported_once_and_the_run_returns) {
  std::vector<int> starts, ends;
  std::vector<std::string> names;
  for (int k = 0; k < 16; ++k) {
    starts.push_back((k * 9) % 130);
    ends.push_back((k * 9) % 130 + 15);
    // Chunks 5 and 11 both fail, possibly at the same time on different threads. Their message is
    // the same, so the expected text does not depend on which failure is recorded first.
    names.push_back(k == 5 || k == 11 ? "chrX" : "chr1");
  }
  chunk_haplo_chain_optimizer d = make_driver(starts, ends, 4, make_test_config(50), names);
  fake_progress progress;
  run_outcome const outcome = d.run(progress, 1);
  EXPECT_EQ(failure_text(outcome), "Invalid region \n");
  // None of these chunks exceeds the limit of 1000 reads, so a failure must not add a warning of
  // its own.
  EXPECT_TRUE(outcome.warnings.empty());
}

}  // namespace
