#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"
#include "optimizers/genotype_optimizer.h"

namespace {

// The score of genotypes G for the ascending chain list `chains` at pos,
// written out from its definition.
double oracle_score(genotype_optimizer const& opt, int pos, std::vector<unsigned int> const& chains,
                    arma::Col<char> const& G) {
  alignment_data const& data = opt.data;
  arma::Col<unsigned int> counts(chains.size(), arma::fill::zeros);
  arma::Col<int> strands(chains.size());
  for (unsigned int j = 0; j < chains.size(); ++j) {
    for (unsigned int k = 0; k < opt.haplotypes.n_elem; ++k) {
      if (opt.haplotypes(k) == chains[j]) {
        strands(j) = opt.read_strands(k);
        break;
      }
    }
  }
  std::vector<double> read_terms;
  for (unsigned int k : data.reads_at_position(pos)) {
    unsigned int const j =
        std::find(chains.begin(), chains.end(), opt.haplotypes(k)) - chains.begin();
    ++counts(j);
    read_terms.push_back(data.read_loglike(k, opt.read_strands(k))(pos - data.read_start(k), G(j)));
  }
  double score = opt.prior.get_prior(pos, G, counts, strands);
  for (double term : read_terms) score += term;
  return score;
}

// Exhaustive search over all 6^n genotype codes of the chains present at
// pos, the first chain's code varying fastest; only a strictly better score
// replaces the best, which starts at all zeros.
arma::Col<char> oracle_fit(genotype_optimizer const& opt, int pos,
                           std::vector<unsigned int> const& chains) {
  unsigned int const n = chains.size();
  unsigned int total = 1;
  for (unsigned int j = 0; j < n; ++j) total *= 6;
  arma::Col<char> best(n, arma::fill::zeros);
  double best_score = oracle_score(opt, pos, chains, best);
  for (unsigned int v = 1; v < total; ++v) {
    arma::Col<char> G(n);
    for (unsigned int j = 0, rest = v; j < n; ++j, rest /= 6) G(j) = static_cast<char>(rest % 6);
    double const s = oracle_score(opt, pos, chains, G);
    if (s > best_score) {
      best_score = s;
      best = G;
    }
  }
  return best;
}

std::vector<unsigned int> chains_at(genotype_optimizer const& opt, int pos) {
  std::set<unsigned int> ids;
  for (unsigned int k : opt.data.reads_at_position(pos)) ids.insert(opt.haplotypes(k));
  return {ids.begin(), ids.end()};
}

char genotype_of(genotype_optimizer const& opt, unsigned int chain, int pos) {
  unsigned int first = 0;
  while (opt.haplotypes(first) != chain) ++first;
  return opt.genotypes(chain)(pos - opt.data.read_start(first));
}

// A random chunk whose reads fall into n_chains chains (labels 5, 8, 11, ..)
// with one random strand per chain. With tie_states, genotype 4 scores like
// genotype 0 and 5 like 1, so the tie rule decides between them.
struct random_genotype_case {
  random_genotype_case(unsigned int seed, unsigned int n_chains, bool tie_states, int max_start)
      : gen(seed) {
    algorithm_configuration config = make_test_config(12);
    randomise_models(config, gen);
    if (tie_states) {
      for (auto* models : {&config.fwd_model, &config.rev_model}) {
        for (auto& m : *models) {
          m.col(4) = m.col(0);
          m.col(5) = m.col(1);
        }
      }
    }
    std::uniform_real_distribution<double> log_weight(-6.0, -0.1);
    for (auto& v : config.log_prior) v.imbue([&] { return log_weight(gen); });
    unsigned int const n_reads = 3 * n_chains + gen() % 4;
    chunk = std::make_unique<test_chunk>(config, random_reads(gen, n_reads, max_start, 4, 12));
    chunk->ref = random_bases(gen, chunk->data.chunk_length, 0.1);
    chunk->alt = random_bases(gen, chunk->data.chunk_length, 0.5);
    std::vector<int> chain_strand(n_chains);
    for (auto& s : chain_strand) s = gen() % 2;
    labels.set_size(n_reads);
    strands.set_size(n_reads);
    for (unsigned int k = 0; k < n_reads; ++k) {
      unsigned int const c = k < n_chains ? k : gen() % n_chains;  // every chain has a read
      labels(k) = 5 + 3 * c;
      strands(k) = chain_strand[c];
    }
    opt = std::make_unique<genotype_optimizer>(chunk->data, labels, strands, chunk->ref, chunk->alt,
                                               chunk->config, rng);
  }
  std::mt19937 gen;
  std::mt19937_64 rng{42};
  std::unique_ptr<test_chunk> chunk;
  arma::Col<unsigned int> labels;
  arma::Col<int> strands;
  std::unique_ptr<genotype_optimizer> opt;
};

}  // namespace

