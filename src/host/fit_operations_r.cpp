// R operations behind r_Tova_haplo_fit_filename and
// r_Tova_haplo_fit_filename_chunks: convert the arguments, run the chunk
// driver with RcppProgress as its monitor, and return the ten-element result.
#include <R_ext/Random.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/chain_base_counts.h"
#include "driver/chunk_haplo_chain_optimizer.h"
#include "driver/progress_file.h"
#include "host/error_barrier.h"
#include "host/operations.h"
#include "host/r_bridge.h"
#include "host/r_progress.h"
#include "host/read_settings.h"

namespace {

// 64 bits from two draws of R's generator, so set.seed() fixes a fit. An R
// error on the way (an invalid .Random.seed) unwinds the caller's objects.
std::uint64_t draw_base_seed() {
  double high = 0.0;
  double low = 0.0;
  auto draw = [&high, &low] {
    GetRNGstate();
    high = unif_rand();
    low = unif_rand();
    PutRNGstate();
    return R_NilValue;
  };
  call_r_protected(draw);
  auto to_bits = [](double u) {
    return static_cast<std::uint64_t>(u * 4294967296.0) & 0xffffffffu;
  };
  return (to_bits(high) << 32) | to_bits(low);
}

// Per chunk a list of the chains' base-count matrices, columns named C, G, A, T.
r_object base_counts_list(arma::field<arma::field<arma::Mat<int>>> const& counts) {
  auto fill_names = [] {
    SEXP value = Rf_allocVector(STRSXP, 4);
    for (int k = 0; k < 4; ++k) SET_STRING_ELT(value, k, Rf_mkChar(base_count_columns[k]));
    return value;
  };
  r_list chunks;
  for (arma::uword i = 0; i < counts.n_elem; ++i) {
    r_list chains;
    for (arma::uword k = 0; k < counts(i).n_elem; ++k) chains.attach(r_object(counts(i)(k)), "");
    chunks.attach(r_object(chains), "");
  }
  r_object out(chunks);
  SEXP const list = out.get_sexp();
  auto name_columns = [list, &fill_names] {
    SEXP const columns = PROTECT(fill_names());
    SEXP const dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, columns);
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
      SEXP const chains = VECTOR_ELT(list, i);
      Rf_setAttrib(chains, R_NamesSymbol, R_NilValue);
      for (R_xlen_t k = 0; k < Rf_xlength(chains); ++k)
        Rf_setAttrib(VECTOR_ELT(chains, k), R_DimNamesSymbol, dimnames);
    }
    Rf_setAttrib(list, R_NamesSymbol, R_NilValue);
    UNPROTECT(2);
    return R_NilValue;
  };
  call_r_protected(name_columns);
  return out;
}

// Per chunk, one integer per chain; a zero becomes NA.
r_object per_chain(std::vector<std::vector<int>> const& values) {
  arma::field<arma::Col<int>> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    arma::Col<int> v(values[i]);
    v.replace(0, NA_INTEGER);
    out(i) = std::move(v);
  }
  return r_object(out);
}

// "block", "haplotype" and "blocks"; the alleles are integer placeholders of
// the right lengths until fill_block_alleles() sets their strings.
void attach_blocks(r_list& list, haplotype_blocks const& blocks) {
  list.attach(per_chain(blocks.block), "block");
  list.attach(per_chain(blocks.haplotype), "haplotype");
  std::size_t const n = blocks.start.size();
  arma::Col<int> id(n);
  arma::field<arma::Col<int>> sites(n);
  for (std::size_t b = 0; b < n; ++b) {
    id(b) = static_cast<int>(b + 1);
    sites(b) = arma::Col<int>(blocks.sites[b]);
  }
  r_list table;
  table.attach(r_object(id), "block");
  table.attach(r_object(arma::Col<int>(blocks.start)), "start");
  table.attach(r_object(arma::Col<int>(blocks.end)), "end");
  table.attach(r_object(sites), "sites");
  table.attach(r_object(sites), "alleles");
  list.attach(r_object(table), "blocks");
}

void fill_block_alleles(r_object const& result, haplotype_blocks const& blocks) {
  SEXP const list = result.get_sexp();
  auto fill = [list, &blocks] {
    SEXP const names = Rf_getAttrib(list, R_NamesSymbol);
    R_xlen_t at = Rf_xlength(list) - 1;
    while (at > 0 && std::string(CHAR(STRING_ELT(names, at))) != "blocks") --at;
    SEXP const table = VECTOR_ELT(list, at);
    SEXP const alleles = Rf_protect(Rf_allocVector(VECSXP, Rf_xlength(VECTOR_ELT(table, 0))));
    for (std::size_t b = 0; b < blocks.alleles.size(); ++b) {
      std::vector<std::string> const& text = blocks.alleles[b];
      SEXP const strings = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(text.size()));
      SET_VECTOR_ELT(alleles, static_cast<R_xlen_t>(b), strings);
      for (std::size_t k = 0; k < text.size(); ++k)
        SET_STRING_ELT(strings, static_cast<R_xlen_t>(k), Rf_mkChar(text[k].c_str()));
    }
    SET_VECTOR_ELT(table, 4, alleles);
    Rf_unprotect(1);
    return R_NilValue;
  };
  call_r_protected(fill);
}

