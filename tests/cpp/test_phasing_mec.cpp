// The MEC programme against an exhaustive search over every split, on
// fragment-by-site matrices written as rows of text ('0', '1': one read for
// that allele; '-': no evidence).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "phasing/mec_solver.h"

namespace {

mec_problem matrix(std::vector<std::string> const& rows) {
  mec_problem p;
  p.n_fragments = static_cast<unsigned int>(rows.size());
  p.n_sites = rows.empty() ? 0 : static_cast<unsigned int>(rows[0].size());
  for (unsigned int f = 0; f < rows.size(); ++f) {
    for (unsigned int j = 0; j < rows[f].size(); ++j) {
      char const c = rows[f][j];
      if (c == '0') p.entries.push_back({f, j, 1, 0});
      if (c == '1') p.entries.push_back({f, j, 0, 1});
    }
  }
  return p;
}

// The smallest cost over all 2^n splits.
std::uint64_t brute_force(mec_problem const& p) {
  std::uint64_t best = UINT64_MAX;
  for (std::uint32_t mask = 0; mask < (1u << p.n_fragments); ++mask) {
    std::vector<int> side(p.n_fragments);
    for (unsigned int f = 0; f < p.n_fragments; ++f) side[f] = (mask >> f) & 1u;
    best = std::min(best, mec_cost(p, side));
  }
  return best;
}

bool same_side(mec_solution const& s, std::vector<unsigned int> const& fragments) {
  for (unsigned int f : fragments) {
    if (s.side[f] != s.side[fragments[0]]) return false;
  }
  return true;
}

TEST(mec_solver, small_matrices_match_the_exhaustive_optimum) {
  struct matrix_case {
    std::vector<std::string> rows;
    std::uint64_t cost;
  };
  std::vector<matrix_case> const cases = {
      // Two clean haplotypes, overlapping fragments.
      {{"00--", "-00-", "--00", "11--", "-11-", "--11"}, 0},
      // One read error in the third fragment.
      {{"000-", "-010", "--00", "111-", "-111"}, 1},
      // A fragment that fits neither haplotype at one site of two.
      {{"00", "11", "01", "00", "11"}, 1},
      // Fragments that never share a site with the others.
      {{"0---", "-1--", "--0-", "---1"}, 0},
      // Three-way disagreement: no split is free.
      {{"01", "10", "00", "11", "01"}, 2},
      // Empty rows and an empty column.
      {{"--0", "---", "--1"}, 0},
  };
  for (matrix_case const& c : cases) {
    mec_problem const p = matrix(c.rows);
    mec_solution const s = solve_mec(p, 20);
    EXPECT_EQ(brute_force(p), c.cost) << c.rows[0];
    EXPECT_EQ(s.cost, c.cost) << c.rows[0];
    EXPECT_EQ(mec_cost(p, s.side), s.cost) << c.rows[0];
  }
  mec_solution const clean = solve_mec(matrix(cases[0].rows), 20);
  EXPECT_TRUE(same_side(clean, {0, 1, 2}));
  EXPECT_TRUE(same_side(clean, {3, 4, 5}));
  EXPECT_NE(clean.side[0], clean.side[3]);
  EXPECT_EQ(clean.allele0[1] + clean.allele1[1], 1);
}

TEST(mec_solver, random_matrices_match_the_exhaustive_optimum) {
  std::mt19937 gen(11);
  for (int trial = 0; trial < 400; ++trial) {
    unsigned int const n = 1 + gen() % 10;
    unsigned int const m = 1 + gen() % 8;
    mec_problem p;
    p.n_fragments = n;
    p.n_sites = m;
    std::vector<int> truth(n);
    for (unsigned int f = 0; f < n; ++f) {
      truth[f] = static_cast<int>(gen() % 2);
      // Each fragment covers a run of sites, as reads do, with gaps.
      unsigned int const from = gen() % m;
      unsigned int const to = from + gen() % (m - from);
      for (unsigned int j = from; j <= to; ++j) {
        if (gen() % 4 == 0) continue;
        std::uint32_t w0 = gen() % 3;
        std::uint32_t w1 = gen() % 3;
        if (gen() % 3 != 0) (truth[f] == 0 ? w1 : w0) = 0;  // mostly clean evidence
        if (w0 + w1 > 0) p.entries.push_back({f, j, w0, w1});
      }
    }
    mec_solution const s = solve_mec(p, 20);
    ASSERT_EQ(s.cost, brute_force(p)) << "trial " << trial;
    ASSERT_EQ(mec_cost(p, s.side), s.cost) << "trial " << trial;
    ASSERT_EQ(solve_mec(p, 20).side, s.side);
  }
}

TEST(mec_solver, coverage_above_the_cap_places_the_left_out_fragments) {
  // Twelve fragments at every site, six per haplotype, solved exactly four
  // at a time: clean evidence still splits them without error.
  std::vector<std::string> rows;
  for (int k = 0; k < 6; ++k) rows.push_back("000000");
  for (int k = 0; k < 6; ++k) rows.push_back("111111");
  rows[2] = "00-0-0";
  rows[9] = "1--1-1";
  mec_problem const p = matrix(rows);
  mec_solution const s = solve_mec(p, 4);
  EXPECT_EQ(s.cost, 0u);
  EXPECT_TRUE(same_side(s, {0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(same_side(s, {6, 7, 8, 9, 10, 11}));

  // With noise the capped answer is a valid split, never below the optimum.
  std::mt19937 gen(5);
  for (int trial = 0; trial < 100; ++trial) {
    mec_problem q;
    q.n_fragments = 10;
    q.n_sites = 5;
    for (unsigned int f = 0; f < 10; ++f) {
      for (unsigned int j = 0; j < 5; ++j) {
        std::uint32_t const w = 1 + gen() % 2;
        bool const one = ((f % 2) == 1) != (gen() % 6 == 0);
        q.entries.push_back({f, j, one ? 0 : w, one ? w : 0});
      }
    }
    mec_solution const t = solve_mec(q, 3);
    ASSERT_GE(t.cost, brute_force(q));
    ASSERT_EQ(mec_cost(q, t.side), t.cost);
  }
}

}  // namespace
