// R operations behind r_Tova_read_fasta, r_Tova_fetch_reads and
// r_Tova_fetch_reads_info: one query each, its result built with the bridge.
#include <string>
#include <utility>

#include "host/operations.h"
#include "host/r_bridge.h"
#include "sequence/bam_reader.h"
#include "sequence/base_codes.h"
#include "sequence/fasta_reader.h"

namespace {

// Converts the four arguments that both fetch operations share. The caller decides what to load:
// fetch() before using reads, fetch_reads_info() before using reads_info.
bam_reader reader_from(SEXP file, SEXP region, SEXP start, SEXP end) {
  std::string const filename = get_value<std::string>(file);
  std::string const region_text = get_value<std::string>(region);
  int const first = get_value<int>(start);
  int const last = get_value<int>(end);
  return bam_reader(filename, region_text, first, last);
}

}  // namespace

SEXP Tova_read_fasta(SEXP file, SEXP name, SEXP start, SEXP length) {
  std::string const filename = get_value<std::string>(file);
  std::string const sequence = get_value<std::string>(name);
  int const first = get_value<int>(start);
  unsigned int const count = static_cast<unsigned int>(get_value<int>(length));
  // R receives a vector of char codes made by create_bases_vector, not the text that read_fasta
  // returns.
  arma::Col<char> const codes = create_bases_vector(read_fasta(filename, sequence, first, count));
  return r_value_of(codes);
}

// Splits the reader's records into four parallel results, where index i is the same read in each;
// a region without reads gives four results of length zero.
SEXP Tova_fetch_reads(SEXP file, SEXP region, SEXP start, SEXP end) {
  bam_reader reader = reader_from(file, region, start, end);
  // Has to run before the sizes below are taken from reader.reads.
  reader.fetch();

  arma::uword const n = reader.reads.size();
  arma::field<arma::Col<char>> reads(n);
  arma::field<arma::Col<double>> quality(n);
  arma::Col<int> positions(n);
  arma::Col<unsigned int> lengths(n);
  for (arma::uword i = 0; i < n; ++i) {
    // A reference, so the moves below take the vectors out of the reader's own record instead of
    // out of a copy.
    aligned_read& read = reader.reads[i];
    reads(i) = std::move(read.bases);
    quality(i) = std::move(read.epsilon);
    positions(i) = read.position;
    lengths(i) = read.length;
  }
  // The records have given up their vectors and are not used again, so they go before the R list
  // is built.
  reader.reads.clear();

  r_list list;
  list.attach(r_object(reads), "reads");
  list.attach(r_object(quality), "quality");
  list.attach(r_object(positions), "positions");
  list.attach(r_object(lengths), "lengths");
  return r_value_of(list);
}

// The lighter sibling of Tova_fetch_reads: it reads reads_info instead of reads and returns
// positions and lengths under the same names, without bases or qualities.
SEXP Tova_fetch_reads_info(SEXP file, SEXP region, SEXP start, SEXP end) {
  bam_reader reader = reader_from(file, region, start, end);
  reader.fetch_reads_info();

  arma::uword const n = reader.reads_info.size();
  arma::Col<int> positions(n);
  arma::Col<unsigned int> lengths(n);
  for (arma::uword i = 0; i < n; ++i) {
    positions(i) = reader.reads_info[i].position;
    lengths(i) = reader.reads_info[i].length;
  }

  r_list list;
  list.attach(r_object(positions), "positions");
  list.attach(r_object(lengths), "lengths");
  return r_value_of(list);
}