TEST(GenotypeOptimizer, ConstructionRenumbersChainsAndSizesTheirGenotypes) {
  // Reads [0,40], [10,25], [12,19], [30,34]; labels 7, 3, 7, 9.
  test_chunk chunk(
      make_test_config(41),
      {make_test_read(0, std::string(41, 'C')), make_test_read(10, std::string(16, 'C')),
       make_test_read(12, std::string(8, 'C')), make_test_read(30, std::string(5, 'C'))});
  arma::Col<int> const strands = {0, 1, 0, 1};
  std::mt19937_64 rng(1);
  genotype_optimizer opt(chunk.data, uvec_of({7, 3, 7, 9}), strands, chunk.ref, chunk.alt,
                         chunk.config, rng);
  EXPECT_TRUE(arma::all(opt.haplotypes == uvec_of({1, 0, 1, 2})));
  ASSERT_EQ(opt.genotypes.n_elem, 3u);
  EXPECT_EQ(opt.haplo_chain_end(1), 40);  // reads ending at 40 and 19
  EXPECT_EQ(opt.genotypes(0).n_elem, 16u);
  EXPECT_EQ(opt.genotypes(1).n_elem, 41u);
  EXPECT_EQ(opt.genotypes(2).n_elem, 5u);
  for (auto const& g : opt.genotypes) EXPECT_TRUE(arma::all(g == 0));
  ASSERT_EQ(opt.feasible_genotypes.n_elem, 16u);
  for (auto const& f : opt.feasible_genotypes) {
    EXPECT_TRUE(arma::all(f == arma::Col<char>({0, 1, 2, 3, 4, 5})));
  }
}

TEST(GenotypeOptimizer, StrandBalanceTableIsSizedByTheChunksReads) {
  algorithm_configuration config = make_test_config(10);
  config.reads_hard_limit = 20000;  // a full-size table would take 3.2 GB
  test_chunk chunk(config, {make_test_read(0, "ACGTACGTAC"), make_test_read(2, "GTACGTAC")});
  arma::Col<int> const strands = {0, 1};
  std::mt19937_64 rng(1);
  genotype_optimizer opt(chunk.data, uvec_of({0, 1}), strands, chunk.ref, chunk.alt, chunk.config,
                         rng);
  EXPECT_EQ(opt.prior.log_binom_half.n_rows, 3u);
  EXPECT_EQ(opt.prior.log_binom_half.n_cols, 3u);
  for (int pos = 0; pos < chunk.data.chunk_length; ++pos) opt.fit_genotype_at_pos(pos);
}

TEST(GenotypeOptimizer, UpToFourChainsMatchTheExhaustiveSearch) {
  // Four chains at a position form a single window, which the first sweep
  // searches jointly from all zeros; later sweeps cannot beat it strictly.
  unsigned int checked_positions[5] = {0, 0, 0, 0, 0};
  for (unsigned int seed = 1; seed <= 24; ++seed) {
    unsigned int const n_chains = 1 + seed % 4;
    random_genotype_case t(seed, n_chains, seed % 2 == 0, n_chains == 4 ? 3 : 15);
    genotype_optimizer& opt = *t.opt;
    for (int pos = 0; pos < t.chunk->data.chunk_length; ++pos) opt.fit_genotype_at_pos(pos);
    for (int pos = 0; pos < t.chunk->data.chunk_length; ++pos) {
      std::vector<unsigned int> const chains = chains_at(opt, pos);
      if (chains.empty()) continue;
      arma::Col<char> const expected = oracle_fit(opt, pos, chains);
      for (unsigned int j = 0; j < chains.size(); ++j) {
        EXPECT_EQ(int(genotype_of(opt, chains[j], pos)), int(expected(j)))
            << "seed " << seed << " pos " << pos << " chain " << chains[j];
      }
      ++checked_positions[chains.size()];
    }
    // Only windows (four or more chains) reorder, drawing from the generator.
    if (n_chains < 4) {
      EXPECT_TRUE(t.rng == std::mt19937_64(42)) << seed;
    }
  }
  for (unsigned int n = 1; n <= 4; ++n) EXPECT_GT(checked_positions[n], 0u) << n;
}

