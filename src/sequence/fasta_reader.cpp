#include "sequence/fasta_reader.h"

#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "sequence/fasta_index_check.h"
#include "sequence/io_messages.h"
#include "sequence/local_path.h"

namespace {

struct fai_deleter {
  void operator()(faidx_t* index) const { fai_destroy(index); }
};

struct c_string_deleter {
  void operator()(char* text) const { std::free(text); }
};

// Last position of the stretch, held inside the int range so that a huge
// `length` reaches the end of the sequence instead of wrapping below `start`.
int last_position(int start, unsigned int length) {
  long long const last = static_cast<long long>(start) + length - 1;
  return last > INT_MAX ? INT_MAX : static_cast<int>(last);
}

bool readable_file(std::string const& path, struct stat& info) {
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool read_file(std::string const& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool bgzf_compressed(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {0, 0};
  in.read(magic, 2);
  return magic[0] == '\x1f' && magic[1] == '\x8b';
}

// Chunks running in parallel may all find the index missing: one of them
// builds it while the others wait, then all load the finished file.
std::mutex index_build_mutex;

// The FASTA file's index, built when missing and checked line by line before
// htslib reads it (htslib divides by the line width it finds there). A
// missing or unreadable FASTA file gives null without asking htslib, which
// would only print what the caller reports anyway.
faidx_t* load_index(std::string const& name) {
  silence_htslib_log();  // every failure is reported by read_fasta's exception
  if (!is_plain_local_path(name)) return fai_load(name.c_str());
  // "file##idx##index" names the index; it is then never built.
  std::string::size_type const delimiter = name.find(HTS_IDX_DELIM);
  bool const named = delimiter != std::string::npos;
  std::string const filename = name.substr(0, delimiter);
  struct stat info;
  if (!readable_file(filename, info)) return nullptr;
  std::string const fai =
      named ? name.substr(delimiter + std::strlen(HTS_IDX_DELIM)) : filename + ".fai";
  struct stat any;
  if (!named && stat(fai.c_str(), &any) != 0) {
    std::lock_guard<std::mutex> lock(index_build_mutex);
    if (stat(fai.c_str(), &any) != 0 && !build_fasta_index(filename)) return nullptr;
  }
  // An index that is not a regular file (a FIFO would block the read) is
  // not opened.
  struct stat fai_info;
  std::string text;
  if (!readable_file(fai, fai_info) || !read_file(fai, text)) return nullptr;
  // A compressed file's sequences are checked against its decompressed size:
  // htslib asserts (and ends the process) when asked to seek past its end.
  int64_t size = static_cast<int64_t>(info.st_size);
  if (bgzf_compressed(filename)) {
    std::string const gzi = filename + ".gzi";
    std::string gzi_problem;
    size = bgzf_uncompressed_size(filename, gzi, gzi_problem);
    if (!gzi_problem.empty())
      throw std::runtime_error("read_fasta : corrupt index file " + gzi + " (" + gzi_problem + ")");
  }
  std::string const problem = check_fasta_index(text, size);
  if (!problem.empty())
    throw std::runtime_error("read_fasta : corrupt index file " + fai + " (" + problem + ")");
  return fai_load3(filename.c_str(), fai.c_str(), nullptr, 0);
}

}  // namespace

std::string read_fasta(std::string const& filename, std::string const& name, int start,
                       unsigned int length) {
  std::unique_ptr<faidx_t, fai_deleter> index(load_index(filename));
  if (!index) throw std::runtime_error("read_fasta : unable to open file");

  // Asked first so that htslib does not print its own message for a name the
  // caller reports as unknown; an empty sequence has no base to clamp to.
  if (!faidx_has_seq(index.get(), name.c_str()))
    throw std::runtime_error("read_fasta : unable to fetch region");
  if (length == 0 || faidx_seq_len(index.get(), name.c_str()) == 0) return std::string();

  int count = 0;
  std::unique_ptr<char, c_string_deleter> text(
      faidx_fetch_seq(index.get(), name.c_str(), start, last_position(start, length), &count));
  if (!text) throw std::runtime_error("read_fasta : unable to fetch region");
  return std::string(text.get(), std::strlen(text.get()));
}
