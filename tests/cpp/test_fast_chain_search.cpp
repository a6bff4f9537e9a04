// The fast chain search against haplo_chain_optimizer: same assignment, same
// strands, same errors and the same progress polls on random chunks, with
// interrupts, iteration limits, truncated chunks and the chunks that the fast
// search hands back to the readable one.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_progress.h"
#include "optimizer_fixtures.h"
#include "optimizers/engine_dispatch.h"
#include "optimizers/fast_chain_search.h"
#include "optimizers/fold_kernels.h"
#include "optimizers/haplo_chain_optimizer.h"

namespace {

struct outcome {
  std::string error = "no error";
  arma::Col<unsigned int> chains;
  arma::Col<int> strands;
  unsigned int checks = 0;
};

// One search of a chunk; `abort_on_check` as in fake_progress.
// A start other than the identity when `start` is not empty.
outcome run_plain(test_chunk const& t, unsigned int abort_on_check = 0,
                  arma::Col<unsigned int> const& start = {}) {
  outcome o;
  fake_progress progress(abort_on_check);
  haplo_chain_optimizer opt(t.data, t.ref, t.alt, t.config);
  if (!start.is_empty()) opt.chains = start;
  o.error = runtime_error_text([&] { opt.optimize(progress); });
  o.chains = opt.chains;
  if (o.error == "no error") o.strands = opt.get_chain_strands();
  o.checks = progress.checks;
  return o;
}

outcome run_fast(test_chunk const& t, unsigned int abort_on_check = 0,
                 arma::Col<unsigned int> const& start = {}, chain_search_stats* stats = nullptr,
                 bool estimates = true) {
  outcome o;
  fake_progress progress(abort_on_check);
  fast_chain_search search(t.data, t.ref, t.alt, t.config);
  search.use_estimates(estimates);
  if (!start.is_empty()) search.set_chains(start);
  EXPECT_TRUE(search.applicable());
  o.error = runtime_error_text([&] { search.optimize(progress); });
  o.chains = search.chains();
  if (o.error == "no error") o.strands = search.get_chain_strands();
  o.checks = progress.checks;
  if (stats != nullptr) *stats = search.stats();
  return o;
}

// "" when equal, else the first difference.
std::string difference(outcome const& plain, outcome const& fast) {
  std::ostringstream out;
  if (plain.error != fast.error) {
    out << "error: plain \"" << plain.error << "\", fast \"" << fast.error << "\"";
  } else {
    for (arma::uword r = 0; r < plain.chains.n_elem; ++r) {
      if (plain.chains(r) != fast.chains(r)) {
        out << "read " << r << ": plain chain " << plain.chains(r) << ", fast chain "
            << fast.chains(r);
        return out.str();
      }
    }
    for (arma::uword r = 0; r < plain.strands.n_elem; ++r) {
      if (plain.strands(r) != fast.strands(r)) {
        out << "strand of read " << r << " (chain " << plain.chains(r) << "): plain "
            << plain.strands(r) << ", fast " << fast.strands(r);
        return out.str();
      }
    }
    if (plain.checks != fast.checks) {
      out << "progress polls: plain " << plain.checks << ", fast " << fast.checks;
    }
  }
  return out.str();
}

// A random chunk: random models, priors and bases; read counts, lengths and
// overlap settings that give merges, splits, many chains per position and,
// with duplicated reads, exact ties between candidates.
std::unique_ptr<test_chunk> random_chunk(unsigned int seed, unsigned int max_reads = 40) {
  std::mt19937 gen(seed);
  algorithm_configuration config = make_test_config(25);
  randomise_models(config, gen);
  config.min_overlap_length = std::uniform_int_distribution<int>(-2, 12)(gen);
  config.haplo_prior = std::uniform_real_distribution<double>(0.02, 0.98)(gen);
  config.ref_prior = std::uniform_real_distribution<double>(0.3, 0.999)(gen);
  config.max_iterations = std::uniform_int_distribution<unsigned int>(1, 6)(gen);
  unsigned int const n = std::uniform_int_distribution<unsigned int>(1, max_reads)(gen);
  int const max_start = std::uniform_int_distribution<int>(0, 3 * static_cast<int>(n))(gen);
  std::vector<aligned_read> reads = random_reads(gen, n, max_start, 3, 25);
  if (std::bernoulli_distribution(0.3)(gen)) {
    // Copies of reads next to the original: identical candidates.
    std::vector<aligned_read> doubled;
    for (auto const& read : reads) {
      doubled.push_back(read);
      if (std::bernoulli_distribution(0.5)(gen)) doubled.push_back(read);
    }
    reads = doubled;
  }
  if (std::bernoulli_distribution(0.2)(gen)) {
    config.reads_hard_limit = std::uniform_int_distribution<unsigned int>(
        1, static_cast<unsigned int>(reads.size()))(gen);
  }
  auto chunk = std::make_unique<test_chunk>(config, reads);
  chunk->ref = random_bases(gen, chunk->data.chunk_length, 0.1);
  chunk->alt = random_bases(gen, chunk->data.chunk_length, 0.6);
  return chunk;
}

}  // namespace

