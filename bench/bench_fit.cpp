// The fit of simulated bisulfite data, fast and plain engine: single chunks of
// about 100 to 3000 reads, a 30x region of 20 kb, a 120x region, and thread
// scaling on regions of 40 and 160 chunks; the genotype fit alone on the same
// chunks.
// Everything goes through the driver (or the chunk's genotype fit) with the
// engine setting, so it measures whatever each engine is today. The data are
// simulated once per run with a fixed seed into a temporary directory.
//
// Counters: reads (fitted), items_per_second (reads per second of wall
// time), peak_rss_MB (the process's peak resident memory during the case,
// after resetting the peak) and rss_growth_MB (that peak less the memory
// held before the case), cpu_s (CPU seconds of all threads, median run) and
// page_faults (minor faults of the median run). A summary of the derived
// figures is printed at the end of the run.
#include <benchmark/benchmark.h>
#include <htslib/faidx.h>
#include <htslib/sam.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "driver/chunk_haplo_chain_optimizer.h"
#include "driver/chunk_planning.h"
#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/engine_dispatch.h"
#include "sequence/bam_reader.h"
#include "sequence/base_codes.h"
#include "sequence/fasta_reader.h"

namespace {

constexpr int kReadLength = 100;

// --- memory ------------------------------------------------------------------

double status_mb(char const* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string const prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return NAN;
}

// Starts a new peak of the resident set (Linux 4.0 and later), after
// handing the memory freed by earlier cases back to the system.
void reset_peak_rss() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// CPU seconds of all threads of the process so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Minor page faults of the process so far: memory handed back to the system
// and touched again shows here.
double process_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// --- settings ------------------------------------------------------------------

// The package's default settings (bisulfite models with conversion 0.99,
// log priors for mutation rate 1e-3 and alternative rate 0.1), with a hard
// limit that lets 3000 reads into one chunk.
algorithm_configuration bench_config(fit_engine engine) {
  algorithm_configuration config;
  config.max_iterations = 100;
  arma::Mat<double> base(4, 6, arma::fill::zeros);  // rows C G A T, columns C G A T mC mG
  base(0, 0) = base(0, 4) = 1;
  base(1, 1) = base(1, 5) = 1;
  base(2, 2) = 1;
  base(3, 3) = 1;
  arma::Mat<double> fwd = base, rev = base;
  fwd(0, 0) = 0.01;
  fwd(3, 0) = 0.99;
  rev(1, 1) = 0.01;
  rev(2, 1) = 0.99;
  config.fwd_model.set_size(300);
  config.rev_model.set_size(300);
  config.fwd_model.fill(fwd);
  config.rev_model.fill(rev);
  config.sequence_quality_adjust = 1;
  config.reads_hard_limit = 5000;
  config.haplo_prior = 0.1;
  config.ref_prior = 0.999;
  // Set codes 1..15 hold the labels {1} {2} {3} {4} {2,3} {1,4} {2,4} {1,3}
  // {1,2} {3,4} {1,2,4} {2,3,4} {1,3,4} {1,2,3} {1,2,3,4}.
  int const members[15][4] = {{1},       {2},       {3},       {4},       {2, 3},
                              {1, 4},    {2, 4},    {1, 3},    {1, 2},    {3, 4},
                              {1, 2, 4}, {2, 3, 4}, {1, 3, 4}, {1, 2, 3}, {1, 2, 3, 4}};
  double const mutation = std::log(1e-3), alternative = std::log(0.1);
  config.log_prior.set_size(2);
  for (int k = 0; k < 2; ++k) {
    config.log_prior(k).zeros(15);
    for (int c = 0; c < 15; ++c) {
      for (int label : members[c]) {
        if (label == 0 || label == 1) continue;
        config.log_prior(k)(c) += (k == 1 && label == 2) ? alternative : mutation;
      }
    }
  }
  config.min_overlap_length = 30;
  config.verbose = false;
  config.options.engine = engine;
  return config;
}

// --- simulated data ------------------------------------------------------------

struct true_read {
  int position;
  int haplotype;  // 0, 1
  int strand;     // 0 forward, 1 reverse
};

// Two haplotypes of a random sequence (one SNP in 400 bases), each with its
// own methylation (a C or G of a CpG marked with probability 0.75, others
// 0.02); reads of 100 bases at uniform starts, half per haplotype and strand;
// unmarked C (forward) or G (reverse) converted with probability 0.99; base
// qualities uniform in 20..40 with errors at that rate.
struct simulated_sequence {
  std::string name;
  std::string reference;
  std::string alternative;
  std::vector<true_read> reads;
  std::vector<std::string> sam_lines;

