// Retrieval of the reads of a region from a coordinate-sorted, indexed BAM file.
#ifndef TOVA_BAM_READER_H
#define TOVA_BAM_READER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tova_armadillo.h"

// One read as the model uses it: base i lies at position + i, not
// complemented. bam_reader lays the stored bases end to end from the leftmost
// mapping position; the read layout (read_layout.h) places them by the CIGAR.
// A base of unknown quality (QUAL "*") is no base, with error probability
// max_epsilon.
struct aligned_read {
  int32_t position;           // 0-based leftmost mapping position
  uint32_t length;            // number of stored bases
  arma::Col<char> bases;      // base codes, base i at position + i
  arma::Col<double> epsilon;  // error probability of each base
  // Hash of the record name (0 when the reader does not keep it): the two
  // mates of a pair share it, whether they are joined into one read or not.
  uint64_t name_key = 0;
};

// Position and stored length of one read.
struct read_info {
  int32_t position;
  uint32_t length;
};

class bam_reader {
 public:
  // `region` names the reference sequence (a range written in it is ignored);
  // the query interval is [start, end), 0-based.
  bam_reader(std::string const& filename, std::string const& region, int32_t start, int32_t end);

  // Appends every record overlapping the interval to `reads`, in file order;
  // an interval with end <= start overlaps nothing. No flag filtering.
  // Throws std::runtime_error with "Fail to open BAM file.\n" (also for a
  // file that is missing or not BAM), "Fail to open BAM file: " + path + " ("
  // + the system's reason + ").\n" for a file that exists but cannot be
  // opened, "BAM indexing file is not available.\n" and the other index
  // failures of checked_bam_index(),
  // "Invalid region \n", "Error: Unknown 4bit code in bam file", or a read
  // error text ending in "\n" for a truncated (no end-of-file block) or
  // corrupt file; every handle is closed before it throws, and the reads
  // appended before the failure stay.
  void fetch();

  // The same query, appending position and length only to `reads_info`.
  void fetch_reads_info();

  std::string filename;
  std::string region;
  int32_t start;
  int32_t end;
  std::vector<aligned_read> reads;
  std::vector<read_info> reads_info;
};

// htslib's record type; only the reader and the read layout look inside it.
struct bam1_t;

// One BAM file kept open, with its header and index, for the queries of one
// thread, and a cache of inflated BGZF blocks of at most `cache_bytes`, so
// that queries of nearby intervals (whose index bins start at the same
// blocks) inflate each block once. A query through it gives exactly what
// the same query through the file name gives. The file is opened by the
// first query, with that query's checks and failure texts; a query that
// throws closes it again, so the next one opens it anew. Not shareable
// between threads.
class bam_source {
 public:
  explicit bam_source(std::string filename, int cache_bytes = 8 << 20);
  ~bam_source();
  bam_source(bam_source const&) = delete;
  bam_source& operator=(bam_source const&) = delete;

  std::string const& filename() const { return path; }

  struct open_file;  // the open file, header and index (bam_reader.cpp)
  open_file& opened();
  void close();

 private:
  std::string path;
  int cache_bytes;
  std::unique_ptr<open_file> file;
};

// bam_reader::fetch() of [start, end) on `region` through an open source,
// appending to `reads`.
void fetch_reads(bam_source& source, std::string const& region, int32_t start, int32_t end,
                 std::vector<aligned_read>& reads);

// Hands every record overlapping [start, end) on the sequence named by
// `region` to `visit`, in file order, after the same checks as
// bam_reader::fetch() and with the same failure texts. The record is valid
// only during the call (htslib reuses its buffer).
void for_each_bam_record(std::string const& filename, std::string const& region, int32_t start,
                         int32_t end, std::function<void(bam1_t const*)> const& visit);

// The same; first sets `sequence_length` to the length the BAM header gives
// the sequence (before any record is visited).
void for_each_bam_record(std::string const& filename, std::string const& region, int32_t start,
                         int32_t end, std::function<void(bam1_t const*)> const& visit,
                         int64_t& sequence_length);

// The same through an open source.
void for_each_bam_record(bam_source& source, std::string const& region, int32_t start, int32_t end,
                         std::function<void(bam1_t const*)> const& visit, int64_t& sequence_length);

#endif
