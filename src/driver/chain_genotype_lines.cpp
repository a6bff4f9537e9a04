/*
 * Turns one chunk's fitted chains into text lines, each cut to the positions the chunk owns. Each
 * chain's span is clipped first, and the chains with anything left are sorted by start. The
 * per-position read lists are then tallied into one counter array per chain, reads being matched
 * to chains through chain_ranks. Last, each line is written with its codes as digits and its
 * counts packed into runs by append_run.
 */
#include "driver/chain_genotype_lines.h"

#include <algorithm>
#include <stdexcept>

#include "driver/chain_ranks.h"

namespace {

// One run of reads (-1 for NA): "<length>" when it holds one read more than
// the run before, "-<length>" when one fewer, "<reads>:<length>" otherwise
// and first.
void append_run(std::string& out, bool first, long previous, long value, long length) {
  if (!first) out += ',';
  // The short forms need a real count on both sides. Without this test, a 0 after NA (-1) would
  // pass for one read more than before.
  bool const known = !first && previous >= 0 && value >= 0;
  if (known && value == previous - 1) {
    out += '-';
  } else if (!known || value != previous + 1) {
    out += value < 0 ? std::string("NA") : std::to_string(value);
    out += ':';
  }
  out += std::to_string(length);
}

}  // namespace

// `lines` is added to, not reset, so one counter can run over several chunks.
long append_chain_genotype_lines(genotype_line_input const& chunk, std::string& out, long& lines) {
  std::size_t const k = chunk.chain_start.size();
  if (chunk.codes.size() != k || chunk.chain_names.size() != k)
    throw std::invalid_argument("chain starts, codes and names differ in number");
  std::vector<int> const rank = chain_ranks(chunk.read_chain);

  // The owned span [lo, hi) of each chain.
  std::vector<long> lo(k), hi(k);
  // A chain from 90 with 30 codes, in a chunk owning [100, 200), gets [100, 120). When lo >= hi
  // the chain has no owned position and gets no line.
  for (std::size_t c = 0; c < k; ++c) {
    long const end = chunk.chain_start[c] + static_cast<long>(chunk.codes[c].size());
    lo[c] = std::max(chunk.chain_start[c], chunk.owned_start);
    hi[c] = std::min(end, chunk.owned_end);
  }
  std::vector<std::size_t> order;
  for (std::size_t c = 0; c < k; ++c)
    if (lo[c] < hi[c]) order.push_back(c);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lo[a] < lo[b]; });

  // Reads of each chain at each owned position of the narrowed range.
  std::vector<std::vector<int>> reads(k);
  for (std::size_t c : order) reads[c].assign(static_cast<std::size_t>(hi[c] - lo[c]), 0);
  for (std::size_t j = 0; j < chunk.read_ids.size(); ++j) {
    long const position = chunk.narrowed_start + static_cast<long>(j);
    if (position < chunk.owned_start || position >= chunk.owned_end) continue;
    for (int read : chunk.read_ids[j]) {
      if (read < 0 || static_cast<std::size_t>(read) >= rank.size())
        throw std::invalid_argument("a read id names no read of the chunk");
      // The rank is the chain's index in the per-chain vectors: read chain ids {4, 9, 4} give 0,
      // 1, 0.
      auto const c = static_cast<std::size_t>(rank[static_cast<std::size_t>(read)]);
      if (c >= k) throw std::invalid_argument("a read's chain is not among the chunk's chains");
      if (position >= lo[c] && position < hi[c])
        ++reads[c][static_cast<std::size_t>(position - lo[c])];
    }
  }

  long positions = 0;
  for (std::size_t c : order) {
    out += chunk.seqname;
    out += '\t';
    out += std::to_string(lo[c]);
    out += '\t';
    out += std::to_string(hi[c]);
    out += '\t';
    out += chunk.chain_names[c];
    out += '\t';
    for (long p = lo[c]; p < hi[c]; ++p) {
      // Codes count from the chain's own start, not from the clipped lo.
      int const code = chunk.codes[c][static_cast<std::size_t>(p - chunk.chain_start[c])];
      if (code < 0 || code > 9) throw std::invalid_argument("a genotype code is not a digit");
      out += static_cast<char>('0' + code);
    }
    out += '\t';
    bool first = true;
    long previous = -1, run_value = 0, run_length = 0;
    for (long p = lo[c]; p < hi[c]; ++p) {
      // narrowed_end is inclusive, unlike owned_end. Inside the range, a position without reads
      // counts 0, not NA.
      bool const known = p >= chunk.narrowed_start && p <= chunk.narrowed_end;
      long const value = known ? reads[c][static_cast<std::size_t>(p - lo[c])] : -1;
      // Counts 3, 3, 4, 4, 4, 3 come out as "3:2,3,-1". The length test keeps an empty run from
      // being written at the first position.
      if (run_length > 0 && value != run_value) {
        append_run(out, first, previous, run_value, run_length);
        first = false;
        previous = run_value;
        run_length = 0;
      }
      run_value = value;
      ++run_length;
    }
    // The loop writes a run only when the value changes, so the last one is still open here.
    if (run_length > 0) append_run(out, first, previous, run_value, run_length);
    out += '\n';
    positions += hi[c] - lo[c];
    ++lines;
  }
  return positions;
}