  simulated_sequence(std::string name_, int length, double depth, unsigned int seed)
      : name(std::move(name_)) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    char const* letters = "CGAT";
    for (int p = 0; p < length; ++p) reference += letters[gen() % 4];
    alternative = reference;
    for (int p = 200; p < length; p += 400) {
      alternative[p] = letters[(std::string(letters).find(reference[p]) + 1 + gen() % 3) % 4];
    }
    std::string const* haplotype[2] = {&reference, &alternative};
    std::vector<bool> marked[2];
    for (int h = 0; h < 2; ++h) {
      std::string const& s = *haplotype[h];
      marked[h].resize(length);
      for (int p = 0; p < length; ++p) {
        bool const cpg = (s[p] == 'C' && p + 1 < length && s[p + 1] == 'G') ||
                         (s[p] == 'G' && p > 0 && s[p - 1] == 'C');
        marked[h][p] = (s[p] == 'C' || s[p] == 'G') && unit(gen) < (cpg ? 0.75 : 0.02);
      }
    }
    int const n_reads = static_cast<int>(depth * length / kReadLength);
    std::vector<int> starts(n_reads);
    for (auto& s : starts) s = gen() % (length - kReadLength + 1);
    std::sort(starts.begin(), starts.end());
    for (int k = 0; k < n_reads; ++k) {
      true_read const r{starts[k], static_cast<int>(gen() % 2), static_cast<int>(gen() % 2)};
      std::string const& s = *haplotype[r.haplotype];
      std::string bases, quals;
      for (int z = 0; z < kReadLength; ++z) {
        int const p = r.position + z;
        char b = s[p];
        if (r.strand == 0 && b == 'C' && !marked[r.haplotype][p] && unit(gen) < 0.99) b = 'T';
        if (r.strand == 1 && b == 'G' && !marked[r.haplotype][p] && unit(gen) < 0.99) b = 'A';
        int const q = 20 + gen() % 21;
        if (unit(gen) < std::pow(10.0, -q / 10.0)) {
          b = letters[(std::string(letters).find(b) + 1 + gen() % 3) % 4];
        }
        bases += b;
        quals += static_cast<char>(33 + q);
      }
      reads.push_back(r);
      sam_lines.push_back("r" + std::to_string(k) + "\t" + (r.strand ? "16" : "0") + "\t" + name +
                          "\t" + std::to_string(r.position + 1) + "\t60\t" +
                          std::to_string(kReadLength) + "M\t*\t0\t0\t" + bases + "\t" + quals);
    }
  }

  // The reads a query of [start, end) returns, in file order.
  std::vector<true_read> reads_in(int start, int end) const {
    std::vector<true_read> in;
    for (true_read const& r : reads) {
      if (r.position < end && r.position + kReadLength > start) in.push_back(r);
    }
    return in;
  }
};

struct bench_data {
  std::string dir, bam, ref, alt;
  std::vector<simulated_sequence> sequences;

  bench_data() {
    dir = (std::filesystem::temp_directory_path() / "tova-bench-fit-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot create " + dir);
    bam = dir + "/reads.bam";
    ref = dir + "/reference.fa";
    alt = dir + "/alternative.fa";
    sequences.emplace_back("chr30x", 40000, 30.0, 20261222);  // 20 kb region and 40 chunks
    sequences.emplace_back("chr120x", 7000, 120.0, 20261223);
    sequences.emplace_back("chr30x_wide", 160000, 30.0, 20261224);  // 160 chunks on threads
    write_files();
  }
  ~bench_data() { std::filesystem::remove_all(dir); }

