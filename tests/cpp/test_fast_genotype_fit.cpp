// The fast genotype fit against the plain genotype optimiser: the same
// renumbered chains, the same genotype at every chain and position, the same
// generator state afterwards, the same errors.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "optimizer_fixtures.h"
#include "optimizers/engine_dispatch.h"
#include "optimizers/fast_genotype_fit.h"
#include "optimizers/genotype_optimizer.h"
#include "sequence/base_codes.h"

namespace {

// The first difference between the two fits, or "" when they agree.
std::string first_difference(genotype_optimizer const& plain, fast_genotype_fit const& fast) {
  std::ostringstream out;
  if (!arma::all(plain.haplotypes == fast.haplotypes())) return "renumbered chains differ";
  if (plain.genotypes.n_elem != fast.genotypes().n_elem) return "number of chains differs";
  for (arma::uword c = 0; c < plain.genotypes.n_elem; ++c) {
    arma::Col<char> const& a = plain.genotypes(c);
    arma::Col<char> const& b = fast.genotypes()(c);
    if (a.n_elem != b.n_elem) {
      out << "chain " << c << ": span " << a.n_elem << " vs " << b.n_elem;
      return out.str();
    }
    for (arma::uword t = 0; t < a.n_elem; ++t) {
      if (a(t) != b(t)) {
        out << "chain " << c << " element " << t << ": plain " << int(a(t)) << ", fast "
            << int(b(t));
        return out.str();
      }
    }
  }
  return "";
}

enum class terms_kind { random_models, identity_models, infinite_terms, nan_terms, infinite_prior };

// A random chunk whose reads fall into up to max_chains chains with gaps in
// their labels, over so few positions that up to eight chains meet.
struct random_fit_case {
  random_fit_case(unsigned int seed, terms_kind kind) : gen(seed) {
    algorithm_configuration config = make_test_config(12);
    if (kind != terms_kind::identity_models && kind != terms_kind::infinite_terms) {
      randomise_models(config, gen);
    }
    if (seed % 3 == 0) {  // the two states of C and of G score alike: ties
      for (auto* models : {&config.fwd_model, &config.rev_model}) {
        for (auto& m : *models) {
          m.col(4) = m.col(0);
          m.col(5) = m.col(1);
        }
      }
    }
    if (kind == terms_kind::infinite_terms) config.sequence_quality_adjust = 0.0;
    if (kind == terms_kind::nan_terms) config.fwd_model(3)(2, 1) = std::nan("");
    std::uniform_real_distribution<double> log_weight(-6.0, -0.1);
    for (auto& v : config.log_prior) v.imbue([&] { return log_weight(gen); });
    if (seed % 4 == 1) config.log_prior(1) = config.log_prior(0);  // more ties
    if (kind == terms_kind::infinite_prior) {
      config.log_prior(0)(gen() % 15) = -std::numeric_limits<double>::infinity();
    }

    unsigned int const n_chains = 1 + gen() % 8;
    unsigned int const n_reads = 2 * n_chains + gen() % 12;
    std::vector<aligned_read> reads = random_reads(gen, n_reads, 4 + gen() % 10, 4, 12);
    if (seed % 5 == 0) {  // repeated reads: equal terms in different chains
      for (unsigned int k = 1; k < reads.size(); k += 3) {
        reads[k].bases = reads[k - 1].bases;
        reads[k].epsilon = reads[k - 1].epsilon;
        reads[k].position = reads[k - 1].position;
        reads[k].length = reads[k - 1].length;
      }
    }
    chunk = std::make_unique<test_chunk>(config, reads);
    chunk->ref = random_bases(gen, chunk->data.chunk_length, 0.1);
    chunk->alt = random_bases(gen, chunk->data.chunk_length, 0.5);

    std::vector<int> chain_strand(n_chains);
    int const strand_mode = gen() % 4;  // mixed, all forward, all reverse, mixed
    for (auto& s : chain_strand) s = strand_mode == 1 ? 0 : strand_mode == 2 ? 1 : gen() % 2;
    labels.set_size(n_reads);
    strands.set_size(n_reads);
    for (unsigned int k = 0; k < n_reads; ++k) {
      unsigned int const c = k < n_chains ? k : gen() % n_chains;
      labels(k) = 2 + 7 * c + (c % 2);
      strands(k) = chain_strand[c];
    }
    std::shuffle(labels.begin(), labels.end(), gen);  // chains need not start in order
    for (unsigned int k = 0; k < n_reads; ++k) strands(k) = chain_strand[(labels(k) - 2) / 7];
  }
  std::mt19937 gen;
  std::unique_ptr<test_chunk> chunk;
  arma::Col<unsigned int> labels;
  arma::Col<int> strands;
};

TEST(FastGenotypeFit, MaskCodesAreTheUnionsOfTheirBases) {
  // Any order of base_union over a set gives the code of its mask.
  for (unsigned int mask = 0; mask < 16; ++mask) {
    for (char b = 1; b <= 4; ++b) {
      EXPECT_EQ(int(base_union(base_set_code_of_mask(mask), b)),
                int(base_set_code_of_mask(mask | (1u << (b - 1)))))
          << mask << " " << int(b);
    }
  }
  EXPECT_EQ(int(base_set_code_of_mask(0)), 0);
  EXPECT_EQ(int(base_set_code_of_mask(15)), 15);
}

TEST(FastGenotypeFit, MatchesThePlainFitOnRandomChunks) {
  struct kind_case {
    terms_kind kind;
    unsigned int seeds;
  };
  kind_case const kinds[] = {{terms_kind::random_models, 120},
                             {terms_kind::identity_models, 60},
                             {terms_kind::infinite_terms, 25},
                             {terms_kind::nan_terms, 25},
                             {terms_kind::infinite_prior, 25}};
  std::size_t bounded = 0, exact_positions = 0, shuffled = 0;
  for (kind_case const& k : kinds) {
    for (unsigned int seed = 1; seed <= k.seeds; ++seed) {
      random_fit_case t(seed * 7919 + static_cast<unsigned int>(k.kind), k.kind);
      std::mt19937_64 plain_rng(seed), fast_rng(seed);
      test_chunk const& c = *t.chunk;
      genotype_optimizer plain(c.data, t.labels, t.strands, c.ref, c.alt, c.config, plain_rng);
      fast_genotype_fit fast(c.data, t.labels, t.strands, c.ref, c.alt, c.config, fast_rng);
      for (int p = 0; p < c.data.chunk_length; ++p) {
        plain.fit_genotype_at_pos(p);
        fast.fit_genotype_at_pos(p);
      }
      ASSERT_EQ(first_difference(plain, fast), "") << "kind " << int(k.kind) << " seed " << seed;
      ASSERT_TRUE(plain_rng == fast_rng) << "kind " << int(k.kind) << " seed " << seed;
      bounded += fast.statistics().bounded_scores;
      exact_positions += fast.statistics().exact_positions;
      shuffled += !(fast_rng == std::mt19937_64(seed));
    }
  }
  // Both ways of scoring ran, and so did the shuffled window sweeps.
  EXPECT_GT(bounded, 0u);
  EXPECT_GT(exact_positions, 0u);
  EXPECT_GT(shuffled, 20u);
}

TEST(FastGenotypeFit, PerReadStrandsAndRefittedPositionsAsThePlainFit) {
  // Reads of one chain on different strands (the likelihood column follows
  // each read, the prior its chain's first read), and every position fitted
  // twice in descending order.
  for (unsigned int seed = 1; seed <= 20; ++seed) {
    random_fit_case t(seed, terms_kind::random_models);
    for (auto& s : t.strands) s = t.gen() % 2;
    std::mt19937_64 plain_rng(seed), fast_rng(seed);
    test_chunk const& c = *t.chunk;
    genotype_optimizer plain(c.data, t.labels, t.strands, c.ref, c.alt, c.config, plain_rng);
    fast_genotype_fit fast(c.data, t.labels, t.strands, c.ref, c.alt, c.config, fast_rng);
    for (int round = 0; round < 2; ++round) {
      for (int p = c.data.chunk_length - 1; p >= 0; --p) {
        plain.fit_genotype_at_pos(p);
        fast.fit_genotype_at_pos(p);
      }
    }
    ASSERT_EQ(first_difference(plain, fast), "") << "seed " << seed;
    ASSERT_TRUE(plain_rng == fast_rng) << seed;
  }
}

TEST(FastGenotypeFit, LongReadsAtDeepCoverageAsThePlainFit) {
  // Reads of 60 to 100 bases, up to 45 of them over a position, in chains
  // cut every 30 positions by start, so that four to nine chains meet: the
  // bounds grow with the number of terms folded.
  {
    unsigned int const seed = 1;
    std::mt19937 gen(seed);
    algorithm_configuration config = make_bisulfite_test_config(100);
    std::vector<aligned_read> const reads = random_reads(gen, 55, 90, 60, 100);
    test_chunk chunk(config, reads);
    chunk.ref = random_bases(gen, chunk.data.chunk_length, 0.05);
    chunk.alt = random_bases(gen, chunk.data.chunk_length, 0.7);
    arma::Col<unsigned int> labels(reads.size());
    arma::Col<int> strands(reads.size());
    std::vector<int> strand_of(16);
    for (auto& s : strand_of) s = gen() % 2;
    for (unsigned int k = 0; k < reads.size(); ++k) {
      unsigned int const c = 2 * (chunk.data.read_start(k) / 30) + gen() % 2;
      labels(k) = c;
      strands(k) = strand_of[c];
    }
    std::mt19937_64 plain_rng(seed), fast_rng(seed);
    genotype_optimizer plain(chunk.data, labels, strands, chunk.ref, chunk.alt, chunk.config,
                             plain_rng);
    fast_genotype_fit fast(chunk.data, labels, strands, chunk.ref, chunk.alt, chunk.config,
                           fast_rng);
    for (int p = 0; p < chunk.data.chunk_length; ++p) {
      plain.fit_genotype_at_pos(p);
      fast.fit_genotype_at_pos(p);
    }
    ASSERT_EQ(first_difference(plain, fast), "") << "seed " << seed;
    EXPECT_TRUE(plain_rng == fast_rng) << seed;
    EXPECT_EQ(fast.statistics().exact_positions, 0u);
  }
}

TEST(FastGenotypeFit, InconsistentInputsFailAsInThePlainFit) {
  random_fit_case t(11, terms_kind::random_models);
  test_chunk const& c = *t.chunk;
  int const length = c.data.chunk_length;
  struct variant {
    char const* what;
    arma::Col<unsigned int> labels;
    arma::Col<int> strands;
    arma::Col<char> ref;
    int pos;
  };
  arma::Col<int> strand_two = t.strands;
  strand_two(0) = 2;
  arma::Col<char> short_ref = c.ref.head(length - 1);
  arma::Col<char> odd_ref = c.ref;
  odd_ref.fill(9);
  std::vector<variant> const variants = {
      {"labels short", t.labels.head(t.labels.n_elem - 1), t.strands, c.ref, 0},
      {"strands short", t.labels, t.strands.head(t.strands.n_elem - 1), c.ref, 0},
      {"strand 2", t.labels, strand_two, c.ref, 0},
      {"reference short", t.labels, t.strands, short_ref, 0},
      {"reference code 9", t.labels, t.strands, odd_ref, 0},
      {"position past the end", t.labels, t.strands, c.ref, length},
      {"negative position", t.labels, t.strands, c.ref, -1}};
  // The error text, or "fitted": inputs that do not fit the chunk go through
  // the dispatcher, which hands them to the plain fit; positions outside the
  // chunk are asked of each fit directly.
  auto outcome = [&](variant const& v, fit_engine engine) {
    std::mt19937_64 rng(1);
    std::ostringstream out;
    try {
      if (v.pos >= 0 && v.pos < length) {
        fit_chunk_genotypes(engine, c.data, v.labels, v.strands, v.ref, c.alt, c.config, rng);
      } else if (engine == fit_engine::plain) {
        genotype_optimizer fit(c.data, v.labels, v.strands, v.ref, c.alt, c.config, rng);
        fit.fit_genotype_at_pos(v.pos);
      } else {
        fast_genotype_fit fit(c.data, v.labels, v.strands, v.ref, c.alt, c.config, rng);
        fit.fit_genotype_at_pos(v.pos);
      }
      out << "fitted";
    } catch (std::exception const& e) {
      out << e.what();
    }
    return out.str();
  };
  for (variant const& v : variants) {
    std::string const expected = outcome(v, fit_engine::plain);
    EXPECT_EQ(outcome(v, fit_engine::fast), expected) << v.what;
    EXPECT_NE(expected, "fitted") << v.what;
  }
  // The fast fit itself refuses such inputs.
  std::mt19937_64 rng(1);
  EXPECT_THROW(fast_genotype_fit(c.data, t.labels, strand_two, c.ref, c.alt, c.config, rng),
               std::invalid_argument);
}

TEST(FastGenotypeFit, BothEnginesThroughTheChunkEntry) {
  for (unsigned int seed = 1; seed <= 10; ++seed) {
    random_fit_case t(seed, terms_kind::random_models);
    test_chunk const& c = *t.chunk;
    std::mt19937_64 plain_rng(seed), fast_rng(seed);
    chunk_genotypes const plain = fit_chunk_genotypes(fit_engine::plain, c.data, t.labels,
                                                      t.strands, c.ref, c.alt, c.config, plain_rng);
    chunk_genotypes const fast = fit_chunk_genotypes(fit_engine::fast, c.data, t.labels, t.strands,
                                                     c.ref, c.alt, c.config, fast_rng);
    ASSERT_TRUE(arma::all(plain.haplotypes == fast.haplotypes)) << seed;
    ASSERT_EQ(plain.genotypes.n_elem, fast.genotypes.n_elem) << seed;
    for (arma::uword k = 0; k < plain.genotypes.n_elem; ++k) {
      ASSERT_TRUE(arma::all(plain.genotypes(k) == fast.genotypes(k))) << seed << " chain " << k;
    }
    EXPECT_TRUE(plain_rng == fast_rng) << seed;
  }
}

}  // namespace
