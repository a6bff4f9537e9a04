/*
 * Turns a chunk's chain calls into per-position, per-strand methylation counts, and condenses such
 * rows into CpG sites. The append step first settles one strand per chain, then tallies the reads
 * of each owned position by chain and adds the tallies to the row of that strand. Contexts are
 * filled in last, from a single reference fetch spanning the new rows. The CpG step relies on the
 * resulting order by position, then strand, because it compares neighbouring rows only.
 */
#include "driver/chunk_methylation_rows.h"

#include <algorithm>
#include <stdexcept>

#include "driver/chain_ranks.h"

namespace {

// The context of a C at `position` on `strand` from the reference codes
// `codes` that start at `from`: its next base (downstream on its strand) is
// the strand's G for CpG; otherwise the base after that is the G for CHG,
// or another base for CHH.
int context_of(long position, int strand, std::vector<char> const& codes, long from) {
  // Positions outside the fetched codes read as 0, which is neither the G code nor an H, so a C
  // too close to a sequence end gets context none unless its next base already makes it CpG.
  auto at = [&](long p) -> int {
    long const k = p - from;
    return k >= 0 && k < static_cast<long>(codes.size()) ? codes[static_cast<std::size_t>(k)] : 0;
  };
  // On the reverse strand downstream means lower positions and the partner G shows as a reference
  // C: for a row at 50, a C at 49 gives CpG.
  long const step = strand == 0 ? 1 : -1;
  int const n1 = at(position + step);
  int const n2 = at(position + 2 * step);
  int const g_code = strand == 0 ? 2 : 1;
  auto is_h = [&](int x) {
    return strand == 0 ? (x == 1 || x == 3 || x == 4) : (x == 2 || x == 3 || x == 4);
  };
  if (n1 == g_code) return static_cast<int>(c_context::cpg);
  if (is_h(n1) && n2 == g_code) return static_cast<int>(c_context::chg);
  if (is_h(n1) && is_h(n2)) return static_cast<int>(c_context::chh);
  return static_cast<int>(c_context::none);
}

}  // namespace

