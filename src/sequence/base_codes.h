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

// The quality byte of a base whose quality is unknown (SAM's QUAL "*").
// Readers give such a base no evidence: no base, error probability
// max_epsilon.
constexpr unsigned char unknown_quality = 0xff;

// The highest error probability a base gets: that of a base drawn at random,
// which the likelihood turns into 1/4 for every genotype.
constexpr double max_epsilon = 0.75;

// 10^(-q/10) for the quality byte read as a signed 8-bit value, capped at
// max_epsilon: qualities 0 and 1, the bytes 128..254 (negative) and
// unknown_quality give max_epsilon.
double quality_to_epsilon(char q);

// The set `set` with `base` added. Throws std::runtime_error
// "base_union - Internal error" for a set above 15, or for a base outside
// 0..4 added to a set 1..10.
char base_union(char set, char base);

#endif
