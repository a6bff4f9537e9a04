// Chunk planning: walks the reads in index order and places a boundary after
// the read that completes a chunk of `size` unfinished reads.
#include "driver/chunk_planning.h"

#include <cstdint>

#include "tova_armadillo.h"

namespace {

// Last position of every read, position + length - 1 in 32-bit arithmetic.
arma::Col<int> read_last_positions(std::vector<read_info> const& reads) {
  arma::Col<int> last(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    uint32_t wrapped = static_cast<uint32_t>(reads[i].position) + reads[i].length - 1u;
    last(i) = static_cast<int32_t>(wrapped);
  }
  return last;
}

}  // namespace

std::vector<int> compute_chunk_positions(std::vector<read_info> const& reads, int start, int end,
                                         unsigned int size) {
  arma::Col<int> const last = read_last_positions(reads);
  std::vector<int> positions(1, 0);  // the first element becomes `start`
  unsigned int prev = 0;             // reads taken as finished before the current chunk
  for (arma::uword i = 0; i < last.n_elem; ++i) {
    if (static_cast<unsigned int>(i) + 1u - prev < size) continue;
    int const boundary = last(i) + 1;
    positions.push_back(boundary);
    // Recount the earlier reads that end before the boundary; a read that
    // reaches past it belongs to the next chunk as well. For i = 0 the range
    // of earlier reads is empty and Armadillo's bounds check rejects it, so a
    // size of 0 or 1 fails at the first read.
    arma::Col<int> const earlier = last.subvec(0, i - 1);
    prev = static_cast<unsigned int>(arma::accu(earlier < boundary));
  }
  positions.front() = start;
  if (positions.size() == 1) {
    positions.push_back(end);
  } else {
    positions.back() = end;
  }
  return positions;
}

std::vector<int> compute_chunk_positions(std::string const& bam_file, std::string const& refname,
                                         int start, int end, unsigned int size) {
  bamReader reader(bam_file, refname, start, end);
  reader.fetch_reads_info();
  return compute_chunk_positions(reader.reads_info, start, end, size);
}