  simulated_sequence const& sequence(std::string const& name) const {
    for (auto const& s : sequences) {
      if (s.name == name) return s;
    }
    throw std::runtime_error("bench: no sequence " + name);
  }

 private:
  void write_files() {
    std::string header_text = "@HD\tVN:1.6\tSO:coordinate\n";
    std::ofstream ref_out(ref), alt_out(alt);
    for (auto const& s : sequences) {
      header_text += "@SQ\tSN:" + s.name + "\tLN:" + std::to_string(s.reference.size()) + "\n";
      ref_out << ">" << s.name << "\n";
      alt_out << ">" << s.name << "\n";
      for (std::size_t p = 0; p < s.reference.size(); p += 60) {
        ref_out << s.reference.substr(p, 60) << "\n";
        alt_out << s.alternative.substr(p, 60) << "\n";
      }
    }
    ref_out.close();
    alt_out.close();
    if (fai_build(ref.c_str()) != 0 || fai_build(alt.c_str()) != 0)
      throw std::runtime_error("bench: FASTA index");

    bam_writer writer(bam, header_text);
    for (auto const& s : sequences) {
      for (std::string const& line : s.sam_lines) writer.add(line);
    }
    writer.close();
  }
};

bench_data const& data() {
  static bench_data const d;
  return d;
}

// --- cases ------------------------------------------------------------------------

struct region_plan {
  std::string name;
  std::vector<int> starts, ends;
};

// A chunk of about n reads of the 30x sequence: (width + 99) * 0.3 = n.
region_plan single_chunk(int n_reads) {
  int const width = static_cast<int>(n_reads / 0.3) - (kReadLength - 1);
  return {"chr30x", {1000}, {1000 + width}};
}

region_plan equal_chunks(std::string const& name, int start, int n_chunks, int width) {
  region_plan plan{name, {}, {}};
  for (int k = 0; k < n_chunks; ++k) {
    plan.starts.push_back(start + k * width);
    plan.ends.push_back(start + (k + 1) * width - 1);
  }
  return plan;
}

// The 120x sequence cut into chunks of 100 reads, as plan_chunks() cuts it.
region_plan planned_chunks(std::string const& name, int reads_per_chunk) {
  int const length = static_cast<int>(data().sequence(name).reference.size());
  std::vector<int> const cuts =
      compute_chunk_positions(data().bam, name, 0, length, reads_per_chunk);
  region_plan plan{name, {}, {}};
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    plan.starts.push_back(cuts[k]);
    plan.ends.push_back(cuts[k + 1] - 1);
  }
  return plan;
}

// Figures kept for the summary: wall seconds per iteration, reads fitted,
// peak memory and its growth over the memory held before the case.
struct figure {
  double seconds = NAN;
  double cpu_seconds = NAN;  // all threads
  double reads = NAN;
  double peak_mb = NAN;
  double growth_mb = NAN;
  double spin_cpu_seconds = NAN;  // CPU of the idle team in the pause after a run
};

// Median wall efficiency and CPU ratio of paired runs, by "chunks/threads".
struct paired_figure {
  double efficiency = NAN;
  double cpu_ratio = NAN;
};
std::map<std::string, paired_figure> paired;