TEST(FastChainSearch, MatchesThePlainSearchOnRandomChunks) {
  unsigned int errors = 0;
  chain_search_stats all;
  for (unsigned int seed = 1; seed <= 400; ++seed) {
    auto t = random_chunk(seed);
    // Every other case starts from a random assignment with non-dense ids,
    // which gives chains with gaps, so that moves cut chains.
    arma::Col<unsigned int> start;
    if (seed % 2 == 0) {
      std::mt19937 gen(seed);
      std::uniform_int_distribution<unsigned int> id(0, t->data.n_reads + 2);
      start.set_size(t->data.n_reads);
      start.imbue([&] { return id(gen); });
    }
    chain_search_stats stats;
    outcome const plain = run_plain(*t, 0, start);
    outcome const fast = run_fast(*t, 0, start, &stats);
    ASSERT_EQ(difference(plain, fast), "") << "seed " << seed;
    if (seed % 4 == 0) {  // the exact values alone decide the same moves
      chain_search_stats exact_stats;
      ASSERT_EQ(difference(plain, run_fast(*t, 0, start, &exact_stats, false)), "")
          << "seed " << seed;
      // and count the same decisions, repeated ones included
      EXPECT_EQ(stats.decisions, exact_stats.decisions) << "seed " << seed;
      EXPECT_EQ(stats.read_moves, exact_stats.read_moves) << "seed " << seed;
    }
    errors += plain.error != "no error";
    all.decisions += stats.decisions;
    all.read_moves += stats.read_moves;
    all.chain_moves += stats.chain_moves;
    all.splits += stats.splits;
    all.exact_decisions += stats.exact_decisions;
  }
  // Both outcomes occur: the iteration limit stops some searches.
  EXPECT_GT(errors, 0u);
  EXPECT_LT(errors, 400u);
  // The cases move reads, cut chains and merge chains.
  EXPECT_GT(all.read_moves, 100u);
  EXPECT_GT(all.splits, 10u);
  EXPECT_GT(all.chain_moves, 10u);
  // Most decisions are settled by the estimates, some need exact values.
  EXPECT_GT(all.exact_decisions, 0u);
  EXPECT_LT(all.exact_decisions, all.decisions / 2);
}

// The fold loops' baseline build (what a processor without AVX runs) makes
// the same moves; in the checking build every AVX fold is also compared
// with the baseline's.
TEST(FastChainSearch, MatchesThePlainSearchWithTheBaselineFoldLoops) {
  force_baseline_fold_kernels(true);
  for (unsigned int seed = 1; seed <= 100; ++seed) {
    auto t = random_chunk(seed, 60);
    outcome const fast = run_fast(*t);
    outcome const plain = run_plain(*t);
    EXPECT_EQ(difference(plain, fast), "") << "seed " << seed;
  }
  force_baseline_fold_kernels(false);
}

// With candidates from every read starting inside a span, the two searches
// still agree, and the option changes the outcome of some chunks (short
// reads nested in longer ones are frequent here).
TEST(FastChainSearch, MatchesThePlainSearchWithCandidatesFromAllStarts) {
  unsigned int changed = 0;
  for (unsigned int seed = 1; seed <= 200; ++seed) {
    auto t = random_chunk(seed);
    outcome const before = run_plain(*t);
    t->config.options.candidates_all_starts = true;
    outcome const plain = run_plain(*t);
    ASSERT_EQ(difference(plain, run_fast(*t)), "") << "seed " << seed;
    changed += !difference(before, plain).empty();
  }
  EXPECT_GT(changed, 5u);
}

