// The lines of a genome run's genotypes file for the chains of one chunk:
// one line per chain with positions inside the chunk's own interval,
//   seqname <tab> start <tab> end <tab> chain id <tab> codes <tab> reads
// where [start, end) are those positions, codes holds the chain's genotype
// code there as one digit per position, and reads the chain's reads per
// position in runs joined by commas: "<length>" for a run of one read more
// than the run before, "-<length>" for one fewer, "<reads>:<length>"
// otherwise and first ("NA:<length>" for positions outside the chunk's
// narrowed range, where the fit lists no reads). Lines come in order of
// start, then of chain.
#ifndef TOVA_CHAIN_GENOTYPE_LINES_H
#define TOVA_CHAIN_GENOTYPE_LINES_H

#include <string>
#include <vector>

struct genotype_line_input {
  std::string seqname;
  long owned_start = 0;  // the chunk's own interval [owned_start, owned_end)
  long owned_end = 0;
  long narrowed_start = 0;  // first and last position that read_ids cover
  long narrowed_end = 0;
  std::vector<long> chain_start;           // per chain, in result order
  std::vector<std::vector<int>> codes;     // per chain, from its start on
  std::vector<std::vector<int>> read_ids;  // per position from narrowed_start
  std::vector<int> read_chain;             // per read, its chain's id
  std::vector<std::string> chain_names;    // per chain
};

// Appends the chunk's lines to `out` and returns the number of genotype
// positions they hold. Throws std::invalid_argument on inconsistent input.
long append_chain_genotype_lines(genotype_line_input const& chunk, std::string& out, long& lines);

#endif