// The derived figures, printed once all cases have run.
struct summary_printer {
  std::map<std::string, figure> figures;
  ~summary_printer() {
    auto const& f = figures;
    auto get = [&](std::string const& key) {
      auto it = f.find(key);
      return it == f.end() ? figure{} : it->second;
    };
    if (f.empty() && paired.empty()) return;
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf(
        "\nSummary (wall time of the median run, one thread unless stated; load average %s)\n",
        load.c_str());
    for (std::string const kind : {"genotype", "chunk"}) {
      for (int n : {100, 300, 1000, 3000}) {
        figure const fast = get(kind + "/fast/" + std::to_string(n));
        figure const plain = get(kind + "/plain/" + std::to_string(n));
        if (std::isnan(fast.seconds)) continue;
        std::printf("  %-8s %4d reads (%5.0f fitted): fast %9.4f s, %9.0f reads/s", kind.c_str(), n,
                    fast.reads, fast.seconds, fast.reads / fast.seconds);
        if (!std::isnan(plain.seconds)) {
          std::printf("; plain %9.3f s; fast/plain speed %7.1fx", plain.seconds,
                      plain.seconds / fast.seconds);
        }
        std::printf("\n");
      }
      figure const small = get(kind + "/fast/100");
      figure const large = get(kind + "/fast/3000");
      if (!std::isnan(small.seconds) && !std::isnan(large.seconds)) {
        std::printf("  %-8s cost per chunk grows as reads^%.2f from %.0f to %.0f reads\n",
                    kind.c_str(),
                    std::log(large.seconds / small.seconds) / std::log(large.reads / small.reads),
                    small.reads, large.reads);
      }
    }
    figure const region_fast = get("region30x/fast/20");
    figure const region_plain = get("region30x/plain/1");
    if (!std::isnan(region_fast.seconds)) {
      std::printf("  30x region: fast %.3f s, %.0f reads/s", region_fast.seconds,
                  region_fast.reads / region_fast.seconds);
      if (!std::isnan(region_plain.seconds)) {
        double const plain_rate = region_plain.reads / region_plain.seconds;
        std::printf("; plain %.1f reads/s on its first chunk; speed %.1fx", plain_rate,
                    region_fast.reads / region_fast.seconds / plain_rate);
      }
      std::printf("\n");
    }
    figure const deep = get("region120x/fast");
    if (!std::isnan(deep.seconds)) {
      std::printf("  120x region: fast %.3f s, %.0f reads/s\n", deep.seconds,
                  deep.reads / deep.seconds);
    }
    figure const alone = get("independent/1");
    figure const side_by_side = get("independent/8");
    if (!std::isnan(alone.cpu_seconds) && !std::isnan(side_by_side.cpu_seconds)) {
      std::printf(
          "  8 independent one-thread fits of the 40 chunks at once: %.3f s, CPU %.3f s each "
          "against %.3f s alone (CPU ratio %.0f%%: what the machine leaves a team of 8)\n",
          side_by_side.seconds, side_by_side.cpu_seconds, alone.cpu_seconds,
          100.0 * alone.cpu_seconds / side_by_side.cpu_seconds);
    }
    for (auto const& entry : paired) {
      std::printf(
          "  paired with one thread run by run, %s chunks/threads: efficiency %.0f%% (CPU ratio "
          "%.0f%%)\n",
          entry.first.c_str(), 100.0 * entry.second.efficiency, 100.0 * entry.second.cpu_ratio);
    }
    for (int n_chunks : {40, 160}) {
      std::string const prefix = n_chunks == 40 ? "threads/" : "threads160/";
      figure const one = get(prefix + "1");
      for (int t : {1, 2, 4, 8}) {
        figure const ft = get(prefix + std::to_string(t));
        if (std::isnan(ft.seconds)) continue;
        // Wall efficiency suffers when other processes hold the cores; the CPU
        // ratio (one thread's CPU time over the team's) shows the work added.
        // Memory per added thread is the growth over one thread's, shared out.
        // One thread has no added thread to share the growth out over.
        char per_thread[64] = "";
        if (t > 1)
          std::snprintf(per_thread, sizeof per_thread, ", %.1f MB per added thread",
                        (ft.growth_mb - one.growth_mb) / (t - 1));
        std::printf(
            "  %3d chunks on %d threads: %.3f s (CPU %.3f s), efficiency %.0f%% (CPU ratio "
            "%.0f%%), peak RSS %.1f MB (+%.1f%s), idle spin after the run %.0f ms CPU\n",
            n_chunks, t, ft.seconds, ft.cpu_seconds, 100.0 * one.seconds / (t * ft.seconds),
            100.0 * one.cpu_seconds / ft.cpu_seconds, ft.peak_mb, ft.growth_mb, per_thread,
            1000.0 * ft.spin_cpu_seconds);
      }
    }
  }
} summary;

