// Which engine fits a chunk: the one place that decides between the fast
// code (fast_chain_search, fast_genotype_fit) and the plain code
// (haplo_chain_optimizer, genotype_optimizer), for the chain search and the
// genotype fit alike.
//
// The rule: a chunk runs on the fast code, in both stages, when the settings
// ask for the fast engine (config.options.engine) and fast_engine_exact holds
// for the data of both stages; the genotype stage also needs one chain label
// and a strand of 0 or 1 per read (what the search hands it). Otherwise both
// stages run the plain code, which then gives its results or fails with its
// errors. Under the rule the fast code gives the plain code's results bit
// for bit, so the choice changes only the time taken.
#ifndef TOVA_ENGINE_DISPATCH_H
#define TOVA_ENGINE_DISPATCH_H

#include <memory>
#include <random>

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/chunk_tables.h"
#include "optimizers/fast_chain_search.h"
#include "optimizers/progress_monitor.h"
#include "tova_armadillo.h"

// Whether the fast code can run on the chunk of `tables` at all: the tables
// well formed (see chunk_tables) with at least one read, ref and alt
// covering the chunk with base codes 0..4, two genotype priors of 15 entries.
bool fast_inputs_valid(chunk_tables const& tables, arma::Col<char> const& ref,
                       arma::Col<char> const& alt, algorithm_configuration const& config);

// Whether the fast code gives the plain code's result on the chunk of
// `tables`: fast_inputs_valid; every read log-likelihood finite; a finite best genotype
// prior at every position; the largest coverage below 10000 with a finite
// chain-count prior for every count up to it. Then no score of the search can
// be non-finite, so none of the plain search's finiteness errors can arise.
bool fast_engine_exact(chunk_tables const& tables, arma::Col<char> const& ref,
                       arma::Col<char> const& alt, algorithm_configuration const& config);

// Whether the genotype fit's chain labels and read strands fit the chunk:
// one of each per read, strands 0 or 1.
bool chain_labels_consistent(chunk_tables const& tables, arma::Col<unsigned int> const& labels,
                             arma::Col<int> const& strands);

// The chain search's result: the final assignment and the strand of every
// read's chain.
struct chain_search_result {
  arma::Col<unsigned int> chains;
  arma::Col<int> strands;
  bool fast = false;  // whether fast_chain_search ran
  chain_search_stats stats;
};

// The genotypes of a chunk's chains fitted at every position.
struct chunk_genotypes {
  arma::Col<unsigned int> haplotypes;
  arma::field<arma::Col<char>> genotypes;
};

// Both stages of one chunk. The tables are built once, for the data of the
// genotype fit and, when the search scores other likelihoods of the same
// reads (search_data), for those; the rule above is taken once.
class chunk_engine {
 public:
  // Binds every argument by reference: they must outlive the engine.
  chunk_engine(alignment_data const& data, alignment_data const& search_data,
               arma::Col<char> const& ref, arma::Col<char> const& alt,
               algorithm_configuration const& config);
  // The same with `engine` in place of config.options.engine.
  chunk_engine(alignment_data const& data, alignment_data const& search_data,
               arma::Col<char> const& ref, arma::Col<char> const& alt,
               algorithm_configuration const& config, fit_engine engine);

  bool fast() const { return use_fast; }
  // With a workspace, the fast search borrows its buffers (see
  // chain_search_workspace.h); the result is the same without one.
  chain_search_result search_chains(progress_monitor& progress,
                                    chain_search_workspace* workspace = nullptr) const;
  chunk_genotypes fit_genotypes(arma::Col<unsigned int> const& chain_labels,
                                arma::Col<int> const& read_strands, std::mt19937_64& rng) const;

 private:
  alignment_data const& data;
  alignment_data const& search_data;
  arma::Col<char> const& ref;
  arma::Col<char> const& alt;
  algorithm_configuration const& config;
  chunk_tables tables;
  std::unique_ptr<chunk_tables const> search_tables;  // set when search_data is other data
  bool use_fast = false;
};

// The chain search of one chunk by the engine the rule chooses.
chain_search_result search_chains(alignment_data const& data, arma::Col<char> const& ref,
                                  arma::Col<char> const& alt, algorithm_configuration const& config,
                                  progress_monitor& progress);

// The genotype fit of one chunk by the engine the rule chooses for `engine`
// (in place of config.options.engine).
chunk_genotypes fit_chunk_genotypes(fit_engine engine, alignment_data const& data,
                                    arma::Col<unsigned int> const& chain_labels,
                                    arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                                    arma::Col<char> const& alt,
                                    algorithm_configuration const& config, std::mt19937_64& rng);

#endif
