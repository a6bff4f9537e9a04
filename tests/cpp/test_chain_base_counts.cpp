// Counting a chain's own read bases per position of its span.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/chain_base_counts.h"
#include "test_config.h"

namespace {

// Rows of one chain's matrix as strings "C G A T" counts, e.g. "1000".
std::vector<std::string> rows_of(arma::Mat<int> const& m) {
  std::vector<std::string> out;
  for (arma::uword r = 0; r < m.n_rows; ++r) {
    std::string row;
    for (arma::uword c = 0; c < 4; ++c) row += std::to_string(m(r, c));
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST(chain_base_counts, counts_each_reads_own_base_on_its_chain) {
  // Chain 0 spans 10..15 (reads 0 and 2), chain 1 spans 12..14 (read 1).
  // N (no base) and the blanked middle of read 2 count for nothing.
  std::vector<aligned_read> const reads = {make_test_read(10, "CTNA"), make_test_read(12, "GGA"),
                                           make_test_read(11, "TN-NC")};
  arma::Col<unsigned int> const chain = {0, 1, 0};
  arma::field<arma::Mat<int>> const counts =
      chain_base_counts(reads, chain, arma::Col<int>{10, 12}, arma::Col<int>{15, 14});
  ASSERT_EQ(counts.n_elem, 2u);
  // Columns C, G, A, T; positions 10..15.
  EXPECT_EQ(rows_of(counts(0)),
            (std::vector<std::string>{"1000", "0002", "0000", "0010", "0000", "1000"}));
  EXPECT_EQ(rows_of(counts(1)), (std::vector<std::string>{"0100", "0100", "0010"}));
  EXPECT_STREQ(base_count_columns[0], "C");
  EXPECT_STREQ(base_count_columns[3], "T");
}

TEST(chain_base_counts, counts_only_the_labelled_reads_and_refuses_bad_labels) {
  // Reads beyond the labels (over the hard limit) are not counted; a chain
  // without reads has zero rows counted.
  std::vector<aligned_read> const reads = {make_test_read(0, "CC"), make_test_read(0, "TT")};
  arma::field<arma::Mat<int>> const counts = chain_base_counts(
      reads, arma::Col<unsigned int>{0}, arma::Col<int>{0, 0}, arma::Col<int>{1, 0});
  EXPECT_EQ(rows_of(counts(0)), (std::vector<std::string>{"1000", "1000"}));
  EXPECT_EQ(rows_of(counts(1)), (std::vector<std::string>{"0000"}));
  EXPECT_TRUE(chain_base_counts({}, arma::Col<unsigned int>(), arma::Col<int>(), arma::Col<int>())
                  .is_empty());
  EXPECT_THROW(
      chain_base_counts(reads, arma::Col<unsigned int>{2}, arma::Col<int>{0}, arma::Col<int>{1}),
      std::invalid_argument);
  EXPECT_THROW(chain_base_counts(reads, arma::Col<unsigned int>{0, 0, 0}, arma::Col<int>{0},
                                 arma::Col<int>{1}),
               std::invalid_argument);
  EXPECT_THROW(
      chain_base_counts(reads, arma::Col<unsigned int>{0}, arma::Col<int>{0}, arma::Col<int>{1, 2}),
      std::invalid_argument);
}
