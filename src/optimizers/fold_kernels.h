// The per-position loops of the fast search's fold estimates, its hot
// loops: for a read move, at each position of the read inside a chain's
// span, the chain's new term with or without the read (the best of the
// twelve cached sums plus or minus the read's log-likelihoods); for a chain
// move, at each position two chains share, the merged term (the best of
// both chains' sums less one prior). Each loop adds the terms' changes
// against the cached terms, and the bounds of their errors, to the fold's
// four per-strand sums.
//
// Two builds of each loop give the same sums bit for bit: a baseline one
// (SSE2 pairs, or scalar code without SSE2) and, on x86-64 processors with
// AVX, one that takes the best of the sums four lanes at a time. Every lane
// does the same IEEE operations in the same order as the baseline; the best
// of the genotypes is found in another order, which gives the same number
// unless that number is zero (+0 and -0 tie), so a fold that meets a zero is
// formed again by the baseline loop. The build is chosen once per process
// from the processor; tests can force the baseline.
#ifndef TOVA_FOLD_KERNELS_H
#define TOVA_FOLD_KERNELS_H

#include <cstddef>

// Positions [first, first + n) of a read r inside a chain c's span; every
// pointer is at the first of them.
struct read_fold_input {
  std::size_t n = 0;
  unsigned int const* depth = nullptr;  // c's members covering each position
  double const* sums = nullptr;         // c's twelve sums per position
  double const* terms = nullptr;        // c's two terms per position
  double const* mass = nullptr;         // c's mass per position
  double const* loglike = nullptr;      // r's twelve log-likelihoods per position
  // With r: r's largest |log-likelihood| per position (absmax), and r's own
  // two terms per position (lone: its term where c has no member). Without
  // r: absmax unused, and lone the best genotype prior, one per position (the
  // term where r is c's only member there).
  double const* absmax = nullptr;
  double const* lone = nullptr;
  // 2 gamma_of(d + 1) by depth d (twice_gamma_above of the search).
  double const* twice_gamma_above = nullptr;
};

// The four per-strand sums of a fold estimate, eight doubles: change (the
// sum of the terms' changes), its magnitude, the new terms' magnitudes and
// their error bounds, two strands each. The loops add n changes to them, in
// position order.
//
// With r (c gains r): where c has depth d > 0 the new term is the best of
// sums + loglike, with error 2 gamma_of(d + 1) (mass + absmax); where d is 0
// it is r's own term, with error 0. Without r (c loses r, which covers every
// position): where d > 1 the new term is the best of sums - loglike, with
// error 2 gamma_of(d) mass; where d is 1 it is the prior's best, error 0.
// Each position adds (new - old, |new|, error + u |new|) to the sums.
void add_fold_with_read(read_fold_input const& in, double sums[8]);
void add_fold_without_read(read_fold_input const& in, double sums[8]);

// Positions [first, first + n) shared by the spans of chains a and b;
// every pointer is at the first of them.
struct chain_fold_input {
  std::size_t n = 0;
  unsigned int const* depth_a = nullptr;  // members covering each position
  unsigned int const* depth_b = nullptr;
  double const* sums_a = nullptr;  // twelve sums per position
  double const* sums_b = nullptr;
  double const* terms_a = nullptr;  // two terms per position
  double const* terms_b = nullptr;
  double const* mass_a = nullptr;  // mass per position
  double const* mass_b = nullptr;
  double const* genotype_prior = nullptr;     // six per position
  unsigned int const* count = nullptr;        // chains covering each position
  double const* chain_count_prior = nullptr;  // log prior of k + 1 chains, by k
};

// The sums of merging b into a at those positions, in position order. Where
// both have members the merged term is the best of sums_a + sums_b less the
// genotype prior, with error 3 gamma_of(da + db + 2) (mass_a + mass_b), and
// the chain count drops by one there; each such position adds
// (t - term_a - term_b, its magnitude, |t|, error + 2 u (|t| + |change|))
// to sums and (change of the count prior, its magnitude, 1) to prior.
// Elsewhere the merged term is the present chain's: the other's term is
// subtracted (b's where a has members, otherwise a's) and its magnitude
// added.
void add_chain_fold(chain_fold_input const& in, double sums[8], double prior[3]);

// Whether the loops run their AVX build (the processor has AVX and the
// baseline is not forced).
bool fold_kernels_use_avx();
// Forces the baseline loops (on) or lets the processor choose again (off).
// Affects later calls on every thread; meant for tests.
void force_baseline_fold_kernels(bool on);

#endif
