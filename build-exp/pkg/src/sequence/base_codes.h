// Base codes, base-set codes and base qualities.
//
// Base code (char 0..4): 0 no base (N or any other character), 1 C, 2 G, 3 A, 4 T.
// Base-set code (char 0..15): a set of bases; 1..4 are the one-base sets.
#ifndef TOVA_BASE_CODES_H
#define TOVA_BASE_CODES_H

#include <string>

#include "tova_armadillo.h"

// Reference letter to base code; lower case gives the same code as upper case,
// every other byte gives 0.
char str_base_conv(char const& c);

// One base code per character of s.
arma::Col<char> create_bases_vector(std::string const& s);

// BAM 4-bit sequence value to base code: 1 A, 2 C, 4 G, 8 T, 15 N.
// Throws std::runtime_error "Error: Unknown 4bit code in bam file" otherwise.
char seq_base_to_int(char const& v);

// 10^(-q/10) for the quality byte read as a signed 8-bit value; no clamping
// (the byte 255, an absent quality, gives about 1.2589).
double quality_to_epsilon(char q);

// The set `set` with `base` added. Throws std::runtime_error
// "base_union - Internal error" for a set above 15, or for a base outside
// 0..4 added to a set 1..10.
char base_union(char set, char base);

#endif