void report(benchmark::State& state, std::string const& key, double seconds, double reads,
            double rss_before, double cpu_seconds = NAN) {
  double const peak = status_mb("VmHWM");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reads));
  state.counters["reads"] = reads;
  state.counters["peak_rss_MB"] = peak;
  state.counters["rss_growth_MB"] = peak - rss_before;
  double const n = static_cast<double>(state.iterations());
  summary.figures[key] = {seconds / n, cpu_seconds / n, reads, peak, peak - rss_before};
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::size_t const middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  double const upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + middle));
}

void run_driver(benchmark::State& state, std::string const& key, region_plan const& plan,
                fit_engine engine, unsigned int threads, bool blocks = false) {
  bench_data const& d = data();
  algorithm_configuration config = bench_config(engine);
  config.options.haplotype_blocks = blocks;
  double build_seconds = 0;
  arma::field<std::string> names(plan.starts.size());
  names.fill(plan.name);
  double reads = 0;
  std::vector<double> seconds, cpu, spin, faults;
  reset_peak_rss();
  double const rss_before = status_mb("VmRSS");
  for (auto _ : state) {
    auto const begin = std::chrono::steady_clock::now();
    double const cpu_begin = process_cpu_seconds();
    double const faults_begin = process_minor_faults();
    chunk_haplo_chain_optimizer driver(d.bam, d.ref, d.alt, names, arma::Col<int>(plan.starts),
                                       arma::Col<int>(plan.ends), threads, config);
    silent_progress progress;
    run_outcome const outcome = driver.run(progress, 1);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    cpu.push_back(process_cpu_seconds() - cpu_begin);
    faults.push_back(process_minor_faults() - faults_begin);
    // The team's threads wait for more work, spinning for a while before
    // they sleep; a pause keeps that wait out of the next run's figures and
    // measures it on its own.
    if (threads > 1) {
      double const pause_begin = process_cpu_seconds();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      spin.push_back(process_cpu_seconds() - pause_begin);
    }
    if (outcome.failure) {
      state.SkipWithError("the fit failed");
      return;
    }
    reads = 0;
    for (unsigned int i = 0; i < driver.number_of_chunks; ++i) reads += driver.haplotypes(i).n_elem;
    if (blocks) {
      // The serial part of the blocks step once more, on its own.
      auto const build_begin = std::chrono::steady_clock::now();
      haplotype_blocks const again =
          build_haplotype_blocks(driver.phasing_evidence, driver.chain_start, driver.chain_end,
                                 driver.ref_names, blocks_options{});
      build_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - build_begin).count();
      benchmark::DoNotOptimize(again.start.size());
    }
  }
  // The median run: a run slowed by other work on the machine, or the first
  // run of a new thread team (whose memory is not yet mapped), does not
  // decide the figure.
  double const n = static_cast<double>(state.iterations());
  report(state, key, median(seconds) * n, reads, rss_before, median(cpu) * n);
  summary.figures[key].spin_cpu_seconds = spin.empty() ? 0.0 : median(spin);
  state.counters["cpu_s"] = median(cpu);
  state.counters["page_faults"] = median(faults);
  state.counters["chunks"] = static_cast<double>(plan.starts.size());
  if (blocks) state.counters["blocks_build_ms"] = 1000 * build_seconds;
}

char const* engine_name(fit_engine e) { return e == fit_engine::fast ? "fast" : "plain"; }

// One chunk, whole fit through the driver.
void BM_chunk_fit(benchmark::State& state, fit_engine engine) {
  int const n = static_cast<int>(state.range(0));
  run_driver(state, std::string("chunk/") + engine_name(engine) + "/" + std::to_string(n),
             single_chunk(n), engine, 1);
}

