#include "sequence/bam_reader.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>

#include "sequence/bam_index_check.h"
#include "sequence/base_codes.h"
#include "sequence/io_messages.h"
#include "sequence/local_path.h"

namespace {

struct file_closer {
  void operator()(samFile* file) const { sam_close(file); }
};
struct header_destroyer {
  void operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
};
struct index_destroyer {
  void operator()(hts_idx_t* index) const { hts_idx_destroy(index); }
};
struct iterator_destroyer {
  void operator()(hts_itr_t* iterator) const { hts_itr_destroy(iterator); }
};
struct record_destroyer {
  void operator()(bam1_t* record) const { bam_destroy1(record); }
};

// The open file, its header and index, released in reverse order on every
// way out of a query.
struct open_bam {
  std::unique_ptr<samFile, file_closer> file;
  std::unique_ptr<sam_hdr_t, header_destroyer> header;
  std::unique_ptr<hts_idx_t, index_destroyer> index;
};

// A local file that is missing or not a regular file fails here, before
// htslib would print its own message for what the caller reports anyway.
bool openable(std::string const& filename) {
  if (!is_plain_local_path(filename)) return true;
  struct stat info;
  std::string const data_path = filename.substr(0, filename.find(HTS_IDX_DELIM));
  return stat(data_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

open_bam open_indexed_bam(std::string const& filename) {
  silence_htslib_log();  // every failure below is reported by its exception
  open_bam opened;
  if (openable(filename)) {
    errno = 0;
    opened.file.reset(sam_open(filename.c_str(), "rb"));
    // A file that exists but cannot be opened: say why.
    if (!opened.file && errno != 0 && errno != ENOENT && is_plain_local_path(filename))
      throw std::runtime_error(
          "Fail to open BAM file: " + filename.substr(0, filename.find(HTS_IDX_DELIM)) + " (" +
          errno_text(errno) + ").\n");
  }
  // Only BAM files: htslib would also open SAM text or CRAM here.
  bool const is_bam =
      opened.file && hts_get_format(opened.file.get())->format == htsExactFormat::bam;
  // A file cut at a block boundary reads like a shorter, intact one; only the
  // missing end-of-file block tells it apart. Checked before the header, whose
  // reader would otherwise warn about it on the console.
  if (is_bam && bgzf_check_EOF(opened.file->fp.bgzf) == 0)
    throw std::runtime_error("BAM file is truncated: end-of-file marker missing.\n");
  if (is_bam) opened.header.reset(sam_hdr_read(opened.file.get()));
  if (!opened.header) throw std::runtime_error("Fail to open BAM file.\n");
  // htslib loads exactly the index file that passed the structure check; the
  // index of a remote file (or one named through a scheme) is left to htslib.
  if (!is_plain_local_path(filename)) {
    opened.index.reset(sam_index_load(opened.file.get(), filename.c_str()));
  } else {
    std::string const index_path = checked_bam_index(filename, sam_hdr_nref(opened.header.get()));
    std::string const data_path = filename.substr(0, filename.find(HTS_IDX_DELIM));
    errno = 0;
    opened.index.reset(
        sam_index_load3(opened.file.get(), data_path.c_str(), index_path.c_str(), 0));
    if (!opened.index) throw_unopened_index(index_path, errno);
  }
  if (!opened.index) throw std::runtime_error("BAM indexing file is not available.\n");
  return opened;
}

// The sequence id named by `region`, resolved as a region text ("name" or
// "name:beg-end"). Only the id counts: a range that fails to parse
// ("name:200-100") still leaves the id of the name it follows.
int resolve_sequence(sam_hdr_t* header, std::string const& region) {
  int tid = -1;
  hts_pos_t beg = 0;
  hts_pos_t end = 0;
  sam_parse_region(header, region.c_str(), &tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP);
  if (tid < 0) throw std::runtime_error("Invalid region \n");
  return tid;
}

// seq_base_to_int for every 4-bit value, looked up per base; a value it
// rejects is handed to it again to raise its error.
struct four_bit_table {
  char code[16];
  bool known[16];
  four_bit_table() {
    for (int value = 0; value < 16; ++value) {
      try {
        code[value] = seq_base_to_int(static_cast<char>(value));
        known[value] = true;
      } catch (std::runtime_error const&) {
        code[value] = 0;
        known[value] = false;
      }
    }
  }
};

four_bit_table const k_four_bit;

void collect_read(bam1_t const* record, std::deque<aligned_read>& reads) {
  uint32_t const n = static_cast<uint32_t>(record->core.l_qseq);
  aligned_read read{static_cast<int32_t>(record->core.pos), n, arma::Col<char>(n),
                    arma::Col<double>(n)};
  uint8_t const* sequence = bam_get_seq(record);
  uint8_t const* quality = bam_get_qual(record);
  char* bases = read.bases.memptr();
  double* epsilon = read.epsilon.memptr();
  for (uint32_t i = 0; i < n; ++i) {
    int const value = bam_seqi(sequence, i);
    if (!k_four_bit.known[value]) seq_base_to_int(static_cast<char>(value));
    // A base of unknown quality is no evidence.
    bases[i] = quality[i] == unknown_quality ? 0 : k_four_bit.code[value];
    epsilon[i] = quality_to_epsilon(static_cast<char>(quality[i]));
  }
  reads.push_back(std::move(read));
}

// Moves the collected reads to the end of `reads`. Reserving first lets the
// vector move them (Armadillo's move constructors are not noexcept, so a
// growing vector would copy every read it holds).
void append(std::deque<aligned_read>& collected, std::vector<aligned_read>& reads) {
  reads.reserve(reads.size() + collected.size());
  for (aligned_read& read : collected) reads.push_back(std::move(read));
  collected.clear();
}

void collect_read_info(bam1_t const* record, std::vector<read_info>& reads_info) {
  reads_info.push_back(read_info{static_cast<int32_t>(record->core.pos),
                                 static_cast<uint32_t>(record->core.l_qseq)});
}

// Hands every record overlapping [start, end) of sequence `tid` of an open
// file to `collect`, in file order. An empty or reversed interval overlaps
// nothing.
template <typename Collect>
void query_open(open_bam& bam, int tid, int32_t start, int32_t end, Collect& collect) {
  if (end <= start) return;
  std::unique_ptr<hts_itr_t, iterator_destroyer> iterator(
      sam_itr_queryi(bam.index.get(), tid, start, end));
  if (!iterator) throw std::runtime_error("Fail to query the BAM index.\n");
  std::unique_ptr<bam1_t, record_destroyer> record(bam_init1());
  if (!record) throw std::bad_alloc();

  int status;
  while ((status = sam_itr_next(bam.file.get(), iterator.get(), record.get())) >= 0)
    collect(record.get());
  // -1 is the end of the query; anything below is a failed read, which must
  // not pass for a query that found fewer reads.
  if (status < -1) throw std::runtime_error("Error reading BAM file: truncated or corrupt data.\n");
}

// Hands every record overlapping [start, end) on the sequence named by
// `region` to `collect`, in file order.
template <typename Collect>
void query(std::string const& filename, std::string const& region, int32_t start, int32_t end,
           Collect collect, int64_t* sequence_length = nullptr) {
  open_bam bam = open_indexed_bam(filename);
  int const tid = resolve_sequence(bam.header.get(), region);
  if (sequence_length) *sequence_length = sam_hdr_tid2len(bam.header.get(), tid);
  query_open(bam, tid, start, end, collect);
}

}  // namespace

struct bam_source::open_file {
  open_bam bam;
};

bam_source::bam_source(std::string filename, int cache_bytes)
    : path(std::move(filename)), cache_bytes(cache_bytes) {}

bam_source::~bam_source() = default;

bam_source::open_file& bam_source::opened() {
  if (!file) {
    auto fresh = std::make_unique<open_file>(open_file{open_indexed_bam(path)});
    bgzf_set_cache_size(fresh->bam.file->fp.bgzf, cache_bytes);
    file = std::move(fresh);
  }
  return *file;
}

void bam_source::close() { file.reset(); }

namespace {

// The query through an open source; a failure closes it.
template <typename Collect>
void query(bam_source& source, std::string const& region, int32_t start, int32_t end,
           Collect collect, int64_t* sequence_length = nullptr) {
  try {
    open_bam& bam = source.opened().bam;
    int const tid = resolve_sequence(bam.header.get(), region);
    if (sequence_length) *sequence_length = sam_hdr_tid2len(bam.header.get(), tid);
    query_open(bam, tid, start, end, collect);
  } catch (...) {
    source.close();
    throw;
  }
}

}  // namespace

void fetch_reads(bam_source& source, std::string const& region, int32_t start, int32_t end,
                 std::vector<aligned_read>& reads) {
  std::deque<aligned_read> collected;
  try {
    query(source, region, start, end,
          [&collected](bam1_t const* record) { collect_read(record, collected); });
  } catch (...) {
    append(collected, reads);
    throw;
  }
  append(collected, reads);
}

void for_each_bam_record(bam_source& source, std::string const& region, int32_t start, int32_t end,
                         std::function<void(bam1_t const*)> const& visit,
                         int64_t& sequence_length) {
  query(source, region, start, end, visit, &sequence_length);
}

bam_reader::bam_reader(std::string const& filename, std::string const& region, int32_t start,
                       int32_t end)
    : filename(filename), region(region), start(start), end(end) {}

void bam_reader::fetch() {
  std::deque<aligned_read> collected;
  try {
    query(filename, region, start, end,
          [&collected](bam1_t const* record) { collect_read(record, collected); });
  } catch (...) {
    append(collected, reads);  // the reads met before a failure stay, as documented
    throw;
  }
  append(collected, reads);
}

void bam_reader::fetch_reads_info() {
  query(filename, region, start, end,
        [this](bam1_t const* record) { collect_read_info(record, reads_info); });
}

void for_each_bam_record(std::string const& filename, std::string const& region, int32_t start,
                         int32_t end, std::function<void(bam1_t const*)> const& visit) {
  query(filename, region, start, end, visit);
}

void for_each_bam_record(std::string const& filename, std::string const& region, int32_t start,
                         int32_t end, std::function<void(bam1_t const*)> const& visit,
                         int64_t& sequence_length) {
  query(filename, region, start, end, visit, &sequence_length);
}
