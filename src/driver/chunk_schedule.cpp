#include "driver/chunk_schedule.h"

#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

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

}  // namespace

std::vector<long long> chunk_read_counts(std::string const& bam_file,
                                         arma::field<std::string> const& names,
                                         arma::Col<int> const& starts, arma::Col<int> const& ends,
                                         unsigned int read_limit) {
  std::vector<long long> counts(starts.n_elem, -1);
  std::unique_ptr<samFile, file_closer> file(sam_open(bam_file.c_str(), "rb"));
  if (!file || hts_get_format(file.get())->format != htsExactFormat::bam) return counts;
  std::unique_ptr<sam_hdr_t, header_destroyer> header(sam_hdr_read(file.get()));
  if (!header) return counts;
  std::unique_ptr<hts_idx_t, index_destroyer> index(sam_index_load(file.get(), bam_file.c_str()));
  if (!index) return counts;
  std::unique_ptr<bam1_t, record_destroyer> record(bam_init1());
  if (!record) throw std::bad_alloc();

  for (arma::uword i = 0; i < starts.n_elem; ++i) {
    if (i >= ends.n_elem || i >= names.n_elem) continue;
    int tid = -1;
    hts_pos_t beg = 0;
    hts_pos_t end = 0;
    sam_parse_region(header.get(), names(i).c_str(), &tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP);
    if (tid < 0) continue;
    if (ends(i) <= starts(i)) {
      counts[i] = 0;
      continue;
    }
    std::unique_ptr<hts_itr_t, iterator_destroyer> iterator(
        sam_itr_queryi(index.get(), tid, starts(i), ends(i)));
    if (!iterator) continue;
    long long n = 0;
    int status;
    while ((status = sam_itr_next(file.get(), iterator.get(), record.get())) >= 0) ++n;
    if (status < -1) continue;
    counts[i] = std::min<long long>(n, read_limit);
  }
  return counts;
}

std::vector<unsigned int> chunk_start_order(std::vector<long long> const& counts) {
  std::vector<unsigned int> order(counts.size());
  std::iota(order.begin(), order.end(), 0u);
  auto key = [&](unsigned int i) {
    return counts[i] < 0 ? std::numeric_limits<long long>::max() : counts[i];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned int a, unsigned int b) { return key(a) > key(b); });
  return order;
}
