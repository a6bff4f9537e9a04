// The engine dispatcher: one decision per chunk for the chain search and the
// genotype fit, and with it the plain engine's results (or errors).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "fake_progress.h"
#include "optimizer_fixtures.h"
#include "optimizers/engine_dispatch.h"

namespace {

// The chains, strands and genotypes of both stages as text, or the error.
std::string fit_text(chunk_engine const& engine) {
  std::ostringstream out;
  try {
    fake_progress progress;
    chain_search_result const found = engine.search_chains(progress);
    // The fixed seed gives every call the same random sequence, so two engines can differ in text
    // only through their own results.
    std::mt19937_64 rng(3);
    chunk_genotypes const fit = engine.fit_genotypes(found.chains, found.strands, rng);
    // Nothing is written until both stages have returned, so an exception from either one leaves
    // just its message in the text.
    out << found.chains.t() << found.strands.t();
    for (arma::uword k = 0; k < fit.genotypes.n_elem; ++k) {
      // Converted to int so that the genotypes print as numbers.
      out << arma::conv_to<arma::Col<int>>::from(fit.genotypes(k)).t();
    }
  } catch (std::exception const& e) {
    out << e.what();
  }
  return out.str();
}

TEST(EngineDispatch, OneDecisionForBothStagesWithThePlainResults) {
  std::mt19937 gen(5);
  algorithm_configuration base = make_test_config(20);
  base.max_iterations = 100;
  // The last argument, 20, equals the number of read positions the base models cover.
  std::vector<aligned_read> const reads = random_reads(gen, 30, 40, 8, 20);
  double const inf = std::numeric_limits<double>::infinity();
  struct variant {
    char const* what;
    std::function<void(test_chunk&, alignment_data&)> change;  // the chunk, the search data
    bool fast;
  } const variants[] = {
      {"as it comes", [](test_chunk&, alignment_data&) {}, true},
      {"plain engine asked for",
       [](test_chunk& t, alignment_data&) { t.config.options.engine = fit_engine::plain; }, false},
      {"a base code outside 0..4", [](test_chunk& t, alignment_data&) { t.alt(3) = 9; }, false},
      {"no chain-count prior", [](test_chunk& t, alignment_data&) { t.config.haplo_prior = 0.0; },
       false},
      {"genotype priors of the wrong size",
       [](test_chunk& t, alignment_data&) { t.config.log_prior(1).resize(14); }, false},
      {"an infinite likelihood for the search only",
       [&](test_chunk&, alignment_data& search) { search.read_loglike(2, 1)(0, 0) = -inf; }, false},
  };
  for (variant const& v : variants) {
    // A new chunk for each variant keeps one variant's change from reaching the next.
    test_chunk t(base, reads);
    // Copied before the change, so the last variant can put its infinity in the search data while
    // the data for the genotype fit stays finite.
    alignment_data search = t.data;
    v.change(t, search);
    chunk_engine const engine(t.data, search, t.ref, t.alt, t.config);
    EXPECT_EQ(engine.fast(), v.fast) << v.what;
    // Gets the same altered inputs with the plain engine forced, so a variant that makes the plain
    // engine throw must give the same error text through the dispatcher.
    chunk_engine const plain(t.data, search, t.ref, t.alt, t.config, fit_engine::plain);
    EXPECT_FALSE(plain.fast());
    EXPECT_EQ(fit_text(engine), fit_text(plain)) << v.what;
  }
}

}  // namespace
