// The merge of BGZF parts into one file, block by block without
// decompressing, and its tabix index built from the parts' recorded entries
// (see tabix_entries.h).
#ifndef TOVA_BGZF_MERGE_H
#define TOVA_BGZF_MERGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/tabix_entries.h"

struct bgzf_merge_input {
  // The header text (whole lines, may be empty), compressed into the first
  // block.
  std::string header;
  std::vector<std::string> parts;
  // The entries file of each part; empty when the merged file is not to be
  // indexed here.
  std::vector<std::string> entries;
  tabix_layout layout;
  // Where the index goes, when `entries` is given.
  std::string index_path;
};

// Whether the entries file `path` can index its part `part`: it exists, its
// last session ended with the part's current size, and no line was out of
// order.
bool tabix_entries_usable(std::string const& path, std::string const& part);

// Writes the header block, the blocks of every part but their end blocks,
// and one end block to `dest`; every write and the close are checked, and
// the file's size must be what was written. With entries, writes the tabix
// index too. Returns the bytes of `dest`. Throws std::runtime_error
// "cannot write '<name>': <reason>", or "cannot index '<name>': <reason>"
// when a part or its entries are damaged or the lines are out of order.
std::uint64_t merge_bgzf_parts(bgzf_merge_input const& input, std::string const& dest,
                               std::string const& name);

#endif
