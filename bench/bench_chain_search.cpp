// The chain search and the genotype fit of one simulated chunk: reads of two
// haplotypes on both strands with random base errors, fixed seed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/engine_dispatch.h"
#include "optimizers/fast_chain_search.h"
#include "optimizers/fold_kernels.h"
#include "optimizers/genotype_optimizer.h"
#include "optimizers/haplo_chain_optimizer.h"

namespace {

constexpr int kReadLength = 50;

arma::Mat<double> model_showing(int const (&shown)[6]) {
  arma::Mat<double> m(4, 6, arma::fill::value(0.001));
  for (int g = 0; g < 6; ++g) m(shown[g] - 1, g) = 0.997;
  return m;
}

algorithm_configuration bench_config() {
  algorithm_configuration config;
  config.max_iterations = 1000;
  config.fwd_model.set_size(kReadLength);
  config.rev_model.set_size(kReadLength);
  for (int i = 0; i < kReadLength; ++i) {
    config.fwd_model(i) = model_showing({4, 2, 3, 4, 1, 2});  // converted C shows T
    config.rev_model(i) = model_showing({1, 3, 3, 4, 1, 2});  // converted G shows A
  }
  config.sequence_quality_adjust = 1.0;
  config.reads_hard_limit = 2000;
  config.haplo_prior = 0.1;
  config.ref_prior = 0.99;
  config.log_prior.set_size(2);
  for (int k = 0; k < 2; ++k) config.log_prior(k) = -arma::regspace<arma::Col<double>>(1, 15);
  config.min_overlap_length = 10;
  config.verbose = false;
  return config;
}

// n_reads reads of kReadLength bases over about 15-fold coverage, each from
// one of two haplotypes that differ at one position in 20, on a random strand,
// with one base error in 100.
struct simulated_chunk {
  explicit simulated_chunk(int n_reads) : config(bench_config()) {
    std::mt19937 gen(20261222);
    int const length = n_reads * kReadLength / 15 + kReadLength;
    std::string hap[2];
    for (int p = 0; p < length; ++p) hap[0] += "ACGT"[gen() % 4];
    hap[1] = hap[0];
    for (int p = 7; p < length; p += 20) hap[1][p] = hap[0][p] == 'A' ? 'G' : 'A';
    std::vector<int> starts(n_reads);
    for (auto& s : starts) s = gen() % (length - kReadLength + 1);
    std::sort(starts.begin(), starts.end());
    std::vector<aligned_read> reads;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s : starts) {
      aligned_read read;
      read.position = 1000 + s;
      read.length = kReadLength;
      read.bases.set_size(kReadLength);
      read.epsilon.set_size(kReadLength);
      std::string const& source = hap[gen() % 2];
      bool const reverse = gen() % 2;
      for (int z = 0; z < kReadLength; ++z) {
        char base = source[s + z];
        if (base == 'C' && !reverse) base = 'T';  // unprotected C, converted
        if (base == 'G' && reverse) base = 'A';
        if (unit(gen) < 0.01) base = "ACGT"[gen() % 4];
        read.bases(z) = base == 'C' ? 1 : base == 'G' ? 2 : base == 'A' ? 3 : 4;
        read.epsilon(z) = 0.01;
      }
      reads.push_back(read);
    }
    data = std::make_unique<alignment_data>(config, reads, config.reads_hard_limit);
    ref.set_size(data->chunk_length);
    for (int p = 0; p < data->chunk_length; ++p) {
      char const base = hap[0][starts.front() + p];
      ref(p) = base == 'C' ? 1 : base == 'G' ? 2 : base == 'A' ? 3 : 4;
    }
    alt.zeros(data->chunk_length);
  }
  algorithm_configuration config;
  std::unique_ptr<alignment_data> data;
  arma::Col<char> ref;
  arma::Col<char> alt;
};

void BM_chain_search(benchmark::State& state) {
  simulated_chunk const chunk(state.range(0));
  std::size_t chains = 0;
  for (auto _ : state) {
    haplo_chain_optimizer search(*chunk.data, chunk.ref, chunk.alt, chunk.config);
    silent_progress progress;
    search.optimize(progress);
    chains = arma::Col<unsigned int>(arma::unique(search.chains)).n_elem;
    benchmark::DoNotOptimize(search.chains.memptr());
  }
  state.counters["chains"] = static_cast<double>(chains);
}
BENCHMARK(BM_chain_search)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same search through the engine switch (the fast search where it
// applies): same chains as above, and the share of decisions that needed
// exact values.
void BM_chain_search_engine(benchmark::State& state) {
  simulated_chunk const chunk(state.range(0));
  chain_search_result found;
  for (auto _ : state) {
    silent_progress progress;
    found = search_chains(*chunk.data, chunk.ref, chunk.alt, chunk.config, progress);
    benchmark::DoNotOptimize(found.chains.memptr());
  }
  state.counters["chains"] =
      static_cast<double>(arma::Col<unsigned int>(arma::unique(found.chains)).n_elem);
  state.counters["fast"] = found.fast;
  state.counters["exact_share"] =
      found.stats.decisions ? double(found.stats.exact_decisions) / found.stats.decisions : 0.0;
}
BENCHMARK(BM_chain_search_engine)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1600)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The fast search with the fold loops' baseline build, as on a processor
// without AVX (the same chains; `avx_above` tells whether the case above ran AVX).
void BM_chain_search_baseline_folds(benchmark::State& state) {
  simulated_chunk const chunk(state.range(0));
  state.counters["avx_above"] = fold_kernels_use_avx();
  force_baseline_fold_kernels(true);
  chain_search_result found;
  for (auto _ : state) {
    silent_progress progress;
    found = search_chains(*chunk.data, chunk.ref, chunk.alt, chunk.config, progress);
    benchmark::DoNotOptimize(found.chains.memptr());
  }
  force_baseline_fold_kernels(false);
  state.counters["chains"] =
      static_cast<double>(arma::Col<unsigned int>(arma::unique(found.chains)).n_elem);
}
BENCHMARK(BM_chain_search_baseline_folds)
    ->Arg(400)
    ->Arg(1600)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_genotype_fit(benchmark::State& state) {
  simulated_chunk const chunk(state.range(0));
  haplo_chain_optimizer search(*chunk.data, chunk.ref, chunk.alt, chunk.config);
  silent_progress progress;
  search.optimize(progress);
  arma::Col<int> const strands = search.get_chain_strands();
  for (auto _ : state) {
    std::mt19937_64 rng(1);
    genotype_optimizer fit(*chunk.data, search.chains, strands, chunk.ref, chunk.alt, chunk.config,
                           rng);
    for (int p = 0; p < chunk.data->chunk_length; ++p) fit.fit_genotype_at_pos(p);
    benchmark::DoNotOptimize(fit.genotypes.n_elem);
  }
}
BENCHMARK(BM_genotype_fit)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