r_object build_result_list(chunk_haplo_chain_optimizer const& optimizer) {
  r_list list;
  list.attach(r_object(optimizer.offset), "offset");
  list.attach(r_object(optimizer.number_of_chunks), "number_of_chunks");
  list.attach(r_object(optimizer.chunks_start), "chunks_start");
  list.attach(r_object(optimizer.chunks_end), "chunks_end");
  list.attach(r_object(optimizer.read_id), "read_id");
  list.attach(r_object(optimizer.haplotypes), "haplotypes");
  list.attach(r_object(optimizer.strands), "strands");
  list.attach(r_object(optimizer.genotypes), "genotypes");
  list.attach(r_object(optimizer.chain_start), "chain_start");
  list.attach(r_object(optimizer.chain_end), "chain_end");
  // With the read layout on, an eleventh element: per chunk (rows) the
  // records fetched, dropped by flag, by mapping quality, without bases, the
  // mate pairs joined and kept apart, and the reads used.
  if (optimizer.config.options.reads.cigar) {
    arma::Mat<int> counts(optimizer.number_of_chunks, 7);
    for (unsigned int i = 0; i < optimizer.number_of_chunks; ++i) {
      read_counts const& c = optimizer.layout_counts[i];
      unsigned int const row[7] = {c.records,      c.flag,        c.mapq, c.no_bases,
                                   c.mates_merged, c.mates_apart, c.reads};
      for (arma::uword k = 0; k < 7; ++k) counts(i, k) = static_cast<int>(row[k]);
    }
    list.attach(r_object(counts), "read_counts");
  }
  if (optimizer.config.options.base_counts)
    list.attach(base_counts_list(optimizer.base_counts), "base_counts");
  // With the option haplotype_blocks: the chains' blocks and haplotypes and
  // the table of blocks, always the last three elements.
  if (optimizer.config.options.haplotype_blocks) attach_blocks(list, optimizer.blocks);
  // With methylation_linking too: per chunk, per chain, 1 when its haplotype
  // comes from alleles, 2 from methylation, NA without one.
  if (optimizer.config.options.haplotype_blocks && optimizer.config.options.methylation_linking)
    list.attach(per_chain(optimizer.blocks.source), "haplotype_source");
  r_object result(list);
  if (optimizer.config.options.haplotype_blocks) fill_block_alleles(result, optimizer.blocks);
  return result;
}

// An R value kept alive by R_PreserveObject while this holder lives.
class preserved_value {
 public:
  explicit preserved_value(SEXP value) : value(value) {
    auto preserve = [value] {
      R_PreserveObject(value);
      return R_NilValue;
    };
    call_r_protected(preserve);
  }
  ~preserved_value() {
    if (value != nullptr) R_ReleaseObject(value);
  }
  preserved_value(preserved_value&& other) noexcept : value(other.value) { other.value = nullptr; }
  preserved_value(preserved_value const&) = delete;
  preserved_value& operator=(preserved_value const&) = delete;
  preserved_value& operator=(preserved_value&&) = delete;
  SEXP get() const { return value; }

 private:
  SEXP value;
};

// What a fit leaves for R once the optimiser is gone: the result list
// (protected, absent after a failure), the warnings, the first failure and,
// after an interrupt, what became of each chunk and the condition R
// signalled (an interrupt, or an R error raised while polling for one).
struct fit_report {
  std::optional<r_object> result;
  std::vector<std::string> warnings;
  std::exception_ptr failure;
  bool interrupted = false;
  std::vector<int> chunk_status;
  std::optional<preserved_value> condition;
};

// The file to which a fit reports its chunks done: the R option
// "Tova.progress_file" when it holds one path, which a genome run sets around
// the fit of a tile; otherwise "" (no file).
std::string progress_file_path() {
  std::string path;
  auto read = [&path] {
    SEXP const value = Rf_GetOption1(Rf_install("Tova.progress_file"));
    if (TYPEOF(value) == STRSXP && Rf_xlength(value) == 1 && STRING_ELT(value, 0) != NA_STRING)
      path = CHAR(STRING_ELT(value, 0));
    return R_NilValue;
  };
  call_r_protected(read);
  return path;
}

