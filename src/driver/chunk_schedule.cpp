#include "driver/chunk_schedule.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

#include "sequence/bam_reader.h"

namespace {

// Chunks of one sequence closer than this share one query.
constexpr long long kMergeGap = 1000000;

// The reads of `reads` (in position order) that overlap [start, end), as
// their stored length places them.
long long overlapping(std::vector<read_info> const& reads, long long longest, int start, int end) {
  if (end <= start) return 0;
  auto const by_position = [](read_info const& r, long long p) { return r.position < p; };
  auto first = std::lower_bound(reads.begin(), reads.end(), start - longest, by_position);
  auto const last = std::lower_bound(first, reads.end(), static_cast<long long>(end), by_position);
  long long n = 0;
  for (; first != last; ++first) {
    if (static_cast<long long>(first->position) + std::max<long long>(first->length, 1) > start)
      ++n;
  }
  return n;
}

}  // namespace

std::vector<long long> chunk_read_counts(std::string const& bam_file,
                                         arma::field<std::string> const& names,
                                         arma::Col<int> const& starts, arma::Col<int> const& ends,
                                         unsigned int read_limit) {
  std::vector<long long> counts(starts.n_elem, -1);
  // The chunks of each sequence in order of start.
  std::map<std::string, std::vector<unsigned int>> by_name;
  for (arma::uword i = 0; i < starts.n_elem; ++i) {
    if (i < ends.n_elem && i < names.n_elem) by_name[names(i)].push_back(i);
  }
  for (auto& entry : by_name) {
    std::vector<unsigned int>& chunks = entry.second;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [&](unsigned int a, unsigned int b) { return starts(a) < starts(b); });
    std::size_t k = 0;
    while (k < chunks.size()) {
      // One query for a run of nearby chunks: [smallest start, largest end).
      std::size_t next = k + 1;
      long long const from = starts(chunks[k]);
      long long to = ends(chunks[k]);
      while (next < chunks.size() && starts(chunks[next]) - to < kMergeGap) {
        to = std::max<long long>(to, ends(chunks[next]));
        ++next;
      }
      try {
        bamReader reader(bam_file, entry.first, static_cast<int32_t>(from),
                         static_cast<int32_t>(std::max(from, to)));
        reader.fetch_reads_info();
        long long longest = 0;
        for (read_info const& r : reader.reads_info) {
          longest = std::max<long long>(longest, r.length);
        }
        for (std::size_t c = k; c < next; ++c) {
          unsigned int const i = chunks[c];
          counts[i] = std::min<long long>(
              overlapping(reader.reads_info, longest, starts(i), ends(i)), read_limit);
        }
      } catch (std::bad_alloc const&) {
        throw;
      } catch (...) {
        // Left at -1: the chunk's own fetch reports the failure.
      }
      k = next;
    }
  }
  return counts;
}

std::vector<unsigned int> chunk_start_order(std::vector<long long> const& counts) {
  std::vector<unsigned int> order(counts.size());
  std::iota(order.begin(), order.end(), 0u);
  auto key = [&](unsigned int i) {
    return counts[i] < 0 ? std::numeric_limits<long long>::max() : counts[i];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned int a, unsigned int b) { return key(a) > key(b); });
  return order;
}
