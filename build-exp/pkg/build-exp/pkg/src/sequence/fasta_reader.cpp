#include "sequence/fasta_reader.h"

#include <htslib/faidx.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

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

// fai_load writes the ".fai" beside a FASTA file that has none; two chunks
// building the same index at once could leave it corrupt, so loads take turns.
std::mutex index_load_mutex;

faidx_t* load_index(std::string const& filename) {
  std::lock_guard<std::mutex> lock(index_load_mutex);
  return fai_load(filename.c_str());
}

}  // namespace

std::string read_fasta(std::string const& filename, std::string const& name, int start,
                       unsigned int length) {
  std::unique_ptr<faidx_t, fai_deleter> index(load_index(filename));
  if (!index) throw std::runtime_error("read_fasta : unable to open file");

  int count = 0;
  std::unique_ptr<char, c_string_deleter> text(
      faidx_fetch_seq(index.get(), name.c_str(), start, last_position(start, length), &count));
  if (!text) throw std::runtime_error("read_fasta : unable to fetch region");
  if (length == 0) return std::string();
  return std::string(text.get(), std::strlen(text.get()));
}
