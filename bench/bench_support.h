// Pieces shared by the benchmarks: a progress monitor that never interrupts,
// and a writer of indexed BAM files from SAM text.
#ifndef TOVA_BENCH_SUPPORT_H
#define TOVA_BENCH_SUPPORT_H

#include <htslib/sam.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "optimizers/progress_monitor.h"

class silent_progress : public progress_monitor {
 public:
  void increment() override {}
  bool is_aborted() const override { return false; }
  bool check_abort() override { return false; }
};

// Writes SAM records, given as text lines in coordinate order, to a BAM file
// with the given header text; close() finishes the file and indexes it.
class bam_writer {
 public:
  bam_writer(std::string path, std::string const& header_text)
      : path(std::move(path)),
        header(sam_hdr_parse(header_text.size(), header_text.c_str())),
        out(sam_open(this->path.c_str(), "wb")),
        record(bam_init1()) {
    if (!header || !out || !record || sam_hdr_write(out, header) < 0)
      throw std::runtime_error("bench: header");
  }
  ~bam_writer() { release(); }
  bam_writer(bam_writer const&) = delete;
  bam_writer& operator=(bam_writer const&) = delete;

  void add(std::string line) {
    kstring_t text = {line.size(), line.size() + 1, line.data()};
    if (sam_parse1(&text, header, record) < 0 || sam_write1(out, header, record) < 0)
      throw std::runtime_error("bench: record");
  }

  void close() {
    int const closed = release();
    if (closed < 0 || sam_index_build(path.c_str(), 0) < 0)
      throw std::runtime_error("bench: index");
  }

 private:
  int release() {
    int closed = 0;
    if (record) bam_destroy1(record);
    if (out) closed = sam_close(out);
    if (header) sam_hdr_destroy(header);
    record = nullptr;
    out = nullptr;
    header = nullptr;
    return closed;
  }

  std::string path;
  sam_hdr_t* header;
  samFile* out;
  bam1_t* record;
};

#endif
