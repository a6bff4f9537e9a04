// The read layout over records built from the input: CIGARs of any length
// and operation (also huge skips and deletions), flags, mate fields, mapping
// and base qualities (also QUAL "*") and positions up to past the sequence
// end. The records go through htslib into a sorted, indexed BAM file, then
// through the layout with several option sets. Every failure must be a
// std::exception; every laid-out read must be consistent, lie on its
// sequence and give no base an error probability above 0.75; the extents and
// counts must agree with the reads.
#include <htslib/hts_log.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "sequence/read_layout.h"

namespace {

// Hands out the input's bytes; 0 once it is used up.
class byte_source {
 public:
  byte_source(uint8_t const* data, size_t size) : data(data), size(size) {}
  uint32_t u8() { return at < size ? data[at++] : 0; }
  uint32_t u16() { return u8() | u8() << 8; }
  uint32_t u32() { return u16() | u16() << 16; }
  bool empty() const { return at >= size; }

 private:
  uint8_t const* data;
  size_t size;
  size_t at = 0;
};

struct record_fields {
  std::string name;
  uint16_t flag;
  int32_t tid;
  int64_t pos;
  uint8_t mapq;
  std::vector<uint32_t> cigar;
  int32_t mtid;
  int64_t mpos;
  std::string seq;
  std::string qual;  // empty: "*"
};

// One record from the input. Lengths of CIGAR operations are mostly small;
// a marker byte asks for one of up to 2^28 - 1.
record_fields next_record(byte_source& in, int64_t sequence_length) {
  record_fields r;
  r.name = "r" + std::to_string(in.u8() % 8);
  r.flag = static_cast<uint16_t>(in.u16());
  r.tid = in.u8() % 8 == 0 ? 1 : 0;
  r.pos = static_cast<int64_t>(in.u16()) % (sequence_length + 64);
  r.mapq = static_cast<uint8_t>(in.u8());
  uint32_t const n_cigar = in.u8() % 9;
  for (uint32_t k = 0; k < n_cigar; ++k) {
    uint32_t const op = in.u8() % 9;
    uint32_t const marker = in.u8();
    uint32_t const length = marker == 0xff ? (in.u32() & 0x0fffffff) : marker % 64;
    r.cigar.push_back(length << BAM_CIGAR_SHIFT | op);
  }
  uint32_t const mate = in.u8();
  r.mtid = mate & 1 ? -1 : (mate & 2 ? 1 - r.tid : r.tid);
  r.mpos = static_cast<int64_t>(in.u16()) % (sequence_length + 64);
  int64_t const query_length =
      r.cigar.empty() ? in.u8() % 32
                      : bam_cigar2qlen(static_cast<int>(r.cigar.size()), r.cigar.data());
  uint32_t const mode = in.u8();
  if (mode % 16 == 0 || query_length > 4096) return r;  // SEQ "*"
  static char const letters[] = "=ACMGRSVTWYHKDBN";
  for (int64_t z = 0; z < query_length; ++z) r.seq += letters[in.u8() % 16];
  switch ((mode >> 4) % 4) {
    case 0:
      break;  // QUAL "*"
    case 1:
      r.qual.assign(r.seq.size(), static_cast<char>(in.u8() % 94));
      break;
    default:
      for (std::size_t z = 0; z < r.seq.size(); ++z) r.qual += static_cast<char>(in.u8());
      break;
  }
  return r;
}

// Writes the records, sorted by position, to a BAM file with an index.
// False when htslib refuses the records or the file.
bool write_indexed_bam(std::string const& path, std::vector<record_fields>& records,
                       int64_t sequence_length) {
  std::stable_sort(records.begin(), records.end(),
                   [](record_fields const& a, record_fields const& b) {
                     return a.tid != b.tid ? a.tid < b.tid : a.pos < b.pos;
                   });
  std::string const text =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(sequence_length) +
      "\n@SQ\tSN:chr2\tLN:100\n";
  sam_hdr_t* header = sam_hdr_parse(text.size(), text.c_str());
  samFile* out = sam_open(path.c_str(), "wb1");
  bam1_t* record = bam_init1();
  // The index is built while writing (sam_index_build would read the file
  // again, and htslib leaks its header on some of its failures).
  std::string const index = path + ".bai";
  bool ok = header && out && record && sam_hdr_write(out, header) == 0 &&
            sam_idx_init(out, header, 0, index.c_str()) == 0;
  for (std::size_t i = 0; ok && i < records.size(); ++i) {
    record_fields const& r = records[i];
    if (bam_set1(record, r.name.size(), r.name.c_str(), r.flag, r.tid, r.pos, r.mapq,
                 r.cigar.size(), r.cigar.data(), r.mtid, r.mpos, 0, r.seq.size(),
                 r.seq.empty() ? nullptr : r.seq.c_str(), r.qual.empty() ? nullptr : r.qual.c_str(),
                 0) < 0)
      continue;
    ok = sam_write1(out, header, record) >= 0;
  }
  if (ok) ok = sam_idx_save(out) == 0;
  if (record) bam_destroy1(record);
  if (out && sam_close(out) < 0) ok = false;
  if (header) sam_hdr_destroy(header);
  return ok;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void check_reads(std::vector<aligned_read> const& reads, layout_options const& options,
                 int64_t sequence_length) {
  for (aligned_read const& read : reads) {
    check(read.bases.n_elem == read.length && read.epsilon.n_elem == read.length);
    if (options.cigar) {
      check(read.length >= 1 && read.length <= options.max_span);
      check(read.position >= 0 && read.position + int64_t{read.length} <= sequence_length);
    }
    for (arma::uword z = 0; z < read.length; ++z) {
      check(read.bases(z) >= 0 && read.bases(z) <= 4);
      check(read.epsilon(z) > 0 && read.epsilon(z) <= 0.75);
      // The raw reader keeps an N's own quality; the layout gives no base 0.75.
      check(!options.cigar || read.bases(z) != 0 || read.epsilon(z) == no_base_epsilon);
    }
  }
}

void check_counts(read_counts const& c) {
  check(c.records == c.flag + c.mapq + c.no_bases + c.reads + c.mates_merged);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts_set_log_level(HTS_LOG_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  byte_source in(data, size);
  int64_t const sequence_length = 1 + in.u16() % 3000;
  uint32_t const n_records = 1 + in.u8() % 24;
  uint32_t const option_bits = in.u8();
  std::vector<record_fields> records;
  for (uint32_t i = 0; i < n_records && !in.empty(); ++i)
    records.push_back(next_record(in, sequence_length));
  static std::string const bam = fuzz::scratch_dir() + "/layout.bam";
  if (!write_indexed_bam(bam, records, sequence_length)) return 0;

  layout_options options;
  options.cigar = true;
  options.exclude_flags = option_bits & 1 ? 0xf04 : 0;
  options.min_mapq = option_bits & 2 ? 20 : 0;
  options.min_base_quality = option_bits & 4 ? 20 : 0;
  options.merge_mates = (option_bits & 8) == 0;
  // Unlimited (the sequence end bounds a read) and the models' 300 bases.
  for (uint32_t max_span : {options.max_span, 300u}) {
    options.max_span = max_span;
    int32_t const end = option_bits & 16 ? 1 << 30 : static_cast<int32_t>(sequence_length);
    read_counts counts;
    std::vector<aligned_read> reads;
    bool laid_out = true;
    try {
      reads = fetch_laid_out_reads(bam, "chr1", 0, end, options, counts);
    } catch (std::exception const&) {
      laid_out = false;
    }
    check_reads(reads, options, sequence_length);
    if (!laid_out) continue;
    check_counts(counts);
    read_counts extent_counts;
    std::vector<read_extent> const extents =
        fetch_laid_out_extents(bam, "chr1", 0, end, options, extent_counts);
    check(extents.size() == reads.size() && extent_counts.reads == counts.reads &&
          extent_counts.records == counts.records);
    for (std::size_t i = 0; i < reads.size(); ++i)
      check(extents[i].first == reads[i].position &&
            int64_t{extents[i].last} == reads[i].position + int64_t{reads[i].length} - 1);
  }
  layout_options raw;
  read_counts raw_counts;
  try {
    check_reads(fetch_laid_out_reads(bam, "chr1", 0, 1 << 30, raw, raw_counts), raw,
                sequence_length);
  } catch (std::exception const&) {
  }
  return 0;
}
