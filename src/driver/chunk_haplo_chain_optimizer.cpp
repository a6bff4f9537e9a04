// The chunk driver: construction, the equal-chunk plan and the parallel run.
#include "driver/chunk_haplo_chain_optimizer.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

#include "driver/chain_base_counts.h"
#include "driver/chunk_schedule.h"
#include "driver/thread_budget.h"
#include "model/alignment_data.h"
#include "model/mark_tolerance.h"
#include "optimizers/engine_dispatch.h"
#include "sequence/bam_reader.h"
#include "sequence/base_codes.h"
#include "sequence/fasta_reader.h"
#include "sequence/read_layout.h"

namespace {

// Runs f inside the one unnamed critical section shared by all chunks (and
// by the progress library's abort flag). An exception must not leave a
// critical region, so it is carried out and rethrown after the lock is released.
template <typename F>
void with_shared_lock(F&& f) {
  std::exception_ptr error;
#pragma omp critical
  {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

// The caller's monitor, seen as aborted also once some chunk has failed, so
// that chunks still searching stop early: their results are discarded anyway.
class run_monitor : public progress_monitor {
 public:
  run_monitor(progress_monitor& host, std::atomic<bool> const& failed)
      : host(host), failed(failed) {}
  void increment() override { host.increment(); }
  bool is_aborted() const override { return failed.load() || host.is_aborted(); }
  bool check_abort() override { return host.check_abort() || failed.load(); }

 private:
  progress_monitor& host;
  std::atomic<bool> const& failed;
};

// One generator per chunk, fixed by the base seed and the chunk index alone,
// so the result does not depend on which thread takes the chunk.
std::mt19937_64 chunk_generator(std::uint64_t base_seed, unsigned int chunk) {
  std::seed_seq seq{static_cast<std::uint32_t>(base_seed),
                    static_cast<std::uint32_t>(base_seed >> 32), static_cast<std::uint32_t>(chunk)};
  return std::mt19937_64(seq);
}

arma::Col<char> read_bases(std::string const& file, std::string const& name, int offset,
                           int chunk_length, char const* problem) {
  arma::Col<char> bases =
      create_bases_vector(read_fasta(file, name, offset, static_cast<unsigned int>(chunk_length)));
  if (static_cast<long long>(bases.n_elem) != chunk_length) throw std::runtime_error(problem);
  return bases;
}

// Inflated BGZF blocks kept per thread: a query starts at the first block of
// its index window, which the queries of neighbouring chunks share.
constexpr int bam_cache_bytes = 4 << 20;

std::string hard_limit_warning(std::size_t n_reads, int start, int end, unsigned int limit) {
  return std::to_string(n_reads) + " reads are covering chunk (position: " + std::to_string(start) +
         " : " + std::to_string(end) + ") this exceeds the hard limit. Only the first " +
         std::to_string(limit) + " reads are used.";
}

std::string thread_shortfall_warning(thread_plan const& team) {
  return "Only " + std::to_string(team.started) + " of " + std::to_string(team.wanted) +
         " threads could be started (a process or memory limit); the fit runs on " +
         std::to_string(team.started) + ".";
}

}  // namespace

chunk_haplo_chain_optimizer::chunk_haplo_chain_optimizer(
    const std::string& bam_file, const std::string& ref_file, const std::string& alt_file,
    const arma::field<std::string>& ref_names, const arma::Col<int>& chunk_starts,
    const arma::Col<int>& chunk_ends, unsigned int num_threads,
    const algorithm_configuration& config)
    : number_of_chunks(chunk_starts.n_elem),
      ref_file(ref_file),
      alt_file(alt_file),
      ref_names(ref_names),
      offset(chunk_starts.min()),
      num_threads(num_threads),
      config(config),
      bam_file(bam_file),
      read_id(number_of_chunks),
      haplotypes(number_of_chunks),
      strands(number_of_chunks),
      genotypes(number_of_chunks),
      chain_start(number_of_chunks),
      chain_end(number_of_chunks),
      chunks_start(chunk_starts),
      chunks_end(chunk_ends),
      reads_hard_limit(config.reads_hard_limit),
      layout_counts(number_of_chunks),
      base_counts(number_of_chunks),
      phasing_evidence(number_of_chunks) {
  // Fails early, on the calling thread, for a reference that cannot be read.
  read_fasta(ref_file, this->ref_names(0), 1, 2);
}

chunk_haplo_chain_optimizer create_base_chunk_optimizer(
    const std::string& bam_file, const std::string& ref_file, const std::string& alt_file,
    const std::string& ref_name, int start, int end, unsigned int num_threads, int chunk_size,
    const algorithm_configuration& config) {
  long long const span = static_cast<long long>(end) - start + 1;
  long long n = 0;
  if (chunk_size > 0 && span > 0) {
    n = static_cast<long long>(
        std::ceil(static_cast<double>(span) / static_cast<double>(chunk_size)));
  }
  // No chunk (an end before the start, or a size below 1) is refused with the
  // text callers have always seen for it, Armadillo's bounds error.
  if (n == 0) throw std::out_of_range("Mat::operator(): index out of bounds");
  arma::Col<int> starts(static_cast<arma::uword>(n));
  arma::Col<int> ends(static_cast<arma::uword>(n));
  starts(0) = start;
  ends(0) = start + chunk_size - 1;
  for (arma::uword k = 1; k < starts.n_elem; ++k) {
    starts(k) = ends(k - 1) + 1;
    ends(k) = starts(k) + chunk_size - 1;
  }
  ends(ends.n_elem - 1) = end;
  arma::field<std::string> names(starts.n_elem);
  names.fill(ref_name);
  return chunk_haplo_chain_optimizer(bam_file, ref_file, alt_file, names, starts, ends, num_threads,
                                     config);
}

chunk_haplo_chain_optimizer::run_tables::run_tables(algorithm_configuration const& config)
    : loglike(config) {
  if (config.options.chain_mark_tolerance > 0) {
    tolerant_config =
        std::make_unique<algorithm_configuration const>(mark_tolerant_configuration(config));
    tolerant_loglike = std::make_unique<base_loglike_table const>(*tolerant_config);
  }
}

run_outcome chunk_haplo_chain_optimizer::run(progress_monitor& progress, std::uint64_t base_seed) {
  run_outcome outcome;
  // Without the shared tables (their construction failed) every chunk makes
  // what it needs itself and meets the same failure, as a chunk failure.
  tables.reset();
  try {
    tables = std::make_shared<run_tables const>(config);
  } catch (...) {
  }
  std::atomic<bool> failed{false};
  run_monitor monitor(progress, failed);
  long long const n = number_of_chunks;
  // 0 means one thread; threads beyond the chunks or the machine's processors
  // would have nothing to do, and threads the process cannot start would end it.
  thread_plan const team = plan_threads(num_threads, n);
  if (team.started < team.wanted) outcome.warnings.push_back(thread_shortfall_warning(team));
  int const threads = team.started;
  outcome.chunk_status.assign(static_cast<std::size_t>(n), chunk_skipped);

  // On several threads the chunks that fit the most reads start first, so
  // that a long chunk does not start last and run on alone; one thread keeps
  // index order, and so stops at the first failing chunk in that order.
  std::vector<unsigned int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0u);
  if (threads > 1) {
    order = chunk_start_order(chunk_read_counts(bam_file, ref_names, chunks_start, chunks_end,
                                                reads_hard_limit, threads));
  }
  // Warnings and failures are kept per chunk and reported in chunk order,
  // whatever order the chunks ran in: all warnings, and the failure of the
  // lowest-indexed chunk that failed.
  std::vector<std::vector<std::string>> chunk_warnings(static_cast<std::size_t>(n));
  std::vector<std::exception_ptr> chunk_failures(static_cast<std::size_t>(n));
  // What each thread keeps for all the chunks it takes, indexed by thread
  // number and touched by that thread alone: one open BAM file with its cache
  // of inflated blocks (opened by the thread's first chunk) and the buffers
  // its chain searches reuse.
  std::vector<thread_state> per_thread(static_cast<std::size_t>(threads));

  // Nothing may leave the parallel region as an exception: every chunk's
  // failure is caught here, and no chunk starts after one has failed.
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (long long t = 0; t < n; ++t) {
    unsigned int const i = order[static_cast<std::size_t>(t)];
    if (failed.load() || monitor.is_aborted()) continue;
    try {
      thread_state& own = per_thread[static_cast<std::size_t>(omp_get_thread_num())];
      if (!own.bam) own.bam = std::make_unique<bam_source>(bam_file, bam_cache_bytes);
      process_chunk(i, own, monitor, base_seed, chunk_warnings[i]);
      outcome.chunk_status[i] = progress.is_aborted() ? chunk_cut_short : chunk_fitted;
    } catch (...) {
      chunk_failures[i] = std::current_exception();
      failed.store(true);
    }
  }
  for (std::size_t i = 0; i < chunk_warnings.size(); ++i) {
    for (std::string& text : chunk_warnings[i]) outcome.warnings.push_back(std::move(text));
    if (!outcome.failure && chunk_failures[i]) outcome.failure = chunk_failures[i];
  }
  outcome.interrupted = !outcome.failure && progress.is_aborted();
  if (config.options.haplotype_blocks && !outcome.failure) {
    blocks_options options;
    options.methylation_linking = config.options.methylation_linking;
    blocks = build_haplotype_blocks(phasing_evidence, chain_start, chain_end, ref_names, options);
  }
  return outcome;
}

void chunk_haplo_chain_optimizer::process_chunk(unsigned int i, thread_state& own,
                                                progress_monitor& progress, std::uint64_t base_seed,
                                                std::vector<std::string>& warnings) {
  bam_source& bam = *own.bam;
  int const start = chunks_start(i);
  int const end = chunks_end(i);
  std::string const& name = ref_names(i);

  // Reads as the settings lay them out; a laid-out read may span at most as
  // many positions as the read models have matrices.
  layout_options layout = config.options.reads;
  layout.max_span = std::min(config.fwd_model.n_elem, config.rev_model.n_elem);
  // Each thread has its own file handles, so chunks fetch their reads at the
  // same time, outside the shared lock; only the stores into the shared
  // results take it.
  read_counts counts;
  std::vector<aligned_read> const reads =
      fetch_laid_out_reads(bam, name, start, end, layout, counts);
  with_shared_lock([&] {
    layout_counts[i] = counts;
    if (reads.empty()) {
      read_id(i).reset();
      haplotypes(i).reset();
    }
  });
  if (reads.empty()) {
    progress.increment();
    progress.check_abort();  // the search polls for the other chunks
    return;
  }
  if (reads.size() > reads_hard_limit) {
    std::string text = hard_limit_warning(reads.size(), start, end, reads_hard_limit);
    with_shared_lock([&] { warnings.push_back(std::move(text)); });
  }

  alignment_data const data(config, reads, reads_hard_limit, tables ? &tables->loglike : nullptr);
  arma::Col<char> const ref_genome =
      read_bases(ref_file, name, data.offset, data.chunk_length, "Problem with refGenom");
  // An empty alternative file name means no alternative sequence: no base anywhere.
  arma::Col<char> alt_genome =
      alt_file.empty()
          ? arma::Col<char>(static_cast<arma::uword>(data.chunk_length), arma::fill::zeros)
          : read_bases(alt_file, name, data.offset, data.chunk_length, "Problem with altGenom");
  if (config.options.alt_differences_only)
    alt_genome.elem(arma::find(alt_genome == ref_genome)).zeros();

  // With a mark tolerance the search scores the reads under mixed models;
  // both data sets hold the same reads at the same positions.
  std::unique_ptr<alignment_data const> tolerant_data;
  if (config.options.chain_mark_tolerance > 0) {
    tolerant_data = tables ? std::make_unique<alignment_data const>(*tables->tolerant_config, reads,
                                                                    reads_hard_limit,
                                                                    tables->tolerant_loglike.get())
                           : std::make_unique<alignment_data const>(
                                 mark_tolerant_configuration(config), reads, reads_hard_limit);
  }
  alignment_data const& search_data = tolerant_data ? *tolerant_data : data;
  chunk_engine const engine(data, search_data, ref_genome, alt_genome, config);
  chain_search_result const found = engine.search_chains(progress, &own.search);
  arma::Col<unsigned int> const& chains = found.chains;
  arma::Col<int> const& chain_strands = found.strands;

  std::mt19937_64 rng = chunk_generator(base_seed, i);
  chunk_genotypes fit = engine.fit_genotypes(chains, chain_strands, rng);

  // Everything stored is computed first; the lock only covers the writes.
  int const narrowed_start = std::max(start, data.offset + data.read_start.min());
  int const narrowed_end = std::min(end, data.offset + data.read_end.max());
  int const n_positions = std::max(0, narrowed_end - narrowed_start + 1);
  arma::field<arma::Col<unsigned int>> covering(static_cast<arma::uword>(n_positions));
  for (int k = 0; k < n_positions; ++k) {
    covering(k) = data.reads_at_position(narrowed_start - data.offset + k);
  }
  // Laid-out reads have positions without a base (deletions, skipped
  // regions, the gap between joined mates); the covering reads reported for
  // a position are those that show a base there, so the tables count only
  // reads that read the position.
  if (layout.cigar) {
    for (int k = 0; k < n_positions; ++k) {
      int const absolute = narrowed_start + k;
      arma::Col<unsigned int> const& all = covering(k);
      std::vector<unsigned int> shown;
      shown.reserve(all.n_elem);
      for (unsigned int r : all) {
        if (reads[r].bases(absolute - reads[r].position) != 0) shown.push_back(r);
      }
      if (shown.size() != all.n_elem) covering(k) = arma::Col<unsigned int>(shown);
    }
  }

  arma::Col<unsigned int> const& h = fit.haplotypes;
  arma::uword const n_chains = h.max() + 1;
  arma::Col<int> first_position(n_chains);
  arma::Col<int> last_position(n_chains);
  std::vector<bool> seen(n_chains, false);
  for (arma::uword r = 0; r < h.n_elem; ++r) {
    unsigned int const k = h(r);
    int const read_last = data.offset + data.read_end(r);
    if (!seen[k]) {
      seen[k] = true;
      first_position(k) = data.offset + data.read_start(r);
      last_position(k) = read_last;
    } else {
      last_position(k) = std::max(last_position(k), read_last);
    }
  }

  arma::field<arma::Mat<int>> own_bases;
  if (config.options.base_counts)
    own_bases = chain_base_counts(reads, h, first_position, last_position);

  chunk_evidence evidence;
  if (config.options.haplotype_blocks) {
    evidence = collect_chunk_evidence(name, reads, fit.haplotypes, chain_strands, narrowed_start,
                                      narrowed_end, blocks_options{}.sites);
    if (config.options.methylation_linking)
      evidence.cpg_calls = collect_cpg_calls(reads, fit.haplotypes, chain_strands, ref_genome,
                                             data.offset, narrowed_start, narrowed_end);
  }

  with_shared_lock([&] {
    base_counts(i) = std::move(own_bases);
    phasing_evidence[i] = std::move(evidence);
    chunks_start(i) = narrowed_start;
    chunks_end(i) = narrowed_end;
    read_id(i) = std::move(covering);
    haplotypes(i) = chains;
    strands(i) = chain_strands;
    genotypes(i) = std::move(fit.genotypes);
    chain_start(i) = std::move(first_position);
    chain_end(i) = std::move(last_position);
  });
  progress.increment();
}
