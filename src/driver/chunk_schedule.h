// The order in which a parallel run starts its chunks: the chunks that fit
// the most reads first, so that the longest chunk does not start last.
#ifndef TOVA_CHUNK_SCHEDULE_H
#define TOVA_CHUNK_SCHEDULE_H

#include <string>
#include <vector>

#include "tova_armadillo.h"

// For every chunk i, the number of BAM records that overlap it (a query of
// names(i) from starts(i) to ends(i), as the chunk's fetch makes it), at most
// read_limit, or -1 where the records cannot be counted (the file, its
// index, the sequence or the chunk's bounds are missing, or the file cannot
// be read). The file is opened once; no base is decoded. Never throws
// anything but std::bad_alloc.
std::vector<long long> chunk_read_counts(std::string const& bam_file,
                                         arma::field<std::string> const& names,
                                         arma::Col<int> const& starts, arma::Col<int> const& ends,
                                         unsigned int read_limit);

// The chunk indices in decreasing order of count, equal counts in index
// order; chunks counted -1 come first, so that their failure shows early.
std::vector<unsigned int> chunk_start_order(std::vector<long long> const& counts);

#endif
