// R operations behind r_Tova_compute_chunk_positions (chunks of about a
// number of reads) and r_Tova_plan_cost_chunks (chunks of the least modelled
// fit cost).
#include <string>
#include <vector>

#include "driver/chunk_planning.h"
#include "host/operations.h"
#include "host/r_bridge.h"
#include "host/read_settings.h"
#include "sequence/bam_reader.h"
#include "sequence/read_layout.h"

SEXP Tova_compute_chunk_positions(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP size) {
  std::string const bam_file = get_value<std::string>(file);
  std::string const name = get_value<std::string>(refname);
  int const region_start = get_value<int>(start);
  int const region_end = get_value<int>(end);
  unsigned int const reads_per_chunk = get_value<unsigned int>(size);

  std::vector<int> const positions =
      compute_chunk_positions(bam_file, name, region_start, region_end, reads_per_chunk);
  return r_value_of(positions);
}

SEXP Tova_plan_cost_chunks(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP max_reads,
                           SEXP settings) {
  std::string const bam_file = get_value<std::string>(file);
  std::string const name = get_value<std::string>(refname);
  int const region_start = get_value<int>(start);
  int const region_end = get_value<int>(end);
  // max_reads is the read bound, or the read bound, the new reads a chunk
  // may take per read crossing its start and the most reads it then fetches.
  arma::Col<double> const bounds = get_value<arma::Col<double>>(max_reads);
  chunk_cost_model model;
  model.max_reads = bounds.n_elem > 0 ? static_cast<unsigned int>(bounds(0)) : 0u;
  if (bounds.n_elem >= 3) {
    model.fresh_per_crossing = bounds(1);
    model.most_reads = static_cast<unsigned int>(bounds(2));
  }
  layout_options const layout = fit_layout(settings);

  // With the raw layout a read is a record from its position over its length.
  std::vector<read_extent> extents;
  if (layout.cigar) {
    read_counts counts;
    extents = fetch_laid_out_extents(bam_file, name, region_start, region_end, layout, counts);
  } else {
    bam_reader reader(bam_file, name, region_start, region_end);
    reader.fetch_reads_info();
    for (read_info const& r : reader.reads_info) {
      extents.push_back({r.position, static_cast<int32_t>(r.position + r.length) - 1});
    }
  }
  return r_value_of(plan_cost_chunks(extents, region_start, region_end, model));
}
