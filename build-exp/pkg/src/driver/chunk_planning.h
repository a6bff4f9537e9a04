// Cutting a region into chunks of about a given number of reads.
#ifndef TOVA_CHUNK_PLANNING_H
#define TOVA_CHUNK_PLANNING_H

#include <string>
#include <vector>

#include "sequence/bam_reader.h"

// Chunk positions for reads in index order: start, the boundaries (each one
// past the last base of a read), end. Fewer reads than `size` give {start, end}.
std::vector<int> compute_chunk_positions(std::vector<read_info> const& reads, int start, int end,
                                         unsigned int size);

// The same for the reads that the BAM file holds for [start, end) of `refname`.
std::vector<int> compute_chunk_positions(std::string const& bam_file, std::string const& refname,
                                         int start, int end, unsigned int size);

#endif