TEST(FastChainSearch, EstimatesLieWithinTheirBoundsOfTheExactValues) {
  // Random assignments of random chunks (chains with gaps and many members);
  // every read move and chain move that is estimated is checked. The bounds
  // must hold and stay far below the size of real differences.
  unsigned long long checked = 0, rounded = 0;
  double widest = 0.0;
  for (unsigned int seed = 1; seed <= 60; ++seed) {
    auto t = random_chunk(seed, 60);
    std::mt19937 gen(seed);
    unsigned int const n = t->data.n_reads;
    std::uniform_int_distribution<unsigned int> id(0, seed % 3 == 0 ? 2 : n / 3 + 1);
    arma::Col<unsigned int> start(n);
    start.imbue([&] { return id(gen); });
    fast_chain_search search(t->data, t->ref, t->alt, t->config);
    ASSERT_TRUE(search.applicable());
    search.set_chains(start);
    auto check = [&](fast_chain_search::move_check const& c, std::string const& what) {
      for (std::size_t i = 0; i < c.exact.size(); ++i) {
        double const gap = std::fabs(c.exact[i] - c.estimate[i]);
        ASSERT_LE(gap, c.bound[i]) << what << ", candidate " << i << ", seed " << seed;
        widest = std::max(widest, c.bound[i]);
        ++checked;
        rounded += gap > 0;
      }
    };
    fast_chain_search::move_check c;
    for (unsigned int r = 0; r < n; ++r) {
      if (search.check_read_moves(r, search.read_candidates(r), c))
        check(c, "read " + std::to_string(r));
    }
    for (unsigned int a : arma::Col<unsigned int>(arma::unique(start))) {
      std::vector<unsigned int> const candidates = search.chain_candidates(a);
      if (!candidates.empty() && search.check_chain_moves(a, candidates, c)) {
        check(c, "chain " + std::to_string(a));
      }
    }
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(rounded, 100u);  // the estimates do differ from the exact values
  EXPECT_LT(widest, 1e-8);
}

TEST(FastChainSearch, MatchesThePlainSearchOnLargerChunks) {
  for (unsigned int seed = 1000; seed < 1004; ++seed) {
    std::mt19937 gen(seed);
    algorithm_configuration config = make_test_config(40);
    randomise_models(config, gen);
    config.min_overlap_length = 1 + static_cast<int>(seed % 8);
    config.max_iterations = 100;
    auto t = std::make_unique<test_chunk>(config, random_reads(gen, 150, 250, 20, 40));
    t->ref = random_bases(gen, t->data.chunk_length, 0.05);
    t->alt = random_bases(gen, t->data.chunk_length, 0.7);
    outcome const plain = run_plain(*t);
    ASSERT_EQ(difference(plain, run_fast(*t)), "") << "seed " << seed;
  }
}

// One workspace lent to the searches of a series of chunks, wide and
// narrow, many reads and few, in turn: each chunk gets the moves of a search
// without a workspace, and what the workspace keeps of the chains' buffers
// stays within the span of the chunk's longest read.
TEST(FastChainSearch, AWorkspaceReusedAcrossChunksChangesNoResult) {
  std::vector<std::unique_ptr<test_chunk>> chunks;
  for (unsigned int seed = 1; seed <= 40; ++seed) chunks.push_back(random_chunk(seed, 60));
  for (unsigned int seed = 1000; seed < 1002; ++seed) {
    std::mt19937 gen(seed);
    algorithm_configuration config = make_test_config(40);
    randomise_models(config, gen);
    config.max_iterations = 100;
    chunks.push_back(std::make_unique<test_chunk>(config, random_reads(gen, 150, 250, 20, 40)));
    chunks.back()->ref = random_bases(gen, chunks.back()->data.chunk_length, 0.05);
    chunks.back()->alt = random_bases(gen, chunks.back()->data.chunk_length, 0.7);
    std::swap(chunks.back(), chunks[chunks.size() / 2]);  // a large chunk between small ones
  }
  chain_search_workspace workspace;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    test_chunk const& t = *chunks[k];
    chain_search_stats alone;
    outcome const fresh = run_fast(t, 0, {}, &alone);
    outcome reused;
    chunk_tables const tables(t.data);
    int longest = 0;
    {
      fake_progress progress;
      fast_chain_search search(tables, t.ref, t.alt, t.config, &workspace);
      reused.error = runtime_error_text([&] { search.optimize(progress); });
      reused.chains = search.chains();
      if (reused.error == "no error") reused.strands = search.get_chain_strands();
      reused.checks = progress.checks;
      EXPECT_EQ(search.stats().decisions, alone.decisions) << "chunk " << k;
      EXPECT_EQ(search.stats().read_moves, alone.read_moves) << "chunk " << k;
    }
    ASSERT_EQ(difference(fresh, reused), "") << "chunk " << k;
    for (unsigned int r = 0; r < t.data.n_reads; ++r)
      longest = std::max(longest, t.data.read_end(r) - t.data.read_start(r) + 1);
    for (chain_state const& c : workspace.chain)
      EXPECT_LE(c.mass.capacity(), static_cast<std::size_t>(longest)) << "chunk " << k;
  }
}

