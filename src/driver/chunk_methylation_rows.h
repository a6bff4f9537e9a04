// The per-C rows of a genome tile's methylation table for one chunk: one row
// per position of the chunk's own interval and strand where a read lies on a
// chain whose call there tells a C's two states apart (forward chains called
// C marked 4 or unmarked 0, reverse chains called G marked 5 or unmarked 1),
// ordered by position, then strand. Counts per row: the reads by their own
// base (with base counts; otherwise each read by its chain's call), the
// reads by their chain's call, and the chains. The context comes from the
// reference on the row's strand.
#ifndef TOVA_CHUNK_METHYLATION_ROWS_H
#define TOVA_CHUNK_METHYLATION_ROWS_H

#include <functional>
#include <string>
#include <vector>

struct chunk_calls {
  long owned_start = 0;  // the chunk's own interval [owned_start, owned_end)
  long owned_end = 0;
  long narrowed_start = 0;                 // the position of read_ids[0]
  std::vector<long> chain_start;           // per chain, in result order
  std::vector<std::vector<int>> codes;     // per chain, from its start on
  std::vector<std::vector<int>> read_ids;  // per position from narrowed_start
  std::vector<int> read_chain;             // per read, its chain's id
  std::vector<int> read_strand;            // per read, 0 forward, 1 reverse
  bool has_base_counts = false;
  std::vector<std::vector<int>> base_counts;  // per chain, column-major rows x 4 (C G A T)
};

// Context codes of the rows.
enum class c_context : int { none = -1, cpg = 0, chg = 1, chh = 2 };

struct methylation_rows {
  std::vector<int> position, strand, context;
  std::vector<int> marked, unmarked, call_marked, call_unmarked, chain_marked, chain_unmarked;
};

// Reference base codes (0 none, 1 C, 2 G, 3 A, 4 T) of `width` positions
// from `from`; shorter (or empty) where the reference has fewer.
using reference_fetch = std::function<std::vector<char>(long from, long width)>;

// Appends the rows of one chunk to `rows`. Throws std::invalid_argument on
// inconsistent input.
void append_chunk_methylation_rows(chunk_calls const& chunk, reference_fetch const& fetch,
                                   methylation_rows& rows);

// The CpG rows of methylation rows (ordered by position, then strand, as
// append_chunk_methylation_rows() makes them): positions with rows on both
// strands left out, rows of CpG context only, the reverse strand's G moved to
// its C at position - 1, the rows of one CpG summed, with `strands` 1 (+),
// 2 (-) or 3 (both).
struct cpg_rows {
  std::vector<int> position, strands;
  std::vector<int> marked, unmarked, call_marked, call_unmarked, chain_marked, chain_unmarked;
};

cpg_rows cpg_rows_of(methylation_rows const& rows);

#endif
