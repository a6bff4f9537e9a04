#include "driver/chunk_schedule.h"

#include <algorithm>
#include <exception>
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

// Chunks first to last (exclusive) of one sequence's chunk list, in order of
// start, counted by one query.
struct query_run {
  std::string const* name;
  std::vector<unsigned int> const* chunks;
  std::size_t first;
  std::size_t last;
};

// Cuts the runs into pieces of consecutive chunks, about as many pieces as
// threads, so that one long run does not leave the other threads idle. A
// piece's query returns the reads aligned over any of its chunks, so its
// counts are the whole run's except for a read whose stored length reaches
// past its aligned end; the counts only order the chunks.
std::vector<query_run> split_runs(std::vector<query_run> const& runs, int threads) {
  std::size_t total = 0;
  for (query_run const& run : runs) total += run.last - run.first;
  if (threads <= 1 || total == 0) return runs;
  std::vector<query_run> pieces;
  for (query_run const& run : runs) {
    std::size_t const size = run.last - run.first;
    std::size_t const n_pieces =
        std::max<std::size_t>(1, (size * static_cast<std::size_t>(threads) + total - 1) / total);
    for (std::size_t p = 0; p < n_pieces; ++p) {
      std::size_t const from = run.first + size * p / n_pieces;
      std::size_t const to = run.first + size * (p + 1) / n_pieces;
      if (to > from) pieces.push_back(query_run{run.name, run.chunks, from, to});
    }
  }
  return pieces;
}

// Counts the chunks of one run into counts; leaves them at -1 when the
// query fails, so that the chunk's own fetch reports the failure. Throws only
// std::bad_alloc.
void count_run(std::string const& bam_file, query_run const& run, arma::Col<int> const& starts,
               arma::Col<int> const& ends, unsigned int read_limit,
               std::vector<long long>& counts) {
  std::vector<unsigned int> const& chunks = *run.chunks;
  long long const from = starts(chunks[run.first]);
  long long to = ends(chunks[run.first]);
  for (std::size_t c = run.first; c < run.last; ++c) {
    to = std::max<long long>(to, ends(chunks[c]));
  }
  try {
    bam_reader reader(bam_file, *run.name, static_cast<int32_t>(from),
                      static_cast<int32_t>(std::max(from, to)));
    reader.fetch_reads_info();
    long long longest = 0;
    for (read_info const& r : reader.reads_info) {
      longest = std::max<long long>(longest, r.length);
    }
    for (std::size_t c = run.first; c < run.last; ++c) {
      unsigned int const i = chunks[c];
      counts[i] = std::min<long long>(overlapping(reader.reads_info, longest, starts(i), ends(i)),
                                      read_limit);
    }
  } catch (std::bad_alloc const&) {
    throw;
  } catch (...) {
  }
}

}  // namespace

std::vector<long long> chunk_read_counts(std::string const& bam_file,
                                         arma::field<std::string> const& names,
                                         arma::Col<int> const& starts, arma::Col<int> const& ends,
                                         unsigned int read_limit, int threads) {
  std::vector<long long> counts(starts.n_elem, -1);
  // The chunks of each sequence in order of start.
  std::map<std::string, std::vector<unsigned int>> by_name;
  for (arma::uword i = 0; i < starts.n_elem; ++i) {
    if (i < ends.n_elem && i < names.n_elem) by_name[names(i)].push_back(i);
  }
  // Runs of nearby chunks of one sequence, each counted by one query of
  // [smallest start, largest end).
  std::vector<query_run> runs;
  for (auto& entry : by_name) {
    std::vector<unsigned int>& chunks = entry.second;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [&](unsigned int a, unsigned int b) { return starts(a) < starts(b); });
    std::size_t k = 0;
    while (k < chunks.size()) {
      std::size_t next = k + 1;
      long long to = ends(chunks[k]);
      while (next < chunks.size() && starts(chunks[next]) - to < kMergeGap) {
        to = std::max<long long>(to, ends(chunks[next]));
        ++next;
      }
      runs.push_back(query_run{&entry.first, &chunks, k, next});
      k = next;
    }
  }
  runs = split_runs(runs, threads);

  // Every run has its own reader and writes only its own chunks' counts.
  std::exception_ptr out_of_memory;
  long long const n_runs = static_cast<long long>(runs.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(threads, 1))
  for (long long r = 0; r < n_runs; ++r) {
    try {
      count_run(bam_file, runs[static_cast<std::size_t>(r)], starts, ends, read_limit, counts);
    } catch (std::bad_alloc const&) {
#pragma omp critical(tova_read_count_failure)
      out_of_memory = std::current_exception();
    }
  }
  if (out_of_memory) std::rethrow_exception(out_of_memory);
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