// A search that ran once and starts again from another assignment keeps
// nothing of its first run: it makes the moves a plain search makes from there.
TEST(FastChainSearch, StartedAgainFromAnotherAssignmentItMatchesThePlainSearch) {
  for (unsigned int seed = 1; seed <= 60; ++seed) {
    auto t = random_chunk(seed);
    std::mt19937 gen(seed + 7);
    std::uniform_int_distribution<unsigned int> id(0, t->data.n_reads + 2);
    arma::Col<unsigned int> start(t->data.n_reads);
    start.imbue([&] { return id(gen); });
    fast_chain_search search(t->data, t->ref, t->alt, t->config);
    fake_progress first(0);
    runtime_error_text([&] { search.optimize(first); });
    search.set_chains(start);
    outcome fast;
    fake_progress progress(0);
    fast.error = runtime_error_text([&] { search.optimize(progress); });
    fast.chains = search.chains();
    if (fast.error == "no error") fast.strands = search.get_chain_strands();
    fast.checks = progress.checks;
    ASSERT_EQ(difference(run_plain(*t, 0, start), fast), "") << "seed " << seed;
  }
}

TEST(FastChainSearch, InterruptAfterEveryPollLeavesTheSameAssignment) {
  for (unsigned int seed = 1; seed <= 20; ++seed) {
    auto t = random_chunk(seed, 15);
    t->config.max_iterations = 50;
    unsigned int const polls = run_plain(*t).checks;
    for (unsigned int k = 1; k <= polls + 1; ++k) {
      ASSERT_EQ(difference(run_plain(*t, k), run_fast(*t, k)), "")
          << "seed " << seed << ", interrupt at poll " << k;
    }
  }
}

TEST(FastChainSearch, IterationLimitsOfZeroAndOne) {
  for (unsigned int limit : {0u, 1u}) {
    for (unsigned int seed = 1; seed <= 40; ++seed) {
      auto t = random_chunk(seed, 12);
      t->config.max_iterations = limit;
      ASSERT_EQ(difference(run_plain(*t), run_fast(*t)), "")
          << "limit " << limit << ", seed " << seed;
    }
  }
}

TEST(FastChainSearch, ManyChainsAtOnePositionAndIdenticalReads) {
  // Twelve identical reads with a short overlap setting (all merge, ties on
  // every move), and twelve reads at one position with distinct bases that
  // keep more than four chains there.
  std::vector<aligned_read> same(12, make_test_read(10, "ACGTACGTACGTAC"));
  std::vector<aligned_read> mixed;
  for (int i = 0; i < 12; ++i) {
    std::string letters;
    for (int j = 0; j < 14; ++j) letters += "ACGT"[(i * 7 + j * (i % 5 + 1)) % 4];
    mixed.push_back(make_test_read(10 + i / 4, letters));
  }
  for (auto const& reads : {same, mixed}) {
    for (int overlap : {1, 5, 14}) {
      algorithm_configuration config = make_test_config(20);
      config.min_overlap_length = overlap;
      config.haplo_prior = 0.3;
      test_chunk t(config, reads);
      ASSERT_EQ(difference(run_plain(t), run_fast(t)), "") << "overlap " << overlap;
    }
  }
}