// The genotype fit alone, on the chunk's reads grouped by their true
// haplotype and strand and cut every 250 positions, so that four to eight
// chains meet at a position and the window sweeps run.
void BM_genotype_fit(benchmark::State& state, fit_engine engine) {
  int const n = static_cast<int>(state.range(0));
  region_plan const plan = single_chunk(n);
  bench_data const& d = data();
  algorithm_configuration const config = bench_config(engine);
  bam_reader reader(d.bam, plan.name, plan.starts[0], plan.ends[0]);
  reader.fetch();
  alignment_data const chunk(config, reader.reads, config.reads_hard_limit);
  arma::Col<char> const ref =
      create_bases_vector(read_fasta(d.ref, plan.name, chunk.offset, chunk.chunk_length));
  arma::Col<char> const alt =
      create_bases_vector(read_fasta(d.alt, plan.name, chunk.offset, chunk.chunk_length));
  std::vector<true_read> const truth = d.sequence(plan.name).reads_in(plan.starts[0], plan.ends[0]);
  arma::Col<unsigned int> labels(chunk.n_reads);
  arma::Col<int> strands(chunk.n_reads);
  for (unsigned int k = 0; k < chunk.n_reads; ++k) {
    labels(k) = truth[k].haplotype * 2 + truth[k].strand + 4 * (truth[k].position / 250);
    strands(k) = truth[k].strand;
  }
  double seconds = 0;
  reset_peak_rss();
  double const rss_before = status_mb("VmRSS");
  for (auto _ : state) {
    auto const begin = std::chrono::steady_clock::now();
    std::mt19937_64 rng(1);
    chunk_genotypes const fit =
        fit_chunk_genotypes(engine, chunk, labels, strands, ref, alt, config, rng);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    benchmark::DoNotOptimize(fit.genotypes.n_elem);
  }
  report(state, std::string("genotype/") + engine_name(engine) + "/" + std::to_string(n), seconds,
         chunk.n_reads, rss_before);
}

void BM_region_30x(benchmark::State& state, fit_engine engine, int n_chunks) {
  run_driver(state,
             std::string("region30x/") + engine_name(engine) + "/" + std::to_string(n_chunks),
             equal_chunks("chr30x", 0, n_chunks, 1000), engine, 1);
}

void BM_region_120x(benchmark::State& state, fit_engine engine) {
  run_driver(state, std::string("region120x/") + engine_name(engine),
             planned_chunks("chr120x", 100), engine, 1);
}

// The same region with haplotype blocks: the difference to region120x is
// the whole blocks step (evidence on the workers and the serial build).
void BM_region_120x_blocks(benchmark::State& state) {
  run_driver(state, "region120x/fast/blocks", planned_chunks("chr120x", 100), fit_engine::fast, 1,
             true);
}

// The thread cases' chunks of 1 kb at 30x: 40 on the region the other cases
// use, more on a wider sequence of their own.
region_plan thread_case_chunks(int n_chunks) {
  return n_chunks <= 40 ? equal_chunks("chr30x", 0, n_chunks, 1000)
                        : equal_chunks("chr30x_wide", 0, n_chunks, 1000);
}

void BM_threads(benchmark::State& state) {
  unsigned int const threads = static_cast<unsigned int>(state.range(0));
  run_driver(state, "threads/" + std::to_string(threads), thread_case_chunks(40), fit_engine::fast,
             threads);
}

// The same 40 chunks fitted by several independent one-thread drivers at
// once, each on its own thread: they share nothing of the fit, so the CPU
// each needs beyond one driver alone is what the machine adds (shared caches,
// memory bandwidth, clock, other load), the ceiling of a team's CPU ratio.
void BM_threads_independent(benchmark::State& state) {
  int const copies = static_cast<int>(state.range(0));
  bench_data const& d = data();
  algorithm_configuration const config = bench_config(fit_engine::fast);
  region_plan const plan = thread_case_chunks(40);
  arma::field<std::string> names(plan.starts.size());
  names.fill(plan.name);
  std::vector<double> seconds, cpu;
  reset_peak_rss();
  double const rss_before = status_mb("VmRSS");
  for (auto _ : state) {
    std::vector<double> copy_cpu(static_cast<std::size_t>(copies), 0.0);
    std::vector<int> failed(static_cast<std::size_t>(copies), 0);
    auto const begin = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (int k = 0; k < copies; ++k) {
      team.emplace_back([&, k] {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        chunk_haplo_chain_optimizer driver(d.bam, d.ref, d.alt, names, arma::Col<int>(plan.starts),
                                           arma::Col<int>(plan.ends), 1, config);
        silent_progress progress;
        failed[static_cast<std::size_t>(k)] = driver.run(progress, 1).failure ? 1 : 0;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        copy_cpu[static_cast<std::size_t>(k)] =
            static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * (t1.tv_nsec - t0.tv_nsec);
      });
    }
    for (std::thread& t : team) t.join();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (std::count(failed.begin(), failed.end(), 1) > 0) {
      state.SkipWithError("the fit failed");
      return;
    }
    cpu.push_back(median(copy_cpu));
  }
  double const n = static_cast<double>(state.iterations());
  report(state, "independent/" + std::to_string(copies), median(seconds) * n, 0, rss_before,
         median(cpu) * n);
  state.counters["cpu_s_per_copy"] = median(cpu);
}

