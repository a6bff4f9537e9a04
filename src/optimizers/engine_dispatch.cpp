/*
 * Decides whether a chunk is fitted by the fast or the plain optimizers, then runs the chain
 * search and the genotype fit on that choice. Building a chunk_engine builds the read tables and
 * settles the choice once, by testing sizes, base codes, priors and likelihoods; both stages then
 * read that stored answer. The search returns chain labels and strands, which the caller passes on
 * to the genotype fit. The genotype fit checks them again and can still fall back to the plain
 * code by itself. The two free functions at the end wrap a short-lived engine for callers that
 * need a single stage.
 */
#include "optimizers/engine_dispatch.h"

#include <cmath>
#include <limits>

#include "optimizers/chain_rules.h"
#include "optimizers/fast_genotype_fit.h"
#include "optimizers/genotype_optimizer.h"
#include "optimizers/haplo_chain_optimizer.h"

namespace {

bool valid_base_codes(arma::Col<char> const& bases, int length) {
  // The cast keeps the comparison signed; an unsigned element count would turn a negative length
  // into a huge number.
  if (static_cast<long long>(bases.n_elem) < length) return false;
  for (int p = 0; p < length; ++p) {
    if (bases[p] < 0 || bases[p] > 4) return false;
  }
  return true;
}

}  // namespace

bool fast_inputs_valid(chunk_tables const& tables, arma::Col<char> const& ref,
                       arma::Col<char> const& alt, algorithm_configuration const& config) {
  if (!tables.well_formed || tables.n_reads == 0) return false;
  if (!valid_base_codes(ref, tables.n_positions) || !valid_base_codes(alt, tables.n_positions))
    return false;
  // The field's size is tested first because the next two operands index entries 0 and 1.
  return config.log_prior.n_elem >= 2 && config.log_prior(0).n_elem == 15 &&
         config.log_prior(1).n_elem == 15;
}

bool fast_engine_exact(chunk_tables const& tables, arma::Col<char> const& ref,
                       arma::Col<char> const& alt, algorithm_configuration const& config) {
  alignment_data const& data = tables.data;
  if (!fast_inputs_valid(tables, ref, alt, config)) return false;
  // This comes before the prior table is formed, so that table is requested only for a coverage
  // below the limit.
  if (tables.max_coverage >= chain_count_prior_size) return false;
  std::vector<double> const chain_count_prior =
      chain_count_log_prior(config.haplo_prior, tables.max_coverage);
  for (unsigned int k = 1; k <= tables.max_coverage; ++k) {
    // The prior of k chains sits at index k - 1, so a largest coverage of 3 reads entries 0, 1 and
    // 2.
    if (!std::isfinite(chain_count_prior[k - 1])) return false;
  }
  // The best genotype prior, as the search forms it: NaN never wins.
  double const log_nonref_prior = std::log(1.0 - config.ref_prior);
  double const log_ref_prior = std::log(config.ref_prior);
  for (int p = 0; p < tables.n_positions; ++p) {
    double best = -std::numeric_limits<double>::infinity();
    for (unsigned int g = 0; g < 6; ++g) {
      double const prior = genotype_log_prior(g, ref(p), alt(p), log_ref_prior, log_nonref_prior);
      if (prior > best) best = prior;
    }
    // Single genotypes may have a prior of -inf or NaN; the position fails when none beats the
    // starting -inf, or when the best is +inf.
    if (!std::isfinite(best)) return false;
  }
  // x - x is 0 for a finite x and NaN otherwise, so the sum of those
  // differences is 0 exactly when every entry is finite.
  for (unsigned int r = 0; r < tables.n_reads; ++r) {
    for (int s = 0; s < 2; ++s) {
      arma::Mat<double> const& ll = data.read_loglike(r, s);
      double const* v = ll.memptr();
      // Four separate sums let the additions proceed side by side, and a NaN stays in its sum once
      // it enters. With 30 entries, seven blocks cover 0 to 27 and the loop after them adds 28 and
      // 29 to the first sum. This needs IEEE arithmetic: a build that assumes finite math may
      // reduce x - x to 0.
      double nonfinite[4] = {0.0, 0.0, 0.0, 0.0};
      arma::uword i = 0;
      for (; i + 4 <= ll.n_elem; i += 4) {
        for (int j = 0; j < 4; ++j) nonfinite[j] += v[i + j] - v[i + j];
      }
      for (; i < ll.n_elem; ++i) nonfinite[0] += v[i] - v[i];
      // NaN compares unequal to 0, so one non-finite entry is enough to refuse the chunk.
      if (nonfinite[0] + nonfinite[1] + nonfinite[2] + nonfinite[3] != 0.0) return false;
    }
  }
  return true;
}