TEST(GenotypeOptimizer, FiveOrMoreChainsEndAtAWindowOptimum) {
  for (unsigned int seed = 1; seed <= 6; ++seed) {
    unsigned int const n_chains = 5 + seed % 2;
    random_genotype_case t(seed, n_chains, seed % 2 == 0, 2);
    genotype_optimizer& opt = *t.opt;
    bool saw_many = false;
    for (int pos = 0; pos < t.chunk->data.chunk_length; ++pos) {
      opt.fit_genotype_at_pos(pos);
      std::vector<unsigned int> const chains = chains_at(opt, pos);
      if (chains.empty()) continue;
      saw_many |= chains.size() >= 5;
      // No single chain can improve on the result.
      arma::Col<char> G(chains.size());
      for (unsigned int j = 0; j < chains.size(); ++j) G(j) = genotype_of(opt, chains[j], pos);
      double const score = oracle_score(opt, pos, chains, G);
      for (unsigned int j = 0; j < chains.size(); ++j) {
        for (char code = 0; code < 6; ++code) {
          arma::Col<char> H = G;
          H(j) = code;
          EXPECT_LE(oracle_score(opt, pos, chains, H), score) << seed << " " << pos << " " << j;
        }
      }
    }
    EXPECT_TRUE(saw_many) << seed;
    EXPECT_FALSE(t.rng == std::mt19937_64(42)) << seed;  // shuffled after changing sweeps

    // The same seed gives the same genotypes.
    random_genotype_case again(seed, n_chains, seed % 2 == 0, 2);
    for (int pos = 0; pos < again.chunk->data.chunk_length; ++pos)
      again.opt->fit_genotype_at_pos(pos);
    for (unsigned int c = 0; c < opt.genotypes.n_elem; ++c) {
      EXPECT_TRUE(arma::all(opt.genotypes(c) == again.opt->genotypes(c))) << seed << " " << c;
    }
  }
}

TEST(GenotypeOptimizer, TiesGoToTheAssignmentMetFirstWithTheFirstChainFastest) {
  // Two chains with one unknown base each: only the prior decides, and it
  // favours the set {C, T}. (T, C) and (C, T) tie; the first chain's code
  // varies fastest, so (T, C) is met first.
  algorithm_configuration config = make_test_config(1);
  config.log_prior(0).fill(-10.0);
  config.log_prior(0)(5) = 0.0;  // code 6: {reference-labelled, T}
  test_chunk chunk(config, {make_test_read(0, "N"), make_test_read(0, "N")});
  arma::Col<int> const strands = {0, 0};
  std::mt19937_64 rng(1);
  genotype_optimizer opt(chunk.data, uvec_of({0, 1}), strands, chunk.ref, chunk.alt, chunk.config,
                         rng);
  opt.fit_genotype_at_pos(0);
  EXPECT_EQ(int(opt.genotypes(0)(0)), 3);
  EXPECT_EQ(int(opt.genotypes(1)(0)), 0);
  // A second fit finds nothing strictly better and keeps the result.
  EXPECT_FALSE(opt.fit_genotype_at_pos(0, uvec_of({1, 0}), uvec_of({0, 1})));
  EXPECT_EQ(int(opt.genotypes(0)(0)), 3);
}

TEST(GenotypeOptimizer, PositionsWithoutTheChainsReadsKeepCodeZero) {
  // Chain 0: [0,9] and [20,29]; chain 1: [5,24]. Every read shows T on a C
  // reference, so fitted positions get T (code 3).
  test_chunk chunk(make_test_config(20), {make_test_read(0, std::string(10, 'T')),
                                          make_test_read(5, std::string(20, 'T')),
                                          make_test_read(20, std::string(10, 'T'))});
  arma::Col<int> const strands = {0, 1, 0};
  std::mt19937_64 rng(1);
  genotype_optimizer opt(chunk.data, uvec_of({0, 1, 0}), strands, chunk.ref, chunk.alt,
                         chunk.config, rng);
  for (int pos = 0; pos < chunk.data.chunk_length; ++pos) opt.fit_genotype_at_pos(pos);
  ASSERT_EQ(opt.genotypes(0).n_elem, 30u);
  for (int pos = 0; pos < 30; ++pos) {
    EXPECT_EQ(int(opt.genotypes(0)(pos)), pos >= 10 && pos < 20 ? 0 : 3) << pos;
  }
  EXPECT_TRUE(arma::all(opt.genotypes(1) == 3));
}
