/*
 * Tests of the search half of haplo_chain_optimizer. They first check the values given to single
 * moves against posteriors recomputed from scratch, then the splitting of chains and the rule that
 * picks a move, and last the read phase, the chain phase and the whole search. A step of the
 * search runs through the same path the tests take apart: candidate chains for a span, a profile
 * with one value per candidate, and a choice from that profile. The optimizer refers to its
 * chunk's data and bases, so a chunk has to outlive the optimizer built on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_progress.h"
#include "optimizer_fixtures.h"
#include "optimizers/haplo_chain_optimizer.h"
#include "optimizers/move_choice.h"

namespace {

// The copies cover 100 to 109 in the coordinates given to the reads. Positions inside the chunk
// count from its first read, so the tests address the same span as 0 to 9.
std::vector<aligned_read> identical_reads(unsigned int n) {
  return std::vector<aligned_read>(n, make_test_read(100, "ACGTACGTAC"));
}

algorithm_configuration config_with(unsigned int max_iterations, int min_overlap) {
  algorithm_configuration config = make_test_config(60);
  config.max_iterations = max_iterations;
  config.min_overlap_length = min_overlap;
  return config;
}

// A random chunk with random models, priors, bases and a random non-dense
// starting assignment, so that moves split chains and change counts.
struct random_search_case {
  // All draws come from gen in a fixed order, so a seed stands for one case. Adding or moving a
  // draw changes everything drawn after it.
  explicit random_search_case(unsigned int seed) : gen(seed) {
    algorithm_configuration config = make_test_config(15);
    randomise_models(config, gen);
    config.min_overlap_length = std::uniform_int_distribution<int>(1, 6)(gen);
    config.haplo_prior = std::uniform_real_distribution<double>(0.05, 0.95)(gen);
    config.ref_prior = std::uniform_real_distribution<double>(0.5, 0.99)(gen);
    unsigned int const n = std::uniform_int_distribution<unsigned int>(2, 8)(gen);
    chunk = std::make_unique<test_chunk>(config, random_reads(gen, n, 30, 3, 15));
    chunk->ref = random_bases(gen, chunk->data.chunk_length, 0.1);
    chunk->alt = random_bases(gen, chunk->data.chunk_length, 0.6);
    opt =
        std::make_unique<haplo_chain_optimizer>(chunk->data, chunk->ref, chunk->alt, chunk->config);
    // There are n + 3 possible ids for n reads, so at least three ids stay unused. Repeated ids
    // and gaps in the numbering both occur, which the optimizer's own start of one chain per read
    // would not give.
    std::uniform_int_distribution<unsigned int> id(0, n + 2);
    opt->chains.imbue([&] { return id(gen); });
  }
  // Every id in use, one id beyond them and one absent id below the maximum.
  std::vector<unsigned int> targets() const {
    // The set removes duplicates and keeps the result ascending. Chains {0, 3, 3} give 0 and 3,
    // then 4 as the id beyond the maximum and 1 as the lowest absent one, so the targets are {0,
    // 1, 3, 4}. If the ids in use have no gap, only the id beyond them is added.
    std::set<unsigned int> ids(opt->chains.begin(), opt->chains.end());
    ids.insert(opt->chains.max() + 1);
    for (unsigned int c = 0; c < opt->chains.max(); ++c) {
      if (!ids.count(c)) {
        ids.insert(c);
        break;
      }
    }
    return {ids.begin(), ids.end()};
  }
  std::mt19937 gen;
  // Declared before opt, so it is destroyed after the optimizer that refers to it.
  std::unique_ptr<test_chunk> chunk;
  std::unique_ptr<haplo_chain_optimizer> opt;
};

}  // namespace

// The move value is computed without changing the assignment; here it is compared with the
// difference of two full posteriors. The tolerance absorbs rounding, because the two sides add
// their terms differently.
TEST(HaploChainSearch, ReadMoveValueIsThePosteriorDifference) {
  for (unsigned int seed = 1; seed <= 30; ++seed) {
    random_search_case t(seed);
    haplo_chain_optimizer const& opt = *t.opt;
    double const before = opt.compute_posterior(opt.chains);
    for (unsigned int r = 0; r < opt.chains.n_elem; ++r) {
      for (unsigned int b : t.targets()) {
        if (b == opt.chains(r)) {  // staying put is no move
          EXPECT_EQ(opt.compute_delta_posterior(r, b), 0.0);
          continue;
        }
        arma::Col<unsigned int> after = opt.chains;
        after(r) = b;
        // Losing read r can leave its old chain without enough overlap, and the move value
        // includes the split that follows. The comparison assignment needs the same split or the
        // two sides would differ. If r was alone in its chain, no member is left and nothing
        // changes.
        opt.update_haplotype_chain(after, opt.chains(r));
        EXPECT_NEAR(opt.compute_delta_posterior(r, b), opt.compute_posterior(after) - before, 1e-9)
            << "seed " << seed << " read " << r << " to " << b;
      }
    }
  }
}

// Moving a whole chain needs no split, since its reads stay together. The target may be the chain
// itself; then the assignment is unchanged and the value has to come out as zero.
TEST(HaploChainSearch, ChainMoveValueIsThePosteriorDifference) {
  for (unsigned int seed = 101; seed <= 130; ++seed) {
    random_search_case t(seed);
    haplo_chain_optimizer const& opt = *t.opt;
    double const before = opt.compute_posterior(opt.chains);
    std::set<unsigned int> const ids(opt.chains.begin(), opt.chains.end());
    for (unsigned int a : ids) {
      // arma::find returns indices of Armadillo's own word type, while the optimizer takes read
      // numbers as unsigned int, hence the conversion here and the one back for elem().
      arma::Col<unsigned int> const R =
          arma::conv_to<arma::Col<unsigned int>>::from(arma::find(opt.chains == a));
      for (unsigned int b : t.targets()) {
        arma::Col<unsigned int> after = opt.chains;
        after.elem(arma::conv_to<arma::uvec>::from(R)).fill(b);
        EXPECT_NEAR(opt.compute_delta_posterior(R, b), opt.compute_posterior(after) - before, 1e-9)
            << "seed " << seed << " chain " << a << " to " << b;
      }
    }
  }
}

TEST(HaploChainSearch, SplittingCutsAfterShortOverlapsWithTheMemberBefore) {
  // [0,9], [5,14], [20,29], [22,31], [40,49]; overlaps of 5 are kept.
  test_chunk staggered(
      config_with(100, 5),
      {make_test_read(0, std::string(10, 'A')), make_test_read(5, std::string(10, 'A')),
       make_test_read(20, std::string(10, 'A')), make_test_read(22, std::string(10, 'A')),
       make_test_read(40, std::string(10, 'A'))});
  // [0,29], [2,8], [10,19]: the third read is cut although the first covers it.
  test_chunk nested(config_with(100, 5), {make_test_read(0, std::string(30, 'A')),
                                          make_test_read(2, std::string(7, 'A')),
                                          make_test_read(10, std::string(10, 'A'))});
  struct split_case {
    test_chunk* chunk;
    arma::Col<unsigned int> x;
    unsigned int a;
    arma::Col<unsigned int> expected;
  };
  // The first piece keeps the id and later pieces get ids above the largest in x. In the first
  // case reads 0 and 1 share positions 5 to 9, exactly 5, and stay together; read 2 starts after
  // 14 and opens chain 1; read 3 shares 8 positions with it; read 4 opens chain 2. Reads of other
  // chains are skipped when looking for the member before, and an id without reads changes
  // nothing.
  std::vector<split_case> const cases = {
      {&staggered, uvec_of({0, 0, 0, 0, 0}), 0, uvec_of({0, 0, 1, 1, 2})},
      {&staggered, uvec_of({3, 3, 7, 3, 3}), 3, uvec_of({3, 3, 7, 8, 9})},
      {&staggered, uvec_of({1, 0, 1, 0, 0}), 0, uvec_of({1, 0, 1, 2, 3})},
      {&staggered, uvec_of({3, 3, 7, 3, 3}), 5, uvec_of({3, 3, 7, 3, 3})},
      {&nested, uvec_of({0, 0, 0}), 0, uvec_of({0, 0, 1})},
  };
  for (auto const& c : cases) {
    haplo_chain_optimizer opt(c.chunk->data, c.chunk->ref, c.chunk->alt, c.chunk->config);
    // The split works in place, so each case hands over a copy.
    arma::Col<unsigned int> x = c.x;
    opt.update_haplotype_chain(x, c.a);
    EXPECT_TRUE(arma::all(x == c.expected)) << x.t();
  }
}

TEST(HaploChainSearch, RemovingAMiddleReadSplitsItsChainAndCountsThePiece) {
  // [0,9], [5,19], [15,24]: without the middle read the ends overlap by nothing.
  test_chunk chunk(config_with(100, 5),
                   {make_test_read(0, "ACGTACGTAC"), make_test_read(5, "CGTACGTACGTACGT"),
                    make_test_read(15, "TACGTACGTA")});
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  opt.chains = {0, 0, 0};
  // Read 1 moves to chain 1, giving {0, 1, 0}. Read 2 no longer reaches read 0 and is cut off
  // under the next free id, 2.
  arma::Col<unsigned int> const split = {0, 1, 2};
  double const piece = opt.compute_chain_loglike(split, 2);
  // If the piece contributed zero, a move value that forgot it would still pass the comparison
  // below.
  ASSERT_NE(piece, 0.0);
  EXPECT_NEAR(opt.compute_delta_posterior(1, 1),
              opt.compute_posterior(split) - opt.compute_posterior(opt.chains), 1e-9);
}

// A move must gain strictly more than 1e-10, so rounding noise cannot keep the search moving.
// Among equal maxima the lowest index wins, which makes the order of the candidates matter.
TEST(HaploChainSearch, MoveChoiceTakesTheFirstMaximumAboveTheThreshold) {
  double const inf = std::numeric_limits<double>::infinity();
  struct choice_case {
    arma::Col<double> profile;
    long expected;
  };
  std::vector<choice_case> const cases = {
      {{0.0}, -1},
      {{0.0, 1e-10}, -1},  // exactly the threshold is no move
      {{0.0, std::nextafter(1e-10, 1.0)}, 1},
      {{-1.0, -2.0}, -1},
      {{0.5, 0.5, 0.2}, 0},
      {{0.0, 0.2, 0.5, 0.5}, 2},
  };
  for (auto const& c : cases) EXPECT_EQ(choose_move(c.profile), c.expected) << c.profile.t();
  // Minus infinity is included because a plain maximum would pass over it: every entry has to be
  // finite, not just the winning one.
  for (double bad : {inf, -inf, std::nan("")}) {
    EXPECT_EQ(runtime_error_text([&] {
                choose_move(arma::Col<double>{0.0, bad});
              }),
              "optimize_profile - internal error");
  }
}

TEST(HaploChainSearch, NonFiniteMoveValueFailsTheSearch) {
  // haplo_prior 1 makes every count above one chain -inf.
  algorithm_configuration config = config_with(100, 5);
  config.haplo_prior = 1.0;
  test_chunk chunk(config, identical_reads(2));
  // Both reads start in chains of their own, so two chains are counted at each position. The prior
  // for that count is log(1 * 0), and the search meets it at its first move.
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  fake_progress progress;
  EXPECT_EQ(runtime_error_text([&] { opt.optimize(progress); }),
            "optimize_profile - internal error");
}

TEST(HaploChainSearch, ASingleReadMakesNoMove) {
  for (int min_overlap : {5, 11}) {  // own chain offered, or only the new chain
    test_chunk chunk(config_with(1, min_overlap), identical_reads(1));
    haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
    // The read is 10 bases long, so its overlap with itself passes a minimum of 5 but not one of
    // 11.
    EXPECT_EQ(opt.compute_feasible_haplotypes(0, 9).n_elem, min_overlap <= 10 ? 1u : 0u);
    // Staying in chain 0 and moving alone to the new chain 1 describe the same grouping, so both
    // values are exactly zero.
    arma::Col<double> const profile = opt.profile_posterior(0, uvec_of({0, 1}));
    EXPECT_EQ(profile(0), 0.0);
    EXPECT_EQ(profile(1), 0.0);
    fake_progress progress;
    EXPECT_NO_THROW(opt.optimize(progress));  // max_iterations 1 suffices
    EXPECT_TRUE(arma::all(opt.chains == uvec_of({0})));
  }
}

TEST(HaploChainSearch, TwoIdenticalReadsMergeInTheFirstSweep) {
  test_chunk chunk(config_with(100, 5), identical_reads(2));
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  // Sharing a chain costs identical reads no likelihood, and the prior favours one chain over two,
  // so merging must pay.
  EXPECT_GE(opt.compute_chain_loglike(uvec_of({0, 0}), 0),
            opt.compute_chain_loglike(uvec_of({0, 1}), 0) +
                opt.compute_chain_loglike(uvec_of({0, 1}), 1));
  fake_progress progress;
  // Read 0 is visited first and joins chain 1, which is why the shared id is 1 and not 0. The next
  // sweep changes nothing and is not counted.
  EXPECT_EQ(opt.optimize_reads(progress), 1u);
  EXPECT_TRUE(arma::all(opt.chains == uvec_of({1, 1})));
  EXPECT_EQ(opt.optimize_haplochains(progress), 0u);
}

TEST(HaploChainSearch, TiesGoToTheLowestExistingId) {
  test_chunk chunk(config_with(100, 5), identical_reads(3));
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  // Chains 1 and 2 hold identical reads, so their values are equal to the last bit. The candidates
  // ascend, so taking the first maximum means taking the lowest id.
  arma::Col<double> const profile = opt.profile_posterior(0, uvec_of({0, 1, 2, 3}));
  EXPECT_EQ(profile(0), 0.0);
  EXPECT_GT(profile(1), 1e-10);
  EXPECT_EQ(profile(1), profile(2));
  EXPECT_EQ(profile(3), 0.0);  // a new chain of its own
  fake_progress progress(2);   // interrupt before read 1: only read 0 moves
  // The count is zero although read 0 has moved, because the interrupted sweep is not counted.
  EXPECT_EQ(opt.optimize_reads(progress), 0u);
  EXPECT_TRUE(arma::all(opt.chains == uvec_of({1, 1, 2})));
}

TEST(HaploChainSearch, IterationLimit) {
  struct limit_case {
    unsigned int max_iterations, n_reads;
    bool chain_phase, pre_aborted;
    std::string expected;
  };
  // The sweep that finds nothing to change also counts against the limit. Two reads need one sweep
  // to merge and a second to confirm, so a limit of 1 throws and a limit of 2 passes. A single
  // read needs only the confirming sweep.
  std::vector<limit_case> const cases = {
      {0, 1, false, false, "Max iteration limit reached"},
      {0, 1, true, false, "Max iteration limit reached"},
      {0, 1, false, true, "Max iteration limit reached"},  // checked before the abort flag
      {0, 1, true, true, "Max iteration limit reached"},
      {1, 2, false, false, "Max iteration limit reached"},  // the first sweep moves read 0
      {1, 2, true, false, "Max iteration limit reached"},   // the first sweep merges chain 0
      {1, 1, false, false, "no error"},
      {1, 1, true, false, "no error"},
      {2, 2, false, false, "no error"},
  };
  for (auto const& c : cases) {
    test_chunk chunk(config_with(c.max_iterations, 5), identical_reads(c.n_reads));
    haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
    fake_progress progress;
    if (c.pre_aborted) progress.abort();
    std::string const text = runtime_error_text([&] {
      if (c.chain_phase)
        opt.optimize_haplochains(progress);
      else
        opt.optimize_reads(progress);
    });
    EXPECT_EQ(text, c.expected) << c.max_iterations << " " << c.n_reads << " " << c.chain_phase;
  }
}

TEST(HaploChainSearch, ChainPhaseMergesWholeChains) {
  test_chunk chunk(config_with(100, 5), identical_reads(4));
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  opt.chains = {4, 4, 9, 9};
  fake_progress progress;
  // Chain 4 moves as a unit into chain 9 in one changing sweep. Ids may be sparse and are not
  // renumbered afterwards.
  EXPECT_EQ(opt.optimize_haplochains(progress), 1u);
  EXPECT_TRUE(arma::all(opt.chains == uvec_of({9, 9, 9, 9})));
}

// Each phase polls before every read or chain, so an interrupt takes effect between moves and
// never leaves one half done. Moves already made are kept, and a flag set beforehand stops the
// phase without a single poll.
TEST(HaploChainSearch, InterruptStopsEachPhaseKeepingTheAssignment) {
  struct abort_case {
    bool chain_phase;
    unsigned int abort_on_check;
    bool pre_aborted;
    arma::Col<unsigned int> expected_chains;
    unsigned int expected_checks;
  };
  // Two identical reads in their own chains; either phase would move read or
  // chain 0 into chain 1 at its first step.
  std::vector<abort_case> const cases = {
      {false, 1, false, uvec_of({0, 1}), 1},  // before read 0
      {false, 2, false, uvec_of({1, 1}), 2},  // before read 1
      {false, 0, true, uvec_of({0, 1}), 0},   // flagged before the phase
      {true, 1, false, uvec_of({0, 1}), 1},   // before chain 0
      {true, 2, false, uvec_of({1, 1}), 2},   // before chain 1
      {true, 0, true, uvec_of({0, 1}), 0},
  };
  for (auto const& c : cases) {
    test_chunk chunk(config_with(100, 5), identical_reads(2));
    haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
    fake_progress progress(c.abort_on_check);
    if (c.pre_aborted) progress.abort();
    unsigned int const count =
        c.chain_phase ? opt.optimize_haplochains(progress) : opt.optimize_reads(progress);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(arma::all(opt.chains == c.expected_chains)) << c.chain_phase << c.abort_on_check;
    EXPECT_EQ(progress.checks.load(), c.expected_checks);
    // The whole search then ends after one pass without polling again.
    opt.optimize(progress);
    EXPECT_TRUE(arma::all(opt.chains == c.expected_chains));
    EXPECT_EQ(progress.checks.load(), c.expected_checks);
  }
}

TEST(HaploChainSearch, SearchSeparatesTwoHaplotypes) {
  // Two 80-base haplotypes differing at every fifth position; error-free
  // reads of 20 bases from either.
  std::mt19937 gen(7);
  std::string hap[2];
  for (int p = 0; p < 80; ++p) hap[0] += "ACGT"[gen() % 4];
  hap[1] = hap[0];
  // The haplotypes differ at 2, 7, up to 77. Any 20 consecutive positions hold exactly four of
  // these, so each read carries evidence of its origin wherever it starts.
  for (int p = 2; p < 80; p += 5) hap[1][p] = hap[0][p] == 'A' ? 'G' : 'A';
  std::vector<int> starts(24);
  // Starts run from 0 to 60, and 60 + 20 = 80 is the last that still fits the haplotype.
  for (auto& s : starts) s = gen() % 61;
  std::sort(starts.begin(), starts.end());
  std::vector<aligned_read> reads;
  std::vector<int> origin;
  for (int s : starts) {
    origin.push_back(gen() % 2);
    reads.push_back(make_test_read(s, hap[origin.back()].substr(s, 20)));
  }
  test_chunk chunk(config_with(100, 5), reads);
  // Position 0 of the chunk is the start of the first read, so the reference is cut from there.
  // starts.front() is the smallest start only because the starts were sorted.
  chunk.set_ref(hap[0].substr(starts.front(), chunk.data.chunk_length));
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  double const initial = opt.compute_posterior(opt.chains);
  fake_progress progress;
  opt.optimize(progress);

  EXPECT_GT(opt.compute_posterior(opt.chains), initial);
  EXPECT_LT(std::set<unsigned int>(opt.chains.begin(), opt.chains.end()).size(), reads.size());
  for (unsigned int r = 0; r < reads.size(); ++r) {
    for (unsigned int q = 0; q < reads.size(); ++q) {
      // Only mixing is ruled out. Reads of one haplotype may end in several chains, for instance
      // where neighbours overlap by fewer than 5 bases.
      if (opt.chains(r) == opt.chains(q)) {
        EXPECT_EQ(origin[r], origin[q]) << r << " " << q;
      }
    }
  }
  // A final assignment admits no read move worth making.
  for (unsigned int r = 0; r < reads.size(); ++r) {
    arma::Col<unsigned int> candidates =
        opt.compute_feasible_haplotypes(chunk.data.read_start(r), chunk.data.read_end(r));
    // resize keeps the existing ids, and the freed last place takes a new chain, so leaving for a
    // chain of its own is tested as well. This also works when no existing chain is feasible.
    candidates.resize(candidates.n_elem + 1);
    candidates(candidates.n_elem - 1) = opt.chains.max() + 1;
    EXPECT_EQ(choose_move(opt.profile_posterior(r, candidates)), -1) << r;
  }
}

// A short read nested in a longer one, with no later read reaching the
// longer one's end (as at the end of a chunk): by default neither read is
// offered the other's chain; with candidates_all_starts the two join.
TEST(HaploChainSearch, NestedReadJoinsOnlyWhenEveryStartInsideTheSpanIsACandidate) {
  algorithm_configuration config = config_with(100, 5);
  std::vector<aligned_read> const reads = {make_test_read(0, std::string(60, 'A')),
                                           make_test_read(30, std::string(20, 'A')),
                                           make_test_read(70, std::string(10, 'A'))};
  for (bool all_starts : {false, true}) {
    // Set before the chunk is built, because the optimizer takes its settings from the chunk's
    // config.
    config.options.candidates_all_starts = all_starts;
    test_chunk chunk(config, reads);
    haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
    arma::Col<unsigned int> const expected = all_starts ? uvec_of({0, 1}) : uvec_of({0});
    // This is the span of read 0. Read 1 starts inside it at 30 and overlaps by 20, far above the
    // minimum of 5, so the option alone decides whether its chain is offered. Read 0 starts before
    // read 1's span, so the join has to come from the longer read's side.
    arma::Col<unsigned int> const span = opt.compute_feasible_haplotypes(0, 59);
    ASSERT_EQ(span.n_elem, expected.n_elem);
    EXPECT_TRUE(arma::all(span == expected));
    fake_progress progress;
    opt.optimize(progress);
    EXPECT_EQ(opt.chains(0) == opt.chains(1), all_starts);
    // Read 2 starts at 70, past the end of both others, and stays apart with either setting.
    EXPECT_NE(opt.chains(2), opt.chains(1));
  }
}