// Runs the fit with RcppProgress as its monitor (and a progress file beside
// it when asked). The monitor is destroyed before anything is raised, so the
// next fit can create its own.
fit_report run_fit(chunk_haplo_chain_optimizer& optimizer) {
  std::uint64_t const base_seed = draw_base_seed();
  std::string const report_path = progress_file_path();
  run_outcome outcome;
  fit_report report;
  {
    r_progress progress(optimizer.number_of_chunks, optimizer.config.verbose);
    if (report_path.empty()) {
      outcome = optimizer.run(progress, base_seed);
    } else {
      progress_file_monitor reporting(progress, report_path, optimizer.number_of_chunks);
      outcome = optimizer.run(reporting, base_seed);
      reporting.flush();
    }
    if (outcome.interrupted) report.condition.emplace(progress.condition());
  }
  if (!outcome.failure) report.result.emplace(build_result_list(optimizer));
  report.warnings = std::move(outcome.warnings);
  report.failure = outcome.failure;
  report.interrupted = outcome.interrupted;
  report.chunk_status = std::move(outcome.chunk_status);
  return report;
}

// Marks an interrupted fit's result list with the attribute "interrupted":
// a list of "chunk_status" (per chunk 0 not started, 1 fitted, 2 running at
// the interrupt) and "condition" (the condition R signalled, or NULL). The
// ten elements of the list stay as they are.
void mark_interrupted(fit_report& report) {
  r_list marker;
  marker.attach(r_object(arma::Col<int>(report.chunk_status)), "chunk_status");
  marker.attach(r_object(report.condition->get()), "condition");
  r_object const value(marker);
  SEXP const result = report.result->get_sexp();
  auto set = [result, &value] {
    Rf_setAttrib(result, Rf_install("interrupted"), value.get_sexp());
    return R_NilValue;
  };
  call_r_protected(set);
}

// Raises the warnings in the order the chunks added them, then the first
// failure for the entry point's barrier; otherwise releases the result list
// and returns it. A warning turned into an error (options(warn = 2)) comes
// back as an exception, so the report is destroyed before R's jump resumes.
SEXP deliver(fit_report& report) {
  auto raise_warnings = [&report] {
    for (std::string const& text : report.warnings) Rf_warning("%s", text.c_str());
    return R_NilValue;
  };
  call_r_protected(raise_warnings);
  if (report.failure) std::rethrow_exception(report.failure);
  if (report.interrupted) mark_interrupted(report);
  SEXP const sexp = report.result->get_sexp();
  report.result.reset();
  return sexp;
}

}  // namespace

SEXP Tova_haplo_fit_filename(SEXP bam_file, SEXP ref_file, SEXP alt_file, SEXP ref_name, SEXP start,
                             SEXP end, SEXP num_threads, SEXP chunk_size, SEXP settings) {
  fit_report report = [&] {
    std::string const bam = get_value<std::string>(bam_file);
    std::string const ref = get_value<std::string>(ref_file);
    std::string const alt = get_value<std::string>(alt_file);
    std::string const name = get_value<std::string>(ref_name);
    int const region_start = get_value<int>(start);
    int const region_end = get_value<int>(end);
    unsigned int const threads = get_value<unsigned int>(num_threads);
    int const size = static_cast<int>(get_value<unsigned int>(chunk_size));
    algorithm_configuration const config = read_settings(settings);

    chunk_haplo_chain_optimizer optimizer = create_base_chunk_optimizer(
        bam, ref, alt, name, region_start, region_end, threads, size, config);
    return run_fit(optimizer);
  }();
  return deliver(report);
}

SEXP Tova_haplo_fit_filename_chunks(SEXP bam_file, SEXP ref_file, SEXP alt_file, SEXP ref_names,
                                    SEXP starts, SEXP ends, SEXP num_threads, SEXP settings) {
  fit_report report = [&] {
    std::string const bam = get_value<std::string>(bam_file);
    std::string const ref = get_value<std::string>(ref_file);
    std::string const alt = get_value<std::string>(alt_file);
    arma::field<std::string> const names = get_field<std::string>(ref_names);
    arma::Col<int> const chunk_starts = get_value<arma::Col<int>>(starts);
    arma::Col<int> const chunk_ends = get_value<arma::Col<int>>(ends);
    unsigned int const threads = get_value<unsigned int>(num_threads);
    algorithm_configuration const config = read_settings(settings);

    chunk_haplo_chain_optimizer optimizer(bam, ref, alt, names, chunk_starts, chunk_ends, threads,
                                          config);
    return run_fit(optimizer);
  }();
  return deliver(report);
}
