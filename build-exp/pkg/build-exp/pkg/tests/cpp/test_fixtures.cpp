/*
 * Builds the small input files that tests read, inside a temporary directory that disappears with
 * its object. SAM text, assembled from the header and record helpers, is parsed, sorted and
 * written as BAM, while FASTA text is wrapped and written directly; both can be indexed
 * afterwards. Byte-level helpers then measure a file, cut it short or find its compressed block
 * boundaries. Failed writes, parses and index builds surface as std::runtime_error.
 */
#include "test_fixtures.h"

#include <htslib/faidx.h>
#include <htslib/sam.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#ifndef TOVA_TEST_TMPDIR
#define TOVA_TEST_TMPDIR "/tmp"
#endif

namespace fixtures {

temp_dir::temp_dir() {
  std::filesystem::create_directories(TOVA_TEST_TMPDIR);
  std::string pattern = std::string(TOVA_TEST_TMPDIR) + "/fixture-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it gets a writable, null-terminated copy, and
  // pattern stays intact for the error message.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
  dir = buffer.data();
}

temp_dir::~temp_dir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string temp_dir::file(std::string const& name) const { return dir + "/" + name; }

void write_text(std::string const& path, std::string const& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open also leaves the stream in a failed state, so this one test covers opening as
  // well as writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string sam_header(std::vector<std::pair<std::string, int>> const& sequences) {
  // The header promises coordinate order, which write_bam establishes by sorting. The order of the
  // sequences fixes their numeric ids, and with them the sort order.
  std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
  for (auto const& [name, length] : sequences)
    text += "@SQ\tSN:" + name + "\tLN:" + std::to_string(length) + "\n";
  return text;
}

// pos is 1-based, as in SAM text. The mate fields are fixed to "no mate", and the line has no
// trailing newline, so callers joining records must add one.
std::string sam_record(std::string const& qname, int flag, std::string const& rname, int pos,
                       std::string const& cigar, std::string const& seq, std::string const& qual,
                       int mapq) {
  std::ostringstream line;
  line << qname << '\t' << flag << '\t' << rname << '\t' << pos << '\t' << mapq << '\t' << cigar
       << "\t*\t0\t0\t" << seq << '\t' << qual;
  return line.str();
}

namespace {

struct bam_record_deleter {
  void operator()(bam1_t* b) const { bam_destroy1(b); }
};
using record_ptr = std::unique_ptr<bam1_t, bam_record_deleter>;

struct header_deleter {
  void operator()(sam_hdr_t* h) const { sam_hdr_destroy(h); }
};

struct file_deleter {
  void operator()(samFile* f) const { sam_close(f); }
};

// Unplaced records (tid -1) sort after every placed one.
bool placed_before(record_ptr const& a, record_ptr const& b) {
  auto key = [](bam1_t const* r) {
    // A tid of -1 becomes 4294967295, the largest 32-bit value, and so compares after real
    // sequence ids.
    uint64_t tid = r->core.tid < 0 ? UINT32_MAX : static_cast<uint32_t>(r->core.tid);
    return std::make_pair(tid, r->core.pos);
  };
  return key(a.get()) < key(b.get());
}

}  // namespace

void write_bam(std::string const& path, std::string const& sam_text, bool index) {
  std::string header_text;
  std::vector<std::string> record_lines;
  std::istringstream lines(sam_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '@')
      header_text += line + "\n";
    else
      record_lines.push_back(line);
  }

  std::unique_ptr<sam_hdr_t, header_deleter> header(
      sam_hdr_parse(header_text.size(), header_text.c_str()));
  if (!header) throw std::runtime_error("fixture: bad SAM header");

  std::vector<record_ptr> records;
  for (auto& line : record_lines) {
    // The kstring_t borrows the line's own buffer without copying; its capacity is one more than
    // its length to count the terminating null.
    kstring_t text = {line.size(), line.size() + 1, line.data()};
    record_ptr record(bam_init1());
    if (sam_parse1(&text, header.get(), record.get()) < 0)
      throw std::runtime_error("fixture: bad SAM record: " + line);
    records.push_back(std::move(record));
  }
  // Indexing needs coordinate order; the stable sort keeps records at the same position in the
  // order the test gave them.
  std::stable_sort(records.begin(), records.end(), placed_before);

  {
    // The enclosing scope closes the file, flushing its last blocks, before the index build reads
    // it back.
    std::unique_ptr<samFile, file_deleter> out(sam_open(path.c_str(), "wb"));
    if (!out) throw std::runtime_error("fixture: cannot open " + path);
    if (sam_hdr_write(out.get(), header.get()) < 0)
      throw std::runtime_error("fixture: cannot write header");
    for (auto const& record : records)
      if (sam_write1(out.get(), header.get(), record.get()) < 0)
        throw std::runtime_error("fixture: cannot write record");
  }
  // A min_shift of 0 selects the BAI index format.
  if (index && sam_index_build(path.c_str(), 0) < 0)
    throw std::runtime_error("fixture: cannot index " + path);
}

void write_fasta(std::string const& path,
                 std::vector<std::pair<std::string, std::string>> const& sequences, bool index,
                 int line_width) {
  std::string text;
  for (auto const& [name, bases] : sequences) {
    text += ">" + name + "\n";
    // Ten bases at width 4 give lines of 4, 4 and 2, as substr stops at the end. line_width must
    // be positive, or i would not advance.
    for (size_t i = 0; i < bases.size(); i += line_width)
      text += bases.substr(i, line_width) + "\n";
  }
  write_text(path, text);
  if (index && fai_build(path.c_str()) != 0)
    throw std::runtime_error("fixture: cannot index " + path);
}

long file_size(std::string const& path) {
  return static_cast<long>(std::filesystem::file_size(path));
}

void copy_prefix(std::string const& from, std::string const& to, long bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A count beyond the file's size copies the whole content.
  write_text(to, content.substr(0, std::min<size_t>(bytes, content.size())));
}

std::vector<long> bgzf_block_offsets(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<long> offsets;
  // Each block stores its size less one in the BSIZE field at bytes 16-17.
  for (size_t offset = 0; offset + 18 <= content.size();) {
    offsets.push_back(static_cast<long>(offset));
    // Going through unsigned char keeps bytes of 0x80 and above from turning negative where char
    // is signed.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(content[offset + i]); };
    // Bytes 27 and 0 mean a 28-byte block. The added one also makes the offset advance on each
    // pass, so the loop ends.
    offset += (byte(16) | (byte(17) << 8)) + 1;
  }
  return offsets;
}

}  // namespace fixtures
