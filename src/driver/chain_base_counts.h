// Per chain and position, how many of the chain's reads show each base there.
#ifndef TOVA_CHAIN_BASE_COUNTS_H
#define TOVA_CHAIN_BASE_COUNTS_H

#include <vector>

#include "sequence/bam_reader.h"
#include "tova_armadillo.h"

// Columns of a base-count matrix, in base-code order (code 1 C ... 4 T).
constexpr char const* base_count_columns[4] = {"C", "G", "A", "T"};

// One integer matrix per chain k (chains 0 .. first_position.n_elem - 1):
// one row per absolute position first_position(k) .. last_position(k), four
// columns C, G, A, T, each the number of chain k's reads whose own base at
// that position is that base. reads(r) belongs to chain chain_of_read(r);
// only the first chain_of_read.n_elem reads are counted (the ones the fit
// used). A position where a read has no base (code 0: N, blanked by quality,
// a deletion or the gap between joined mates) counts for nothing, and so
// does a base outside its chain's rows. Throws std::invalid_argument when
// there are fewer reads than labels, a label has no chain, or the two
// position vectors differ in length.
arma::field<arma::Mat<int>> chain_base_counts(std::vector<aligned_read> const& reads,
                                              arma::Col<unsigned int> const& chain_of_read,
                                              arma::Col<int> const& first_position,
                                              arma::Col<int> const& last_position);

#endif
