// R operation behind r_Tova_compute_chunk_positions.
#include <string>
#include <vector>

#include "driver/chunk_planning.h"
#include "host/operations.h"
#include "host/r_bridge.h"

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
