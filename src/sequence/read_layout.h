// Turns BAM records into the reads a fit uses: bases placed on the reference
// by the CIGAR, records filtered by flag and mapping quality, low-quality
// bases blanked, and the two mates of a proper pair joined into one fragment.
#ifndef TOVA_READ_LAYOUT_H
#define TOVA_READ_LAYOUT_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sequence/bam_reader.h"

// How records become reads. The defaults keep every record and join nothing;
// `cigar` false means the raw reader's stored bases end to end (the other
// fields are then not used).
struct layout_options {
  bool cigar = false;
  uint32_t exclude_flags = 0;  // a record with any of these flag bits is dropped
  int min_mapq = 0;            // a record of lower mapping quality is dropped
  int min_base_quality = 0;    // a base of lower quality becomes no base
  bool merge_mates = false;    // two mates of a proper pair become one fragment
  // Longest fragment of joined mates (the number of read-model matrices): a
  // longer one stays two reads. A single record that spans more positions
  // fails the query with "Read exceeds max length" before its bases are
  // stored (the fit refuses a read longer than its models anyway), so a huge
  // D or N in a CIGAR costs no memory.
  uint32_t max_span = std::numeric_limits<uint32_t>::max();
};

// What happened to the records of one query. Every record counts once in
// flag, mapq, no_bases, or as a kept record; kept records become `reads`,
// one less for every pair in mates_merged:
// records = flag + mapq + no_bases + reads + mates_merged.
struct read_counts {
  unsigned int records = 0;       // delivered by the region query
  unsigned int flag = 0;          // dropped for an excluded flag bit
  unsigned int mapq = 0;          // dropped for a mapping quality below the minimum
  unsigned int no_bases = 0;      // dropped: no stored bases, or no base aligned to the reference
  unsigned int mates_merged = 0;  // proper pairs joined into one fragment
  unsigned int mates_apart =
      0;                   // proper pairs whose fragment would exceed max_span (kept as two reads)
  unsigned int reads = 0;  // reads handed to the fit

  void add(read_counts const& other);
};

// Error probability given to a position without a base (deletion, skipped
// region, gap between mates, blanked or disagreeing base, a code other than
// A, C, G, T). Its log-likelihood is log(0.25) whatever the value; 0.75 is
// the error probability of a base drawn at random, which the likelihood
// formula also turns into 1/4 for every genotype, so no consumer can read
// evidence into it.
constexpr double no_base_epsilon = 0.75;

// The reads of [start, end) on the sequence named by `region`, in file order
// (ascending position), laid out as `options` says. With options.cigar false
// these are exactly bam_reader::fetch()'s reads and only counts.records and
// counts.reads are set. With options.cigar true a read's position is its
// record's position, its length its aligned reference span (through the last
// base of its fragment for joined mates), and base z lies at position + z.
// A record is clipped at the end of its sequence (the BAM header's length):
// bases past it are no evidence, and a record without an aligned base before
// it counts as no_bases. A base of unknown quality (QUAL "*") is no base.
// Throws the reader's errors (bam_reader::fetch()) and "Read exceeds max
// length" (layout_options::max_span).
std::vector<aligned_read> fetch_laid_out_reads(std::string const& filename,
                                               std::string const& region, int32_t start,
                                               int32_t end, layout_options const& options,
                                               read_counts& counts);

// The same through a source kept open by the caller's thread.
std::vector<aligned_read> fetch_laid_out_reads(bam_source& source, std::string const& region,
                                               int32_t start, int32_t end,
                                               layout_options const& options, read_counts& counts);

// First and last (inclusive) reference position of one read as
// fetch_laid_out_reads() would lay it out.
struct read_extent {
  int32_t first;
  int32_t last;
};

// The extents of the reads that fetch_laid_out_reads() gives for the whole
// interval, without their bases, in the same order; the counts are the same.
// Only for options.cigar true.
std::vector<read_extent> fetch_laid_out_extents(std::string const& filename,
                                                std::string const& region, int32_t start,
                                                int32_t end, layout_options const& options,
                                                read_counts& counts);

#endif
