// R operations for reads laid out as a fit sees them: the reads of a region
// (r_Tova_fetch_laid_out_reads) and the chunk plan that counts them
// (r_Tova_plan_laid_out_chunks). Both take the fit's settings list.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "driver/chunk_planning.h"
#include "host/operations.h"
#include "host/r_bridge.h"
#include "host/read_settings.h"
#include "sequence/read_layout.h"

namespace {

// records, flag, mapq, no_bases, mates_merged, mates_apart, reads.
r_object counts_value(read_counts const& c) {
  // The vector carries no names, so the order alone tells the counts apart; it matches the columns
  // of the read_counts matrix in build_result_list. The casts are required because braces refuse a
  // narrowing from unsigned to int.
  std::vector<int> const values{static_cast<int>(c.records),      static_cast<int>(c.flag),
                                static_cast<int>(c.mapq),         static_cast<int>(c.no_bases),
                                static_cast<int>(c.mates_merged), static_cast<int>(c.mates_apart),
                                static_cast<int>(c.reads)};
  return r_object(values);
}

}  // namespace

// Turns the reads into four parallel results, so element i of reads, quality, positions and
// lengths describes the same read, and adds the counts of the whole fetch.
SEXP Tova_fetch_laid_out_reads(SEXP file, SEXP region, SEXP start, SEXP end, SEXP settings) {
  std::string const filename = get_value<std::string>(file);
  std::string const region_text = get_value<std::string>(region);
  int const first = get_value<int>(start);
  int const last = get_value<int>(end);
  layout_options const layout = fit_layout(settings);

  read_counts counts;
  // The call also fills counts through its last argument, so counts_value must come after it.
  std::vector<aligned_read> laid_out =
      fetch_laid_out_reads(filename, region_text, first, last, layout, counts);
  arma::uword const n = laid_out.size();
  arma::field<arma::Col<char>> reads(n);
  arma::field<arma::Col<double>> quality(n);
  arma::Col<int> positions(n);
  arma::Col<unsigned int> lengths(n);
  for (arma::uword i = 0; i < n; ++i) {
    // Bases and qualities are moved rather than copied, which leaves laid_out[i] without usable
    // vectors; position and length are still read from it below.
    reads(i) = std::move(laid_out[i].bases);
    quality(i) = std::move(laid_out[i].epsilon);
    positions(i) = laid_out[i].position;
    lengths(i) = laid_out[i].length;
  }
  // Nothing reads the moved-from elements again, so they are destroyed before the R values are
  // built.
  laid_out.clear();

  r_list list;
  list.attach(r_object(reads), "reads");
  list.attach(r_object(quality), "quality");
  list.attach(r_object(positions), "positions");
  list.attach(r_object(lengths), "lengths");
  list.attach(counts_value(counts), "read_counts");
  return r_value_of(list);
}

// Uses the same settings conversion, fit_layout, as the fetch above, so a plan and a fetch given
// equal settings work with equal layout options.
SEXP Tova_plan_laid_out_chunks(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP size,
                               SEXP settings) {
  std::string const bam_file = get_value<std::string>(file);
  std::string const name = get_value<std::string>(refname);
  int const region_start = get_value<int>(start);
  int const region_end = get_value<int>(end);
  unsigned int const reads_per_chunk = get_value<unsigned int>(size);
  layout_options const layout = fit_layout(settings);

  read_counts counts;
  // Two results come from one call: the positions by return value and the read counts through the
  // last argument.
  std::vector<int> const positions = plan_laid_out_chunks(bam_file, name, region_start, region_end,
                                                          reads_per_chunk, layout, counts);
  r_list list;
  list.attach(r_object(positions), "positions");
  list.attach(counts_value(counts), "read_counts");
  return r_value_of(list);
}