// One thread and a team fitted back to back, pair after pair: the speed of
// this machine drifts by a quarter from one minute to the next under other
// work, so each team run is judged against the one-thread run just before it
// and the median of the pairs' ratios is kept.
void BM_threads_paired(benchmark::State& state) {
  int const n_chunks = static_cast<int>(state.range(0));
  unsigned int const threads = static_cast<unsigned int>(state.range(1));
  bench_data const& d = data();
  algorithm_configuration const config = bench_config(fit_engine::fast);
  region_plan const plan = thread_case_chunks(n_chunks);
  arma::field<std::string> names(plan.starts.size());
  names.fill(plan.name);
  auto fit = [&](unsigned int team, double& wall, double& cpu) {
    auto const begin = std::chrono::steady_clock::now();
    double const cpu_begin = process_cpu_seconds();
    chunk_haplo_chain_optimizer driver(d.bam, d.ref, d.alt, names, arma::Col<int>(plan.starts),
                                       arma::Col<int>(plan.ends), team, config);
    silent_progress progress;
    bool const failed = static_cast<bool>(driver.run(progress, 1).failure);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cpu = process_cpu_seconds() - cpu_begin;
    // Lets the team's waiting threads go to sleep before the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return !failed;
  };
  std::vector<double> efficiency, cpu_ratio;
  for (auto _ : state) {
    double wall1 = 0, cpu1 = 0, wall_t = 0, cpu_t = 0;
    if (!fit(1, wall1, cpu1) || !fit(threads, wall_t, cpu_t)) {
      state.SkipWithError("the fit failed");
      return;
    }
    efficiency.push_back(wall1 / (threads * wall_t));
    cpu_ratio.push_back(cpu1 / cpu_t);
  }
  state.counters["efficiency"] = median(efficiency);
  state.counters["cpu_ratio"] = median(cpu_ratio);
  paired[std::to_string(n_chunks) + "/" + std::to_string(threads)] = {median(efficiency),
                                                                      median(cpu_ratio)};
}

// 160 chunks of 1 kb: 20 per thread at 8 threads, so that the last chunks
// to finish leave the team idle for a smaller share of the run.
void BM_threads_160(benchmark::State& state) {
  unsigned int const threads = static_cast<unsigned int>(state.range(0));
  run_driver(state, "threads160/" + std::to_string(threads), thread_case_chunks(160),
             fit_engine::fast, threads);
}

// Teams of 1, 2, 4 and 8 threads, five timed runs each.
void team_sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 4, 8}) b->Arg(threads);
  b->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

// Plain only where a case takes well under a minute.
BENCHMARK_CAPTURE(BM_genotype_fit, fast, fit_engine::fast)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_genotype_fit, plain, fit_engine::plain)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_chunk_fit, fast, fit_engine::fast)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_chunk_fit, plain, fit_engine::plain)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// The 30x region of 20 kb in 20 chunks of 1 kb (about 330 reads each);
// plain on its first chunk only (about half a minute).
BENCHMARK_CAPTURE(BM_region_30x, fast, fit_engine::fast, 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_region_30x, plain_first_chunk, fit_engine::plain, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_region_120x, fast, fit_engine::fast)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_region_120x_blocks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// 40 chunks of 1 kb at 30x; the median of five runs per team size, since a
// single run of half a second varies by a tenth from one run to the next.
BENCHMARK(BM_threads)->Apply(team_sizes);
BENCHMARK(BM_threads_independent)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_threads_paired)
    ->Args({40, 8})
    ->Args({160, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_threads_160)->Apply(team_sizes);

}  // namespace
