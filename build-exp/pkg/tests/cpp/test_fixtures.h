// Small file fixtures for tests that read BAM and FASTA files: a fresh
// temporary directory, SAM text turned into a coordinate-sorted, indexed
// BAM file with htslib, and FASTA text with or without its ".fai" index.
#ifndef TOVA_TEST_FIXTURES_H
#define TOVA_TEST_FIXTURES_H

#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// A directory created empty under the test build's temporary area and
// removed with everything in it when the object goes away.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(temp_dir const&) = delete;
  temp_dir& operator=(temp_dir const&) = delete;

  std::string const& path() const { return dir; }
  // path() + "/" + name
  std::string file(std::string const& name) const;

 private:
  std::string dir;
};

// Writes `text` to `path` as is.
void write_text(std::string const& path, std::string const& text);

// One "@SQ" header line per (name, length), in order, after "@HD VN:1.6 SO:coordinate".
std::string sam_header(std::vector<std::pair<std::string, int>> const& sequences);

// One SAM record line (no line end). `pos` is 1-based as in SAM text (0 for
// unplaced); `seq` and `qual` may be "*".
std::string sam_record(std::string const& qname, int flag, std::string const& rname, int pos,
                       std::string const& cigar, std::string const& seq, std::string const& qual,
                       int mapq = 60);

// Parses SAM text (header + record lines, "\n"-separated), sorts the records
// by (reference id, position) — stable, unplaced last — writes them to the
// BAM file `path` and builds its ".bai" index unless `index` is false.
// Throws std::runtime_error when htslib rejects the text.
void write_bam(std::string const& path, std::string const& sam_text, bool index = true);

// Writes a FASTA file with one record per (name, bases), `line_width` bases
// per line, and builds its ".fai" index with htslib unless `index` is false.
void write_fasta(std::string const& path,
                 std::vector<std::pair<std::string, std::string>> const& sequences,
                 bool index = true, int line_width = 60);

// Size of a file in bytes; copies the first `bytes` bytes of `from` to `to`
// (to make a truncated file).
long file_size(std::string const& path);
void copy_prefix(std::string const& from, std::string const& to, long bytes);

// File offsets at which the BGZF blocks of a BAM file start, in order (the
// last one is the empty end-of-file block).
std::vector<long> bgzf_block_offsets(std::string const& path);

}  // namespace fixtures

#endif
