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

// The same by a Gray-code walk (one fragment moves per step, fragment 0
// stays on side 0), for up to 20 fragments.
std::uint64_t brute_force_walk(mec_problem const& p) {
  unsigned int const n = p.n_fragments;
  std::vector<std::vector<mec_entry>> of(n);
  for (mec_entry const& e : p.entries) of[e.fragment].push_back(e);
  std::vector<std::uint64_t> s0[2], s1[2];
  for (int k = 0; k < 2; ++k) {
    s0[k].assign(p.n_sites, 0);
    s1[k].assign(p.n_sites, 0);
  }
  for (mec_entry const& e : p.entries) {
    s0[0][e.site] += e.weight0;
    s1[0][e.site] += e.weight1;
  }
  auto cost = [&] {
    std::uint64_t c = 0;
    for (unsigned int j = 0; j < p.n_sites; ++j)
      c += side_cost(s0[0][j], s1[0][j]) + side_cost(s0[1][j], s1[1][j]);
    return c;
  };
  std::vector<int> side(n, 0);
  std::uint64_t best = cost();
  for (std::uint32_t step = 1; n > 1 && step < (1u << (n - 1)); ++step) {
    unsigned int const f = 1 + static_cast<unsigned int>(__builtin_ctz(step));
    int const k = side[f];
    for (mec_entry const& e : of[f]) {
      s0[k][e.site] -= e.weight0;
      s1[k][e.site] -= e.weight1;
      s0[1 - k][e.site] += e.weight0;
      s1[1 - k][e.site] += e.weight1;
    }
    side[f] = 1 - k;
    best = std::min(best, cost());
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
  EXPECT_TRUE(s.exact);  // four distinct rows: identical fragments are one row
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
    std::uint64_t const optimum = brute_force(q);
    ASSERT_GE(t.cost, optimum);
    ASSERT_LE(t.lower_bound, optimum);
    ASSERT_EQ(t.exact, t.cost == t.lower_bound);
    ASSERT_EQ(mec_cost(q, t.side), t.cost);
  }
}

TEST(mec_solver, thirteen_to_twenty_rows_exact_or_within_a_proven_bound) {
  // Reads over runs of sites with errors, 13 to 20 distinct rows at most
  // sites: exact with a cap of 20; with the default cap of 12 a split whose
  // cost is at least the optimum and a lower bound at most it, flagged exact
  // only when the two meet.
  std::mt19937 gen(23);
  int exact_at_12 = 0;
  int flagged_at_12 = 0;
  for (int trial = 0; trial < 24; ++trial) {
    unsigned int const n = 13 + static_cast<unsigned int>(trial) % 8;
    unsigned int const m = 3 + gen() % 5;
    mec_problem p;
    p.n_fragments = n;
    p.n_sites = m;
    for (unsigned int f = 0; f < n; ++f) {
      int const truth = static_cast<int>(f % 2);
      unsigned int const from = gen() % 2;
      unsigned int const to = m - 1 - gen() % 2;
      for (unsigned int j = from; j <= to; ++j) {
        std::uint32_t const w = 1 + gen() % 3;
        bool const one = (truth == 1) != (gen() % 4 == 0);
        p.entries.push_back({f, j, one ? 0 : w, one ? w : 0});
      }
    }
    std::uint64_t const optimum = brute_force_walk(p);
    mec_solution const wide = solve_mec(p, 20);
    ASSERT_EQ(wide.cost, optimum) << "trial " << trial;
    ASSERT_TRUE(wide.exact);
    ASSERT_EQ(wide.lower_bound, optimum);
    ASSERT_EQ(mec_cost(p, wide.side), wide.cost);
    mec_solution const capped = solve_mec(p, 12);
    ASSERT_GE(capped.cost, optimum) << "trial " << trial;
    ASSERT_LE(capped.lower_bound, optimum) << "trial " << trial;
    ASSERT_EQ(capped.exact, capped.cost == capped.lower_bound);
    ASSERT_EQ(mec_cost(p, capped.side), capped.cost);
    exact_at_12 += capped.cost == optimum;
    flagged_at_12 += !capped.exact;
  }
  EXPECT_GT(exact_at_12, 0);
  EXPECT_GT(flagged_at_12, 0);  // the bounded path is taken
  // The walk agrees with the plain enumeration where both are cheap.
  mec_problem const small = matrix({"01", "10", "00", "11", "01"});
  EXPECT_EQ(brute_force_walk(small), brute_force(small));
}

}  // namespace
