#include "sequence/read_layout.h"

#include <htslib/sam.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "sequence/base_codes.h"

namespace {

// Base code of every 4-bit value; codes other than A, C, G, T, N (the
// ambiguity letters and "=") give no base instead of failing the query.
struct base_table {
  char code[16];
  base_table() {
    for (int value = 0; value < 16; ++value) {
      try {
        code[value] = seq_base_to_int(static_cast<char>(value));
      } catch (std::runtime_error const&) {
        code[value] = 0;
      }
    }
  }
};

base_table const k_bases;

// FNV-1a of the record name; never 0, which means no name.
uint64_t name_key_of(bam1_t const* record) {
  uint64_t h = 1469598103934665603ull;
  for (char const* c = bam_get_qname(record); *c != '\0'; ++c) {
    h ^= static_cast<unsigned char>(*c);
    h *= 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

bool places_bases(int op) { return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF; }

// The reference positions from the record's position to the end of its
// sequence (the BAM header's length; the end of the position range when the
// header gives none). Bases past the end are no evidence: a read is clipped
// there.
int64_t room_to_end(bam1_t const* record, int64_t sequence_length) {
  int64_t const end = sequence_length > 0 ? sequence_length : int64_t{INT32_MAX} + 1;
  return end - record->core.pos;
}

// Whether the record is kept; counts the reason when it is not. `span` is
// its aligned reference span, clipped at the sequence end.
bool keep_record(bam1_t const* record, layout_options const& options, int64_t sequence_length,
                 read_counts& counts, uint32_t& span) {
  if (record->core.flag & options.exclude_flags) {
    ++counts.flag;
    return false;
  }
  if (static_cast<int>(record->core.qual) < options.min_mapq) {
    ++counts.mapq;
    return false;
  }
  uint32_t const* cigar = bam_get_cigar(record);
  int64_t const room = room_to_end(record, sequence_length);
  bool aligned = false;
  int64_t reference = 0;
  for (uint32_t k = 0; k < record->core.n_cigar && !aligned && reference < room; ++k) {
    int const op = bam_cigar_op(cigar[k]);
    aligned = places_bases(op) && bam_cigar_oplen(cigar[k]) > 0;
    if (bam_cigar_type(op) & 2) reference += bam_cigar_oplen(cigar[k]);
  }
  if (record->core.l_qseq <= 0 || !aligned) {
    ++counts.no_bases;
    return false;
  }
  span = static_cast<uint32_t>(
      std::min<int64_t>(bam_cigar2rlen(static_cast<int>(record->core.n_cigar), cigar), room));
  return true;
}

// The record's aligned bases on its reference span: M, = and X place bases,
// I and S are skipped, D and N leave positions without a base, H and P do
// nothing; a base of unknown quality, or below the minimum, is no base.
// Nothing is allocated for a span longer than the options allow.
aligned_read lay_out(bam1_t const* record, uint32_t span, layout_options const& options) {
  if (span > options.max_span) throw std::runtime_error("Read exceeds max length");
  aligned_read read{static_cast<int32_t>(record->core.pos), span, arma::Col<char>(span),
                    arma::Col<double>(span), name_key_of(record)};
  read.bases.zeros();
  read.epsilon.fill(no_base_epsilon);
  uint8_t const* sequence = bam_get_seq(record);
  uint8_t const* quality = bam_get_qual(record);
  uint32_t const* cigar = bam_get_cigar(record);
  int32_t const stored = record->core.l_qseq;
  int32_t query = 0;
  int64_t reference = 0;
  for (uint32_t k = 0; k < record->core.n_cigar && reference < span; ++k) {
    int const op = bam_cigar_op(cigar[k]);
    uint32_t const length = bam_cigar_oplen(cigar[k]);
    int const consumes = bam_cigar_type(op);  // bit 1: query, bit 2: reference
    if (places_bases(op)) {
      for (uint32_t z = 0; z < length && reference + z < span; ++z) {
        int32_t const q = query + static_cast<int32_t>(z);
        if (q >= stored) break;  // htslib checks the lengths agree; never read past the bases
        uint8_t const score = quality[q];
        if (score == unknown_quality ||
            (options.min_base_quality > 0 && static_cast<int>(score) < options.min_base_quality))
          continue;
        char const base = k_bases.code[bam_seqi(sequence, q)];
        if (base == 0) continue;
        read.bases(reference + z) = base;
        read.epsilon(reference + z) = quality_to_epsilon(static_cast<char>(score));
      }
    }
    if (consumes & 1) query += static_cast<int32_t>(length);
    if (consumes & 2) reference += length;
  }
  return read;
}

// Adds the second mate to the first one's read: the read then spans both,
// the gap between them without bases; where both show a base, the one of
// higher quality (lower error) counts once, and mates that disagree leave no
// base.
void join_into(aligned_read& first, aligned_read const& second) {
  int64_t const last = std::max<int64_t>(int64_t{first.position} + first.length,
                                         int64_t{second.position} + second.length);
  uint32_t const length = static_cast<uint32_t>(last - first.position);
  if (length > first.length) {
    first.bases.resize(length);
    first.epsilon.resize(length);
    first.bases.subvec(first.length, length - 1).zeros();
    first.epsilon.subvec(first.length, length - 1).fill(no_base_epsilon);
    first.length = length;
  }
  uint32_t const shift = static_cast<uint32_t>(second.position - first.position);
  for (uint32_t z = 0; z < second.length; ++z) {
    char const base = second.bases(z);
    if (base == 0) continue;
    char& mine = first.bases(shift + z);
    double& error = first.epsilon(shift + z);
    if (mine == 0) {
      mine = base;
      error = second.epsilon(z);
    } else if (mine == base) {
      error = std::min(error, second.epsilon(z));
    } else {
      mine = 0;
      error = no_base_epsilon;
    }
  }
}

// Finds the first mate of a record among the records seen before it. Two
// records are mates when they share the name, both are flagged paired and
// properly paired, both mapped with their mate mapped, neither secondary nor
// supplementary, one is the first and the other the last segment, they lie on
// one sequence, and each one's mate position is the other one's position.
class mate_finder {
 public:
  explicit mate_finder(layout_options const& options) : options(options) {}

  // The unit (index of a read of the output) that `record` joins, or -1 when
  // it makes a read of its own, which will be unit `own_unit`. `last` is the
  // record's last reference position.
  long find(bam1_t const* record, int64_t last, std::size_t own_unit, read_counts& counts) {
    if (!options.merge_mates || !candidate(record)) return -1;
    std::string name(bam_get_qname(record));
    auto const found = pending.find(name);
    if (found != pending.end() && mates(found->second, record)) {
      first_mate const first = found->second;
      pending.erase(found);
      if (std::max(first.last, last) - first.position + 1 <= int64_t{options.max_span}) {
        ++counts.mates_merged;
        return static_cast<long>(first.unit);
      }
      ++counts.mates_apart;
      return -1;
    }
    pending[std::move(name)] =
        first_mate{own_unit, record->core.flag, static_cast<int64_t>(record->core.pos),
                   static_cast<int64_t>(record->core.mpos), last};
    return -1;
  }

 private:
  struct first_mate {
    std::size_t unit;
    uint16_t flag;
    int64_t position;
    int64_t mate_position;
    int64_t last;
  };

  static bool candidate(bam1_t const* record) {
    uint16_t const flag = record->core.flag;
    uint16_t const segment = flag & (BAM_FREAD1 | BAM_FREAD2);
    return (flag & BAM_FPAIRED) && (flag & BAM_FPROPER_PAIR) &&
           !(flag & (BAM_FUNMAP | BAM_FMUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) &&
           (segment == BAM_FREAD1 || segment == BAM_FREAD2) &&
           record->core.mtid == record->core.tid;
  }

  static bool mates(first_mate const& first, bam1_t const* second) {
    return (first.flag & (BAM_FREAD1 | BAM_FREAD2)) !=
               (second->core.flag & (BAM_FREAD1 | BAM_FREAD2)) &&
           first.mate_position == second->core.pos && second->core.mpos == first.position;
  }

  layout_options const& options;
  std::unordered_map<std::string, first_mate> pending;
};

// The records of the query that the options keep, each with its span and
// last position: a record that begins a new unit (read or fragment) goes to
// add(record, span, last), which appends it to `units`; the mate of a unit
// goes to join(unit, record, span, last). Counts the records and, at the
// end, the units.
template <typename Source, typename Units, typename Add, typename Join>
void for_each_kept_record(Source& source, std::string const& region, int32_t start, int32_t end,
                          layout_options const& options, read_counts& counts, Units& units, Add add,
                          Join join) {
  mate_finder finder(options);
  int64_t sequence_length = 0;
  for_each_bam_record(
      source, region, start, end,
      [&](bam1_t const* record) {
        ++counts.records;
        uint32_t span = 0;
        if (!keep_record(record, options, sequence_length, counts, span)) return;
        int64_t const last = int64_t{record->core.pos} + span - 1;
        long const unit = finder.find(record, last, units.size(), counts);
        if (unit < 0) {
          add(record, span, last);
        } else {
          join(units[static_cast<std::size_t>(unit)], record, span, last);
        }
      },
      sequence_length);
  counts.reads += static_cast<unsigned int>(units.size());
}

// The raw reader's reads of the query.
void fetch_raw(std::string const& filename, std::string const& region, int32_t start, int32_t end,
               std::vector<aligned_read>& reads) {
  bam_reader reader(filename, region, start, end);
  reader.fetch();
  reads = std::move(reader.reads);
}

void fetch_raw(bam_source& source, std::string const& region, int32_t start, int32_t end,
               std::vector<aligned_read>& reads) {
  fetch_reads(source, region, start, end, reads);
}

}  // namespace

void read_counts::add(read_counts const& other) {
  records += other.records;
  flag += other.flag;
  mapq += other.mapq;
  no_bases += other.no_bases;
  mates_merged += other.mates_merged;
  mates_apart += other.mates_apart;
  reads += other.reads;
}

namespace {

// The laid-out reads of the query through `source`, a file name or an open
// bam_source.
template <typename Source>
std::vector<aligned_read> laid_out_reads(Source& source, std::string const& region, int32_t start,
                                         int32_t end, layout_options const& options,
                                         read_counts& counts) {
  if (!options.cigar) {
    std::vector<aligned_read> raw;
    fetch_raw(source, region, start, end, raw);
    counts.records += static_cast<unsigned int>(raw.size());
    counts.reads += static_cast<unsigned int>(raw.size());
    return raw;
  }
  // A deque, so that growing it never copies the reads (Armadillo's moves
  // are not noexcept, so a growing vector would).
  std::deque<aligned_read> reads;
  for_each_kept_record(
      source, region, start, end, options, counts, reads,
      [&](bam1_t const* record, uint32_t span, int64_t) {
        reads.push_back(lay_out(record, span, options));
      },
      [&](aligned_read& unit, bam1_t const* record, uint32_t span, int64_t) {
        join_into(unit, lay_out(record, span, options));
      });
  std::vector<aligned_read> out;
  out.reserve(reads.size());
  for (aligned_read& read : reads) out.push_back(std::move(read));
  return out;
}

}  // namespace

std::vector<aligned_read> fetch_laid_out_reads(std::string const& filename,
                                               std::string const& region, int32_t start,
                                               int32_t end, layout_options const& options,
                                               read_counts& counts) {
  std::string const& source = filename;
  return laid_out_reads(source, region, start, end, options, counts);
}

std::vector<aligned_read> fetch_laid_out_reads(bam_source& source, std::string const& region,
                                               int32_t start, int32_t end,
                                               layout_options const& options, read_counts& counts) {
  return laid_out_reads(source, region, start, end, options, counts);
}

std::vector<read_extent> fetch_laid_out_extents(std::string const& filename,
                                                std::string const& region, int32_t start,
                                                int32_t end, layout_options const& options,
                                                read_counts& counts) {
  std::vector<read_extent> extents;
  for_each_kept_record(
      filename, region, start, end, options, counts, extents,
      [&](bam1_t const* record, uint32_t, int64_t last) {
        extents.push_back(
            read_extent{static_cast<int32_t>(record->core.pos), static_cast<int32_t>(last)});
      },
      [&](read_extent& unit, bam1_t const*, uint32_t, int64_t last) {
        unit.last = std::max(unit.last, static_cast<int32_t>(last));
      });
  return extents;
}
