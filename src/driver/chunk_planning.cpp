// Chunk planning: walks the reads in index order and places a boundary after
// the read that completes a chunk of `size` unfinished reads.
#include "driver/chunk_planning.h"

#include <algorithm>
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

// Counts of values inserted so far at or below a rank (a Fenwick tree over
// the ranks of the distinct last positions).
class rank_counter {
 public:
  explicit rank_counter(std::size_t n_ranks) : tree(n_ranks + 1, 0) {}
  void insert(std::size_t rank) {
    for (std::size_t k = rank + 1; k < tree.size(); k += k & (~k + 1)) ++tree[k];
  }
  // Number of inserted values whose rank is below `rank`.
  unsigned int below(std::size_t rank) const {
    unsigned int n = 0;
    for (std::size_t k = rank; k > 0; k -= k & (~k + 1)) n += tree[k];
    return n;
  }

 private:
  std::vector<unsigned int> tree;
};

}  // namespace

std::vector<int> compute_chunk_positions(std::vector<read_info> const& reads, int start, int end,
                                         unsigned int size) {
  arma::Col<int> const last = read_last_positions(reads);
  std::vector<int> positions(1, 0);  // the first element becomes `start`
  // prev is the number of reads before read i (not i itself) that end before
  // the latest boundary; a read that reaches past a boundary belongs to the
  // next chunk as well. The reads before i are kept in a rank counter, so
  // each recount is a logarithmic query instead of a scan.
  std::vector<int> distinct(last.begin(), last.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  rank_counter earlier(distinct.size());
  unsigned int prev = 0;
  for (arma::uword i = 0; i < last.n_elem; ++i) {
    if (static_cast<unsigned int>(i) + 1u - prev >= size) {
      // For i = 0 the range of earlier reads is empty, which Armadillo's
      // bounds check rejects: a size of 0 or 1 fails at the first read.
      if (i == 0) last.subvec(0, i - 1);
      int const boundary = static_cast<int32_t>(static_cast<uint32_t>(last(i)) + 1u);
      positions.push_back(boundary);
      // Reads ending before the boundary: last(k) <= last(i), unless the
      // boundary wrapped around (last(i) is the largest int), when none do.
      if (boundary > last(i)) {
        std::size_t const rank =
            std::upper_bound(distinct.begin(), distinct.end(), last(i)) - distinct.begin();
        prev = earlier.below(rank);
      } else {
        prev = 0;
      }
    }
    earlier.insert(std::lower_bound(distinct.begin(), distinct.end(), last(i)) - distinct.begin());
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
  bam_reader reader(bam_file, refname, start, end);
  reader.fetch_reads_info();
  return compute_chunk_positions(reader.reads_info, start, end, size);
}

read_bounds bounds_of(std::vector<read_extent> const& reads) {
  read_bounds b;
  b.firsts.resize(reads.size());
  b.lasts.resize(reads.size());
  for (std::size_t k = 0; k < reads.size(); ++k) {
    b.firsts[k] = reads[k].first;
    b.lasts[k] = reads[k].last;
  }
  std::sort(b.lasts.begin(), b.lasts.end());
  return b;
}

std::vector<int> plan_laid_out_chunks(std::vector<read_extent> const& reads, int start, int end,
                                      unsigned int size) {
  read_bounds const bounds = bounds_of(reads);
  std::vector<int32_t> const& firsts = bounds.firsts;
  std::vector<int32_t> const& lasts = bounds.lasts;
  std::size_t const n = reads.size();
  std::size_t const at_least_new = std::max<std::size_t>(1, (std::size_t{size} + 1) / 2);
  std::vector<int> positions(1, start);
  int32_t chunk_start = start;
  while (true) {
    // Reads of the chunk before that reach into this one: started before it
    // and not ended before it.
    std::size_t const started =
        std::lower_bound(firsts.begin(), firsts.end(), chunk_start) - firsts.begin();
    std::size_t const ended =
        std::lower_bound(lasts.begin(), lasts.end(), chunk_start) - lasts.begin();
    std::size_t const carried = started - ended;
    std::size_t const fresh = std::max(at_least_new, size > carried ? size - carried : 0);
    if (fresh >= n - started) break;  // the rest fits in this chunk
    // The first read that no longer fits starts the next chunk; reads that
    // start at the same position go with it.
    int32_t boundary = firsts[started + fresh];
    if (boundary <= chunk_start) {
      std::size_t const later =
          std::upper_bound(firsts.begin(), firsts.end(), chunk_start) - firsts.begin();
      if (later >= n) break;
      boundary = firsts[later];
    }
    if (boundary >= end) break;
    positions.push_back(boundary);
    chunk_start = boundary;
  }
  positions.push_back(end);
  return positions;
}

std::vector<int> plan_laid_out_chunks(std::string const& bam_file, std::string const& refname,
                                      int start, int end, unsigned int size,
                                      layout_options const& layout, read_counts& counts) {
  std::vector<read_extent> const reads =
      fetch_laid_out_extents(bam_file, refname, start, end, layout, counts);
  return plan_laid_out_chunks(reads, start, end, size);
}