bool chain_labels_consistent(chunk_tables const& tables, arma::Col<unsigned int> const& labels,
                             arma::Col<int> const& strands) {
  if (labels.n_elem != tables.n_reads || strands.n_elem != tables.n_reads) return false;
  for (arma::uword k = 0; k < strands.n_elem; ++k) {
    if (strands[k] != 0 && strands[k] != 1) return false;
  }
  return true;
}

chunk_engine::chunk_engine(alignment_data const& data, alignment_data const& search_data,
                           arma::Col<char> const& ref, arma::Col<char> const& alt,
                           algorithm_configuration const& config)
    : chunk_engine(data, search_data, ref, alt, config, config.options.engine) {}

chunk_engine::chunk_engine(alignment_data const& data, alignment_data const& search_data,
                           arma::Col<char> const& ref, arma::Col<char> const& alt,
                           algorithm_configuration const& config, fit_engine engine)
    : data(data), search_data(search_data), ref(ref), alt(alt), config(config), tables(data) {
  // The tables of data are already built here, but use_fast stays false and search_tables stays
  // null.
  if (engine != fit_engine::fast) return;
  // The comparison is by address: an equal copy of the data still gets tables of its own.
  if (&search_data != &data) search_tables = std::make_unique<chunk_tables const>(search_data);
  // Both data sets must pass, so that the two stages cannot start from different choices; without
  // search_tables the first test answers for both.
  use_fast = fast_engine_exact(tables, ref, alt, config) &&
             (!search_tables || fast_engine_exact(*search_tables, ref, alt, config));
}

chain_search_result chunk_engine::search_chains(progress_monitor& progress,
                                                chain_search_workspace* workspace) const {
  chain_search_result result;
  if (use_fast) {
    fast_chain_search search(search_tables ? *search_tables : tables, ref, alt, config, workspace);
    search.optimize(progress);
    result.chains = search.chains();
    result.strands = search.get_chain_strands();
    result.fast = true;
    result.stats = search.stats();
    return result;
  }
  // The plain search reads search_data directly and ignores the workspace; result.fast and the
  // stats keep their defaults.
  haplo_chain_optimizer search(search_data, ref, alt, config);
  search.optimize(progress);
  result.chains = search.chains;
  result.strands = search.get_chain_strands();
  return result;
}

chunk_genotypes chunk_engine::fit_genotypes(arma::Col<unsigned int> const& chain_labels,
                                            arma::Col<int> const& read_strands,
                                            std::mt19937_64& rng) const {
  // The labels come from the caller, so they are tested on each call, and a mismatch sends only
  // this fit to the plain code.
  if (use_fast && chain_labels_consistent(tables, chain_labels, read_strands)) {
    fast_genotype_fit fit(tables, chain_labels, read_strands, ref, alt, config, rng);
    for (int p = 0; p < data.chunk_length; ++p) fit.fit_genotype_at_pos(p);
    return {fit.haplotypes(), fit.genotypes()};
  }
  genotype_optimizer fit(data, chain_labels, read_strands, ref, alt, config, rng);
  // Positions run in the same ascending order as in the fast branch; changing one loop alone could
  // break the equality of the results.
  for (int p = 0; p < data.chunk_length; ++p) fit.fit_genotype_at_pos(p);
  return {fit.haplotypes, fit.genotypes};
}

chain_search_result search_chains(alignment_data const& data, arma::Col<char> const& ref,
                                  arma::Col<char> const& alt, algorithm_configuration const& config,
                                  progress_monitor& progress) {
  return chunk_engine(data, data, ref, alt, config).search_chains(progress);
}

chunk_genotypes fit_chunk_genotypes(fit_engine engine, alignment_data const& data,
                                    arma::Col<unsigned int> const& chain_labels,
                                    arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                                    arma::Col<char> const& alt,
                                    algorithm_configuration const& config, std::mt19937_64& rng) {
  // Passing data twice means one set of tables. Each call rebuilds them and repeats the checks,
  // which a chunk_engine kept for both stages does once.
  return chunk_engine(data, data, ref, alt, config, engine)
      .fit_genotypes(chain_labels, read_strands, rng);
}
