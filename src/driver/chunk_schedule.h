// The order in which a parallel run starts its chunks: the chunks that fit
// the most reads first, so that the longest chunk does not start last.
#ifndef TOVA_CHUNK_SCHEDULE_H
#define TOVA_CHUNK_SCHEDULE_H

#include <string>
#include <vector>

#include "tova_armadillo.h"

// For every chunk i, about the number of BAM records that its fetch returns
// (reads of names(i) overlapping [starts(i), ends(i)), each placed by its
// position and stored length), at most read_limit; or -1 where the records
// cannot be counted (the file, its index, the sequence or the chunk's end is
// missing, or the file cannot be read), so that the chunk's own fetch
// reports the failure. Nearby chunks of one sequence share one query of
// positions and lengths, and the queries run on up to `threads` threads; no
// base is decoded. Throws only std::bad_alloc.
std::vector<long long> chunk_read_counts(std::string const& bam_file,
                                         arma::field<std::string> const& names,
                                         arma::Col<int> const& starts, arma::Col<int> const& ends,
                                         unsigned int read_limit, int threads = 1);

// The chunk indices in decreasing order of count, equal counts in index
// order; chunks counted -1 come first, so that their failure shows early.
std::vector<unsigned int> chunk_start_order(std::vector<long long> const& counts);

#endif
