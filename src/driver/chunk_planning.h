// Cutting a region into chunks: of about a given number of reads, or of the
// least modelled fit cost.
#ifndef TOVA_CHUNK_PLANNING_H
#define TOVA_CHUNK_PLANNING_H

#include <cstdint>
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

// The first positions of laid-out reads in their (ascending) order and their
// last positions sorted: the reads a chunk [c, b) fetches are those of
// firsts below b less those of lasts below c, two binary searches.
struct read_bounds {
  std::vector<int32_t> firsts;
  std::vector<int32_t> lasts;
};
read_bounds bounds_of(std::vector<read_extent> const& reads);

// The same for the reads that a fit with `layout` makes of [start, end) of
// `refname`; `counts` receives what the layout did with the records.
std::vector<int> plan_laid_out_chunks(std::string const& bam_file, std::string const& refname,
                                      int start, int end, unsigned int size,
                                      layout_options const& layout, read_counts& counts);

// The fit cost of a chunk as a function of the reads it fetches: a fixed
// part (opening the chunk, decoding its BAM blocks, reading the reference)
// plus reads^exponent, both in units of the cost of one read. `max_reads`
// bounds the reads of a chunk (see plan_cost_chunks()); with a positive
// `fresh_per_crossing`, a chunk may also take up to that many times as many
// new reads as there are reads crossing its start (so that its width in
// fragment lengths, not its reads, stays about fixed as the depth grows),
// while it fetches at most `most_reads` reads.
struct chunk_cost_model {
  double exponent = 1.3;
  double overhead = 60.0;
  unsigned int max_reads = 2000;
  double fresh_per_crossing = 0.0;
  unsigned int most_reads = 0;
};

// Cost of a chunk that fetches `reads` reads.
double chunk_cost(chunk_cost_model const& model, std::size_t reads);

// Chunk positions for laid-out reads (ascending first position) of the least
// total modelled cost: each boundary is the first position of a read, a chunk
// [c, b) fetches the reads with first < b and last >= c (a read crossing a
// boundary is fetched by both chunks). A chunk fetches at most
// model.max_reads reads, or more only if at most ceil(max_reads / 2) of them
// start in it (the rest reach into it from before: deep coverage), if the
// reads that start in it all start at its first position, or if it fetches
// at most model.most_reads reads of which at most model.fresh_per_crossing
// times the reads crossing c start in it. Returns start, the boundaries
// strictly between start and end, end.
std::vector<int> plan_cost_chunks(std::vector<read_extent> const& reads, int start, int end,
                                  chunk_cost_model const& model);

#endif