TEST(FastChainSearch, ChunksItCannotSearchExactlyGoToThePlainSearch) {
  auto base = random_chunk(7, 12);
  double const inf = std::numeric_limits<double>::infinity();
  struct variant {
    char const* what;
    double haplo_prior, ref_prior, quality_adjust;
    bool exact;  // whether the fast search takes the chunk
  } const variants[] = {
      {"haplo_prior 0", 0.0, 0.9, 1.0, false},
      {"haplo_prior 1", 1.0, 0.9, 1.0, false},
      {"haplo_prior NaN", std::nan(""), 0.9, 1.0, false},
      {"ref_prior NaN", 0.5, std::nan(""), 1.0, false},
      {"infinite quality factor", 0.5, 0.9, inf, false},
      {"ref_prior 0", 0.5, 0.0, 1.0, true},
      {"ref_prior above 1", 0.5, 1.5, 1.0, true},
  };
  for (auto const& v : variants) {
    algorithm_configuration config = base->config;
    config.haplo_prior = v.haplo_prior;
    config.ref_prior = v.ref_prior;
    config.sequence_quality_adjust = v.quality_adjust;
    config.max_iterations = 20;
    test_chunk t(config, std::vector<aligned_read>{make_test_read(0, "ACGTTGCA"),
                                                   make_test_read(2, "GTTGCAAC"),
                                                   make_test_read(2, "GTTGCAAC")});
    fast_chain_search probe(t.data, t.ref, t.alt, t.config);
    EXPECT_EQ(probe.applicable(), v.exact) << v.what;

    outcome const plain = run_plain(t);
    fake_progress progress;
    outcome fast;
    chain_search_result result;
    fast.error = runtime_error_text(
        [&] { result = search_chains(t.data, t.ref, t.alt, t.config, progress); });
    fast.chains = result.chains;
    fast.strands = result.strands;
    fast.checks = progress.checks;
    if (fast.error != "no error") fast.chains = plain.chains;  // a failed search has no result
    EXPECT_EQ(difference(plain, fast), "") << v.what;
    EXPECT_EQ(result.fast, v.exact) << v.what;
  }
  // Alignment data whose covering lists leave a read out of a position it
  // spans (or list it twice) are not searched incrementally.
  for (bool duplicate : {false, true}) {
    test_chunk t(base->config, std::vector<aligned_read>{make_test_read(0, "ACGTTGCA"),
                                                         make_test_read(2, "GTTGCAAC")});
    arma::Col<unsigned int>& covering = t.data.reads_at_position(3);
    covering = duplicate ? arma::Col<unsigned int>{0, 1, 1} : arma::Col<unsigned int>{1};
    EXPECT_FALSE(fast_chain_search(t.data, t.ref, t.alt, t.config).applicable()) << duplicate;
    fake_progress progress;
    chain_search_result const result = search_chains(t.data, t.ref, t.alt, t.config, progress);
    EXPECT_FALSE(result.fast);
  }
  // ref_prior 1 is searched exactly where every position has a reference or
  // alternative base, and handed over where one has neither.
  algorithm_configuration config = base->config;
  config.ref_prior = 1.0;
  test_chunk t(config, std::vector<aligned_read>{make_test_read(0, "ACGTTGCA"),
                                                 make_test_read(2, "GTTGCAAC")});
  EXPECT_TRUE(fast_chain_search(t.data, t.ref, t.alt, t.config).applicable());
  EXPECT_EQ(difference(run_plain(t), run_fast(t)), "");
  t.ref(4) = 0;
  EXPECT_FALSE(fast_chain_search(t.data, t.ref, t.alt, t.config).applicable());
}

TEST(FastChainSearch, TheEngineSettingChoosesTheImplementation) {
  auto t = random_chunk(11, 20);
  t->config.max_iterations = 100;
  for (fit_engine engine : {fit_engine::fast, fit_engine::plain}) {
    t->config.options.engine = engine;
    fake_progress progress;
    chain_search_result const result = search_chains(t->data, t->ref, t->alt, t->config, progress);
    EXPECT_EQ(result.fast, engine == fit_engine::fast);
    outcome const plain = run_plain(*t);
    EXPECT_TRUE(arma::all(result.chains == plain.chains));
    EXPECT_TRUE(arma::all(result.strands == plain.strands));
  }
}
