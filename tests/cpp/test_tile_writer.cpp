// The genotype lines and methylation rows of a genome tile and the BGZF text
// file they go to.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/chain_genotype_lines.h"
#include "driver/chunk_methylation_rows.h"
#include "sequence/bgzf_text_file.h"
#include "test_fixtures.h"

namespace {

// A chunk owning [10, 20), reads listed for 12..21. Chain ids 7 and 3: the
// result lists chain 3 first, so reads of id 3 belong to chain 0.
genotype_line_input two_chain_chunk() {
  genotype_line_input chunk;
  chunk.seqname = "chr1";
  chunk.owned_start = 10;
  chunk.owned_end = 20;
  chunk.narrowed_start = 12;
  chunk.narrowed_end = 21;
  chunk.chain_start = {14, 8};
  chunk.codes = {{0, 4, 1, 5, 2, 3, 0, 0, 1}, {3, 3, 2, 2, 1, 1, 0, 4, 5, 0, 1}};
  // Reads 0 and 1 on id 3 (chain 0), read 2 on id 7 (chain 1).
  chunk.read_chain = {3, 3, 7};
  chunk.read_ids.assign(10, {});
  for (int p = 14; p <= 17; ++p) chunk.read_ids[p - 12].push_back(0);
  for (int p = 16; p <= 21; ++p) chunk.read_ids[p - 12].push_back(1);
  for (int p = 12; p <= 18; ++p) chunk.read_ids[p - 12].push_back(2);
  chunk.chain_names = {"1_1", "1_2"};
  return chunk;
}

std::string read_bgzf(std::string const& path) {
  BGZF* f = bgzf_open(path.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = bgzf_read(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  bgzf_close(f);
  return out;
}

}  // namespace

TEST(chain_genotype_lines, clips_chains_to_the_chunk_and_codes_their_reads) {
  std::string out;
  long lines = 0;
  long const positions = append_chain_genotype_lines(two_chain_chunk(), out, lines);
  // Chain 1 starts first (owned part [10, 19)); positions 10 and 11 lie before
  // the narrowed range (NA), 19 is past the chain. Chain 0 ends at 22, clipped
  // to 20; positions 18..19 carry read 1 only.
  EXPECT_EQ(out,
            "chr1\t10\t19\t1_2\t221104501\tNA:2,1:7\n"
            "chr1\t14\t20\t1_1\t041523\t1:2,2,-2\n");
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(positions, 15);
}

TEST(chain_genotype_lines, refuses_reads_of_no_chain) {
  genotype_line_input chunk = two_chain_chunk();
  chunk.read_ids[3].push_back(5);
  std::string out;
  long lines = 0;
  EXPECT_THROW(append_chain_genotype_lines(chunk, out, lines), std::invalid_argument);
}

TEST(bgzf_text_file, appends_in_sessions_and_names_the_file_on_failure) {
  fixtures::temp_dir dir;
  std::string const path = dir.path() + "/part.bgz";
  for (std::string text : {"a\tb\n", "c\n"}) {
    bgzf_text_file file(path, "part");
    file.write(text);
    file.close();
  }
  EXPECT_EQ(read_bgzf(path), "a\tb\nc\n");
  try {
    bgzf_text_file file(dir.path() + "/no/such/dir/x.bgz", "the part");
    FAIL() << "opened a file in a missing directory";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write 'the part': No such file or directory");
  }
}

namespace {

// A chunk owning [2, 6): forward chain id 1 (reads 0, 1) called marked C at
// 2 and unmarked C at 3; reverse chain id 4 (read 2) called marked G at 3.
// Reference CGCAGTTT from 0: 2 is a CHG C; at 3 the next base on either
// strand (G at 4 forward, C at 2 reverse) makes a CpG.
chunk_calls three_read_chunk() {
  chunk_calls chunk;
  chunk.owned_start = 2;
  chunk.owned_end = 6;
  chunk.narrowed_start = 1;
  chunk.chain_start = {1, 3};
  chunk.codes = {{2, 4, 0, 3}, {5, 2}};
  chunk.read_chain = {1, 1, 4};
  chunk.read_strand = {0, 0, 1};
  chunk.read_ids = {{0}, {0, 1}, {0, 1, 2}, {2}};
  return chunk;
}

std::vector<char> reference_codes(long from, long width) {
  std::string const bases = "CGCAGTTT";
  std::vector<char> out;
  for (long p = from; p < from + width && p < static_cast<long>(bases.size()); ++p)
    out.push_back(static_cast<char>(std::string(" CGAT").find(bases[static_cast<std::size_t>(p)])));
  return out;
}

}  // namespace

TEST(chunk_methylation_rows, counts_informative_calls_per_position_and_strand) {
  methylation_rows rows;
  append_chunk_methylation_rows(three_read_chunk(), reference_codes, rows);
  EXPECT_EQ(rows.position, (std::vector<int>{2, 3, 3}));
  EXPECT_EQ(rows.strand, (std::vector<int>{0, 0, 1}));
  int const chg = static_cast<int>(c_context::chg), cpg = static_cast<int>(c_context::cpg);
  EXPECT_EQ(rows.context, (std::vector<int>{chg, cpg, cpg}));
  // Without base counts every read counts by its chain's call.
  EXPECT_EQ(rows.marked, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(rows.unmarked, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(rows.chain_marked, (std::vector<int>{1, 0, 1}));

  // With base counts each read counts by its own base: at 2 one read shows
  // C and one T.
  chunk_calls chunk = three_read_chunk();
  chunk.has_base_counts = true;
  chunk.base_counts = {std::vector<int>(16, 0), std::vector<int>(8, 0)};
  chunk.base_counts[0][0 * 4 + 1] = 1;  // C at 2 (row 1 of chain 0)
  chunk.base_counts[0][3 * 4 + 1] = 1;  // T at 2
  methylation_rows own;
  append_chunk_methylation_rows(chunk, reference_codes, own);
  EXPECT_EQ(own.marked, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(own.unmarked, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(own.call_marked, (std::vector<int>{2, 0, 1}));
}
