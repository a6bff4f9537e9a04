// Cutting a region into chunks of about a given number of reads.
#ifndef TOVA_CHUNK_PLANNING_H
#define TOVA_CHUNK_PLANNING_H

#include <string>
#include <vector>

#include "sequence/bam_reader.h"
#include "sequence/read_layout.h"

// Chunk positions for reads in index order: start, the boundaries (each one
// past the last base of a read), end. Fewer reads than `size` give {start, end}.
std::vector<int> compute_chunk_positions(std::vector<read_info> const& reads, int start, int end,
                                         unsigned int size);

// The same for the reads that the BAM file holds for [start, end) of `refname`.
std::vector<int> compute_chunk_positions(std::string const& bam_file, std::string const& refname,
                                         int start, int end, unsigned int size);

// Chunk positions for laid-out reads (ascending first position), counted as
// a fit fetches them: a chunk [c, b) gets every read with first < b and
// last >= c, including the reads that reach into it from the chunk before.
// Each boundary is the first position of a read, chosen so that a chunk has
// at most `size` reads, but at least ceil(size / 2) reads that start in it
// (so that deep coverage does not make one chunk per read) and at least one.
// Returns start, the boundaries strictly between start and end, end.
std::vector<int> plan_laid_out_chunks(std::vector<read_extent> const& reads, int start, int end,
                                      unsigned int size);

// The same for the reads that a fit with `layout` makes of [start, end) of
// `refname`; `counts` receives what the layout did with the records.
std::vector<int> plan_laid_out_chunks(std::string const& bam_file, std::string const& refname,
                                      int start, int end, unsigned int size,
                                      layout_options const& layout, read_counts& counts);

#endif
