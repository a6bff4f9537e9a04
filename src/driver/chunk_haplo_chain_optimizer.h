// The driver of one fit: a list of chunks fitted in parallel, one result slot
// per chunk.
#ifndef TOVA_CHUNK_HAPLO_CHAIN_OPTIMIZER_H
#define TOVA_CHUNK_HAPLO_CHAIN_OPTIMIZER_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "model/algorithm_configuration.h"
#include "model/base_loglike_table.h"
#include "optimizers/chain_search_workspace.h"
#include "optimizers/progress_monitor.h"
#include "phasing/haplotype_blocks.h"
#include "sequence/read_layout.h"
#include "tova_armadillo.h"

// What a run leaves for the host to report on its own thread: the warnings in
// chunk order (each chunk's in the order it added them), the failure of the
// lowest-indexed chunk that failed (null when the run succeeded or was
// interrupted), whether an interrupt stopped the run, and what became of
// each chunk.
struct run_outcome {
  std::vector<std::string> warnings;
  std::exception_ptr failure;
  bool interrupted = false;
  // Per chunk: chunk_skipped (not started), chunk_fitted, or chunk_cut_short
  // (running when the interrupt came: its chain search may have stopped early).
  std::vector<int> chunk_status;
};

enum chunk_state : int { chunk_skipped = 0, chunk_fitted = 1, chunk_cut_short = 2 };

class chunk_haplo_chain_optimizer {
 public:
  // Probes read_fasta(ref_file, ref_names(0), 1, 2), so a missing reference
  // fails here, before any parallel work. An empty alt_file stands for an
  // alternative sequence without bases (every alternative code 0).
  chunk_haplo_chain_optimizer(const std::string& bam_file, const std::string& ref_file,
                              const std::string& alt_file,
                              const arma::field<std::string>& ref_names,
                              const arma::Col<int>& chunk_starts, const arma::Col<int>& chunk_ends,
                              unsigned int num_threads, const algorithm_configuration& config);

  // Processes every chunk on num_threads OpenMP threads (0 means one), the
  // calling thread as thread 0. Never throws out of the parallel loop and
  // never calls R: failures and warnings come back in the outcome. The
  // genotype window shuffle of chunk i draws from a generator seeded with
  // base_seed and i, so the result does not depend on the thread count.
  // One thread takes the chunks in index order and stops at the first that
  // fails; several threads start them in decreasing order of the reads they
  // fit (ties in index order) and start none after a failure.
  run_outcome run(progress_monitor& progress, std::uint64_t base_seed);

  unsigned int number_of_chunks;
  std::string ref_file;
  std::string alt_file;
  arma::field<std::string> ref_names;
  int offset;
  unsigned int num_threads;
  algorithm_configuration config;
  std::string bam_file;
  arma::field<arma::field<arma::Col<unsigned int>>> read_id;
  arma::field<arma::Col<unsigned int>> haplotypes;
  arma::field<arma::Col<int>> strands;
  arma::field<arma::field<arma::Col<char>>> genotypes;
  arma::field<arma::Col<int>> chain_start;
  arma::field<arma::Col<int>> chain_end;
  arma::Col<int> chunks_start;
  arma::Col<int> chunks_end;
  unsigned int reads_hard_limit;
  // What the read layout did with each chunk's records (all zero for a
  // chunk skipped after an interrupt).
  std::vector<read_counts> layout_counts;
  // With the option base_counts: per chunk, per chain, its reads' own bases
  // at each position of its span (chain_base_counts.h); empty otherwise and
  // for a chunk without reads.
  arma::field<arma::field<arma::Mat<int>>> base_counts;
  // With the option haplotype_blocks: what each stored chunk leaves for the
  // phasing step, and the blocks that step builds after the parallel loop
  // from every chunk stored by then (also after an interrupt).
  std::vector<chunk_evidence> phasing_evidence;
  haplotype_blocks blocks;

 private:
  // What every chunk of a run reads and none changes, made once before the
  // parallel loop: the read log-likelihood rows of the settings and, with a
  // mark tolerance, the mixed settings of the chain search and their rows.
  struct run_tables {
    base_loglike_table loglike;
    std::unique_ptr<algorithm_configuration const> tolerant_config;
    std::unique_ptr<base_loglike_table const> tolerant_loglike;
    explicit run_tables(algorithm_configuration const& config);
  };
  std::shared_ptr<run_tables const> tables;

  // What one thread of a run keeps across the chunks it fits; not shareable
  // between threads.
  struct thread_state {
    std::unique_ptr<bam_source> bam;  // the thread's open BAM file
    chain_search_workspace search;    // buffers of its chain searches
  };

  // Fits chunk i and stores its results; throws on failure. The chunk's
  // warnings go to `warnings` under the shared lock. `own` is the calling
  // thread's state, with its BAM file open.
  void process_chunk(unsigned int i, thread_state& own, progress_monitor& progress,
                     std::uint64_t base_seed, std::vector<std::string>& warnings);
};

// Equal chunks of chunk_size positions from start to end, the last one
// ending at end. Fewer than one chunk (end < start, chunk_size < 1) fails
// with Armadillo's bounds error for element 0.
chunk_haplo_chain_optimizer create_base_chunk_optimizer(
    const std::string& bam_file, const std::string& ref_file, const std::string& alt_file,
    const std::string& ref_name, int start, int end, unsigned int num_threads, int chunk_size,
    const algorithm_configuration& config);

#endif
