// Methylation as evidence for a chain's haplotype: the chains' CpG calls,
// the side a loose chain's calls favour, and the blocks that use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phasing/cpg_calls.h"
#include "phasing/haplotype_blocks.h"
#include "phasing/methylation_linking.h"
#include "test_config.h"

namespace {

arma::Col<char> codes(std::string const& letters) {
  arma::Col<char> out(letters.size());
  for (std::size_t k = 0; k < letters.size(); ++k)
    out(k) = static_cast<char>(std::string("NCGAT").find(letters[k]));
  return out;
}

TEST(cpg_calls, forward_reads_at_the_c_reverse_reads_at_the_g_in_the_own_range) {
  // Reference at 10..21: CpGs at 11 and 18; the C at 15 is not in one.
  arma::Col<char> const reference = codes("ACGTACAACGTA");
  std::vector<aligned_read> const reads = {
      make_test_read(10, "ACGTACAACGTA"),  // forward: 11 marked, 18 marked
      make_test_read(10, "ATGTATAATGTA"),  // forward: 11 and 18 unmarked
      make_test_read(10, "ACATACAACATA"),  // reverse: the Gs at 12 and 19 read A
      make_test_read(12, "GTACAACG"),      // reverse: 12 marked, 19 marked
  };
  arma::Col<unsigned int> const chain{0, 1, 2, 2};
  arma::Col<int> const strand{0, 0, 1, 1};
  std::vector<chain_cpg> const all = collect_cpg_calls(reads, chain, strand, reference, 10, 0, 99);
  ASSERT_EQ(all.size(), 6u);
  struct expected {
    int position;
    unsigned int chain, marked, unmarked;
  };
  std::vector<expected> const want = {{11, 0, 1, 0}, {11, 1, 0, 1}, {11, 2, 1, 1},
                                      {18, 0, 1, 0}, {18, 1, 0, 1}, {18, 2, 1, 1}};
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(all[k].position, want[k].position) << k;
    EXPECT_EQ(all[k].chain, want[k].chain) << k;
    EXPECT_EQ(all[k].marked, want[k].marked) << k;
    EXPECT_EQ(all[k].unmarked, want[k].unmarked) << k;
  }
  // Only the CpGs whose C lies in the own range.
  std::vector<chain_cpg> const own = collect_cpg_calls(reads, chain, strand, reference, 10, 12, 20);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0].position, 18);
}

// A phased component 0 over 90..200: side 0 marked, side 1 unmarked at the
// CpGs 100, 110 and 115 (six reads each), both marked at 120, and at 130
// only five reads on side 1.
struct phased_component {
  std::vector<methylated_chain> chains = {
      {0, 90, 200, {{100, 6, 0}, {110, 6, 0}, {115, 6, 0}, {120, 6, 0}, {130, 6, 0}}},
      {0, 95, 190, {{100, 0, 6}, {110, 0, 6}, {115, 0, 6}, {120, 6, 0}, {130, 0, 5}}}};
  std::vector<std::size_t> component = {0, 0};
  std::vector<int> side = {0, 1};
};

TEST(methylation_linking, a_chain_takes_the_side_its_calls_favour_only_on_clear_evidence) {
  phased_component const p;
  struct loose_case {
    char const* what;
    methylated_chain chain;
    long component;
    int side;
  };
  std::vector<loose_case> const cases = {
      {"marked at the informative CpGs",
       {0, 95, 150, {{100, 2, 0}, {110, 1, 0}, {115, 1, 0}}},
       0,
       0},
      {"unmarked at them", {0, 95, 150, {{100, 0, 2}, {110, 0, 1}, {115, 0, 1}}}, 0, 1},
      {"two informative CpGs only", {0, 95, 150, {{100, 3, 0}, {110, 3, 0}, {120, 3, 0}}}, -1, 0},
      {"too few reads on one side", {0, 95, 150, {{100, 3, 0}, {110, 3, 0}, {130, 3, 0}}}, -1, 0},
      {"mixed calls", {0, 95, 150, {{100, 1, 1}, {110, 1, 1}, {115, 1, 1}}}, -1, 0},
      {"calls that contradict: weak", {0, 95, 150, {{100, 1, 0}, {110, 1, 0}, {115, 0, 1}}}, -1, 0},
      {"another sequence", {1, 95, 150, {{100, 2, 0}, {110, 1, 0}, {115, 1, 0}}}, -1, 0},
      {"outside the span", {0, 300, 400, {{100, 2, 0}, {110, 1, 0}, {115, 1, 0}}}, -1, 0},
  };
  std::vector<methylated_chain> loose;
  for (loose_case const& c : cases) loose.push_back(c.chain);
  std::vector<methylation_choice> const got =
      choose_by_methylation(p.chains, p.component, p.side, loose, {});
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(got[k].component, cases[k].component) << cases[k].what;
    if (cases[k].component >= 0) {
      EXPECT_EQ(got[k].side, cases[k].side) << cases[k].what;
    }
  }
}

TEST(methylation_linking, blocks_place_a_siteless_chain_by_methylation_and_say_so) {
  // Chunk 0: forward chains 0 (A at 20) and 1 (C at 20), each with six
  // reads marked (chain 0) or unmarked (chain 1) at the CpGs 40, 50 and 55;
  // chain 2 shows no site and reads unmarked at all three, twice.
  chunk_evidence ev;
  ev.present = true;
  ev.n_chains = 3;
  ev.chain_strand = {0, 0, 0};
  ev.read_key = {1, 2, 3};
  ev.read_chain = {0, 1, 2};
  ev.sites = {{20, 1, 3, {{0, 0, 3}, {1, 3, 0}}}};
  ev.candidates = {{20, {{0, {0, 0, 3, 0}}, {1, {3, 0, 0, 0}}}}};
  ev.cpg_calls = {{40, 0, 6, 0}, {40, 1, 0, 6}, {40, 2, 0, 2}, {50, 0, 6, 0}, {50, 1, 0, 6},
                  {50, 2, 0, 2}, {55, 0, 6, 0}, {55, 1, 0, 6}, {55, 2, 0, 2}};
  arma::field<std::string> names(1);
  names.fill("chr1");
  arma::field<arma::Col<int>> starts(1), ends(1);
  starts(0) = {10, 12, 35};
  ends(0) = {60, 62, 70};
  blocks_options on;
  on.methylation_linking = true;
  haplotype_blocks const b = build_haplotype_blocks({ev}, starts, ends, names, on);
  EXPECT_EQ(b.block[0], (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(b.haplotype[0], (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(b.source[0], (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(b.end, (std::vector<int>{70}));

  // Without the option the chain is a block of its own, without haplotype.
  haplotype_blocks const off = build_haplotype_blocks({ev}, starts, ends, names, {});
  EXPECT_EQ(off.block[0], (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(off.haplotype[0], (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(off.source[0], (std::vector<int>{1, 1, 0}));
}

}  // namespace