void append_chunk_methylation_rows(chunk_calls const& chunk, reference_fetch const& fetch,
                                   methylation_rows& rows) {
  std::size_t const k = chunk.chain_start.size();
  if (chunk.codes.size() != k || (chunk.has_base_counts && chunk.base_counts.size() != k))
    throw std::invalid_argument("chain starts, codes and base counts differ in number");
  if (chunk.read_strand.size() != chunk.read_chain.size())
    throw std::invalid_argument("reads have chains and strands of different number");
  std::vector<int> const rank = chain_ranks(chunk.read_chain);
  // A chain's strand is that of its first read.
  std::vector<int> strand(k, 0);
  std::vector<bool> seen(k, false);
  // This pass checks the rank of every read, so the tally below can index by rank without checking
  // again.
  for (std::size_t r = 0; r < rank.size(); ++r) {
    auto const c = static_cast<std::size_t>(rank[r]);
    if (c >= k) throw std::invalid_argument("a read's chain is not among the chunk's chains");
    if (!seen[c]) {
      seen[c] = true;
      strand[c] = chunk.read_strand[r];
    }
  }

  // `rows` may already hold other chunks' rows; only those from here on get their context below.
  std::size_t const first_row = rows.position.size();
  std::vector<int> reads(k, 0);
  std::vector<std::size_t> touched;
  for (std::size_t j = 0; j < chunk.read_ids.size(); ++j) {
    long const position = chunk.narrowed_start + static_cast<long>(j);
    if (position < chunk.owned_start || position >= chunk.owned_end) continue;
    // `touched` lists the chains with a nonzero tally, so each position costs only its own reads,
    // not all k chains.
    touched.clear();
    for (int read : chunk.read_ids[j]) {
      if (read < 0 || static_cast<std::size_t>(read) >= rank.size())
        throw std::invalid_argument("a read id names no read of the chunk");
      auto const c = static_cast<std::size_t>(rank[static_cast<std::size_t>(read)]);
      if (reads[c]++ == 0) touched.push_back(c);
    }
    // Sorting by strand first keeps a strand's chains together, so each strand opens at most one
    // row per position.
    std::sort(touched.begin(), touched.end(), [&](std::size_t a, std::size_t b) {
      return strand[a] != strand[b] ? strand[a] < strand[b] : a < b;
    });
    int group_strand = -1;
    for (std::size_t c : touched) {
      int const n = reads[c];
      // Reset before any `continue`, or a skipped chain would carry its tally into the next
      // position.
      reads[c] = 0;
      long const offset = position - chunk.chain_start[c];
      if (offset < 0 || offset >= static_cast<long>(chunk.codes[c].size())) continue;
      int const code = chunk.codes[c][static_cast<std::size_t>(offset)];
      int const s = strand[c];
      bool const marked = (s == 0 && code == 4) || (s == 1 && code == 5);
      bool const unmarked = (s == 0 && code == 0) || (s == 1 && code == 1);
      if (!marked && !unmarked) continue;
      int own_marked = marked ? n : 0, own_unmarked = marked ? 0 : n;
      if (chunk.has_base_counts) {
        std::vector<int> const& counts = chunk.base_counts[c];
        long const n_rows = static_cast<long>(counts.size() / 4);
        // Own bases replace the call-based split: a chain called marked with 5 reads, 3 showing C
        // and 1 T, adds 3 and 1 here but 5 to call_marked. Past the end of the counts both stay 0.
        own_marked = own_unmarked = 0;
        if (offset < n_rows) {
          auto const at = [&](int column) {
            return counts[static_cast<std::size_t>(column * n_rows + offset)];
          };
          own_marked = at(s == 0 ? 0 : 1);    // C forward, G reverse
          own_unmarked = at(s == 0 ? 3 : 2);  // T forward, A reverse
        }
      }
      if (s != group_strand) {
        group_strand = s;
        rows.position.push_back(static_cast<int>(position));
        rows.strand.push_back(s);
        rows.context.push_back(static_cast<int>(c_context::none));
        for (auto* v : {&rows.marked, &rows.unmarked, &rows.call_marked, &rows.call_unmarked,
                        &rows.chain_marked, &rows.chain_unmarked})
          v->push_back(0);
      }
      rows.marked.back() += own_marked;
      rows.unmarked.back() += own_unmarked;
      rows.call_marked.back() += marked ? n : 0;
      rows.call_unmarked.back() += marked ? 0 : n;
      rows.chain_marked.back() += marked ? 1 : 0;
      rows.chain_unmarked.back() += marked ? 0 : 1;
    }
  }

  std::size_t const last_row = rows.position.size();
  // Without new rows there is no position to start the range from, and no fetch is made.
  if (last_row == first_row) return;
  long lo = rows.position[first_row], hi = lo;
  for (std::size_t r = first_row; r < last_row; ++r) {
    lo = std::min<long>(lo, rows.position[r]);
    hi = std::max<long>(hi, rows.position[r]);
  }
  // Two extra positions on each side serve both strands: rows from 100 to 200 fetch 98 to 202, a
  // width of 105.
  long const from = std::max(0L, lo - 2);
  std::vector<char> const codes = fetch(from, hi + 3 - from);
  for (std::size_t r = first_row; r < last_row; ++r)
    rows.context[r] = context_of(rows.position[r], rows.strand[r], codes, from);
}

cpg_rows cpg_rows_of(methylation_rows const& rows) {
  cpg_rows out;
  std::size_t const n = rows.position.size();
  for (std::size_t r = 0; r < n; ++r) {
    // Checked before the context, so a position with rows on both strands is dropped whatever its
    // contexts are.
    bool const both = (r > 0 && rows.position[r - 1] == rows.position[r]) ||
                      (r + 1 < n && rows.position[r + 1] == rows.position[r]);
    if (both || rows.context[r] != static_cast<int>(c_context::cpg)) continue;
    // A forward row at 100 and a reverse row at 101 both map to 100; they arrive one after the
    // other, so comparing with the last output position is enough to merge them, giving strands 1
    // | 2 = 3.
    int const position = rows.position[r] - rows.strand[r];
    int const strand_bit = rows.strand[r] == 0 ? 1 : 2;
    if (out.position.empty() || out.position.back() != position) {
      out.position.push_back(position);
      out.strands.push_back(0);
      for (auto* v : {&out.marked, &out.unmarked, &out.call_marked, &out.call_unmarked,
                      &out.chain_marked, &out.chain_unmarked})
        v->push_back(0);
    }
    out.strands.back() |= strand_bit;
    out.marked.back() += rows.marked[r];
    out.unmarked.back() += rows.unmarked[r];
    out.call_marked.back() += rows.call_marked[r];
    out.call_unmarked.back() += rows.call_unmarked[r];
    out.chain_marked.back() += rows.chain_marked[r];
    out.chain_unmarked.back() += rows.chain_unmarked[r];
  }
  return out;
}
