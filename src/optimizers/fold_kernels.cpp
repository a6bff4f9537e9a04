// The per-position loops of the fold estimates: a baseline build and an AVX
// build chosen at run time (see fold_kernels.h).
#include "optimizers/fold_kernels.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "optimizers/rounding_bounds.h"
#include "optimizers/strand_pair.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
// The AVX build relies on GNU extensions: a per-function target attribute and the CPU builtins.
// Only the marked functions use AVX, so the rest of the file can still run on a processor without
// it, provided cpu_has_avx is tested before either marked function is called.
#define TOVA_FOLD_AVX 1
#include <immintrin.h>
#endif

namespace {

// Where the new term is not the best of the sums: c has no member there
// (with r), or r is its only one (without r).
template <bool with_read>
bool lone_at(unsigned int depth) {
  // Without r, depth 0 is not expected, since r itself covers the position. Testing <= 1 rather
  // than == 1 still matters: it keeps the depth - 1 index in term_error_at from wrapping round.
  return with_read ? depth == 0 : depth <= 1;
}

// The error bound of a new term that is the best of the sums.
template <bool with_read>
double term_error_at(read_fold_input const& in, std::size_t i, unsigned int depth) {
  // twice_gamma_above[d - 1] is 2 gamma_of(d).
  return with_read ? in.twice_gamma_above[depth] * (in.mass[i] + in.absmax[i])
                   : in.twice_gamma_above[depth - 1] * in.mass[i];
}

// Per strand the largest of sums[2 g + s] +- ll[2 g + s] over the genotypes
// g, the first of equal ones, NaN never winning.
template <bool with_read>
strand_pair best_of(double const* sums, double const* ll) {
  // Starting from -inf means there is a number to keep even when the first genotype's value is
  // NaN.
  strand_pair best = strand_pair::both(minus_inf);
  for (int g = 0; g < 6; ++g) {
    strand_pair const s = strand_pair::load_pair(sums + 2 * g);
    strand_pair const l = strand_pair::load_pair(ll + 2 * g);
    best = greater_of(with_read ? s + l : s - l, best);
  }
  return best;
}

// The sums in out are continued, not started afresh: they are loaded, extended by in.n positions
// and stored back. With n = 0 they come back unchanged.
template <bool with_read>
void fold_baseline(read_fold_input const& in, double out[8]) {
  strand_pair const roundoff = strand_pair::both(unit_roundoff);
  strand_pair change = strand_pair::load(out);
  strand_pair change_abs = strand_pair::load(out + 2);
  strand_pair new_terms_abs = strand_pair::load(out + 4);
  strand_pair term_error = strand_pair::load(out + 6);
  for (std::size_t i = 0; i < in.n; ++i) {
    unsigned int const depth = in.depth[i];
    strand_pair t;
    double e = 0.0;
    if (lone_at<with_read>(depth)) {
      // The layout of lone depends on the template argument: a pair per position with the read, a
      // single value shared by both strands without it. Hence the two different index steps.
      t = with_read ? strand_pair::load_pair(in.lone + 2 * i) : strand_pair::both(in.lone[i]);
    } else {
      t = best_of<with_read>(in.sums + 12 * i, in.loglike + 12 * i);
      // At depth 3 the bound uses 2 gamma_of(4) when r joins, as four members then make up the
      // sum, and 2 gamma_of(3) when r leaves. A lone term skips this and keeps e = 0.
      e = term_error_at<with_read>(in, i, depth);
    }
    // With a cached term of -12 and a new term of -10.5, delta is 1.5: change and change_abs grow
    // by 1.5, new_terms_abs by 10.5, and term_error by e + 10.5 u.
    strand_pair const delta = t - strand_pair::load_pair(in.terms + 2 * i);
    strand_pair const magnitude = t.magnitude();
    change = change + delta;
    change_abs = change_abs + delta.magnitude();
    new_terms_abs = new_terms_abs + magnitude;
    term_error = term_error + (strand_pair::both(e) + roundoff * magnitude);
  }
  change.store(out);
  change_abs.store(out + 2);
  new_terms_abs.store(out + 4);
  term_error.store(out + 6);
}

// The error bound of a merged term where both chains have members, and the
// change of the count prior there (one chain fewer).
double merged_term_error(chain_fold_input const& in, std::size_t i, unsigned int da,
                         unsigned int db) {
  return 3.0 * gamma_of(da + db + 2) * (in.mass_a[i] + in.mass_b[i]);
}

// Needs k >= 2, which holds where both chains have members because each of them is counted; a
// smaller k would wrap the index. Entry j is the log prior of j + 1 chains, so for k = 3 this is
// entry 1 (two chains) minus entry 2 (three chains).
double count_prior_change(chain_fold_input const& in, std::size_t i) {
  unsigned int const k = in.count[i];
  return in.chain_count_prior[k - 2] - in.chain_count_prior[k - 1];
}

void chain_fold_baseline(chain_fold_input const& in, double out[8], double prior[3]) {
  // The change of a merged term takes two subtractions, where a read move's takes one, so the
  // rounding allowance here is 2 u and covers |delta| as well as |t|.
  strand_pair const twice_roundoff = strand_pair::both(2.0 * unit_roundoff);
  strand_pair change = strand_pair::load(out);
  strand_pair change_abs = strand_pair::load(out + 2);
  strand_pair new_terms_abs = strand_pair::load(out + 4);
  strand_pair term_error = strand_pair::load(out + 6);
  double prior_change = prior[0], prior_change_abs = prior[1], prior_changes = prior[2];
  for (std::size_t i = 0; i < in.n; ++i) {
    unsigned int const da = in.depth_a[i];
    unsigned int const db = in.depth_b[i];
    // Only positions where both chains have members lose a chain from the count, so the prior sums
    // are touched in this branch alone.
    if (da > 0 && db > 0) {
      double const d = count_prior_change(in, i);
      prior_change += d;
      prior_change_abs += std::fabs(d);
      prior_changes += 1;
      double const* sa = in.sums_a + 12 * i;
      double const* sb = in.sums_b + 12 * i;
      double const* genotype_prior = in.genotype_prior + 6 * i;
      strand_pair t = strand_pair::both(minus_inf);
      // Both chains' sums include the genotype prior, so adding them counts it twice and one copy
      // is taken off: sums of -5 and -7 with a prior of -2 give -10. The two sums are added before
      // the prior is subtracted, and the AVX loop must keep that order to round alike.
      for (std::size_t g = 0; g < 6; ++g) {
        strand_pair const v =
            (strand_pair::load_pair(sa + 2 * g) + strand_pair::load_pair(sb + 2 * g)) -
            strand_pair::both(genotype_prior[g]);
        t = greater_of(v, t);
      }
      double const e = merged_term_error(in, i, da, db);
      strand_pair const delta = (t - strand_pair::load_pair(in.terms_a + 2 * i)) -
                                strand_pair::load_pair(in.terms_b + 2 * i);
      change = change + delta;
      change_abs = change_abs + delta.magnitude();
      new_terms_abs = new_terms_abs + t.magnitude();
      term_error = term_error +
                   (strand_pair::both(e) + twice_roundoff * (t.magnitude() + delta.magnitude()));
    } else {
      // Changes are measured against the cached terms of both chains together. Where only a has
      // members the merged term is term_a, so the change is term_a - term_a - term_b = -term_b. No
      // term is recomputed, so new_terms_abs and term_error stay as they are.
      strand_pair const term = strand_pair::load_pair((da > 0 ? in.terms_b : in.terms_a) + 2 * i);
      change = change - term;
      change_abs = change_abs + term.magnitude();
    }
  }
  change.store(out);
  change_abs.store(out + 2);
  new_terms_abs.store(out + 4);
  term_error.store(out + 6);
  prior[0] = prior_change;
  prior[1] = prior_change_abs;
  prior[2] = prior_changes;
}

#ifdef TOVA_FOLD_AVX

bool detect_avx() {
  // This runs during static initialisation, so the processor's feature data is filled in
  // explicitly before it is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

// Before its initialiser runs this is zero-initialised to false, so a fold called from an earlier
// static initialiser would take the baseline loop and get the same sums.
bool const cpu_has_avx = detect_avx();

// The baseline loop with the best of the sums taken two genotypes (four
// lanes) at a time: the lanes of genotypes 0, 2, 4 and of 1, 3, 5 are each
// maximised in genotype order from -inf, then the two halves. The maximum
// is the same number; only +0 against -0 could come out otherwise, so any
// zero maximum makes the loop report failure (false) and leave out as it
// was.
template <bool with_read>
__attribute__((target("avx"))) bool fold_avx(read_fold_input const& in, double out[8]) {
  // Local copies of the pointers, so that they stay in registers.
  std::size_t const n = in.n;
  unsigned int const* __restrict depth_of = in.depth;
  double const* __restrict sums = in.sums;
  double const* __restrict loglike = in.loglike;
  double const* __restrict terms = in.terms;
  double const* __restrict mass = in.mass;
  double const* __restrict absmax = in.absmax;
  double const* __restrict lone = in.lone;
  double const* __restrict twice_gamma = in.twice_gamma_above;
  // -0.0 has only the sign bit set, so _mm_andnot_pd with it clears that bit and yields the
  // magnitude.
  __m128d const sign = _mm_set1_pd(-0.0);
  __m128d const roundoff = _mm_set1_pd(unit_roundoff);
  __m128d const zero = _mm_setzero_pd();
  __m256d const lowest = _mm256_set1_pd(minus_inf);
  __m128d change = _mm_loadu_pd(out);
  __m128d change_abs = _mm_loadu_pd(out + 2);
  __m128d new_terms_abs = _mm_loadu_pd(out + 4);
  __m128d term_error = _mm_loadu_pd(out + 6);
  // Gathers, per strand, whether a maximum was zero at some position. It is tested once after the
  // loop, which keeps an early exit out of the hot path.
  __m128d zero_best = _mm_setzero_pd();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const depth = depth_of[i];
    __m128d t;
    __m128d e;
    if (__builtin_expect(lone_at<with_read>(depth), 0)) {
      t = with_read ? _mm_loadu_pd(lone + 2 * i) : _mm_set1_pd(lone[i]);
      e = zero;
    } else {
      // Written out (no loop or array), so that every build keeps them in
      // registers.
      double const* s = sums + 12 * i;
      double const* l = loglike + 12 * i;
      __m256d const x0 = with_read ? _mm256_add_pd(_mm256_loadu_pd(s), _mm256_loadu_pd(l))
                                   : _mm256_sub_pd(_mm256_loadu_pd(s), _mm256_loadu_pd(l));
      __m256d const x1 = with_read ? _mm256_add_pd(_mm256_loadu_pd(s + 4), _mm256_loadu_pd(l + 4))
                                   : _mm256_sub_pd(_mm256_loadu_pd(s + 4), _mm256_loadu_pd(l + 4));
      __m256d const x2 = with_read ? _mm256_add_pd(_mm256_loadu_pd(s + 8), _mm256_loadu_pd(l + 8))
                                   : _mm256_sub_pd(_mm256_loadu_pd(s + 8), _mm256_loadu_pd(l + 8));
      // _mm256_max_pd returns its second operand when either one is NaN. The new values must
      // therefore come first and the running maximum second; swapped, a NaN would replace the
      // maximum.
      __m256d m = _mm256_max_pd(x0, lowest);
      m = _mm256_max_pd(x1, m);
      m = _mm256_max_pd(x2, m);
      // Each half of m holds strand 0 and strand 1, the low half for genotypes 0, 2, 4 and the
      // high half for 1, 3, 5. The maximum of the halves is thus the best of all six genotypes per
      // strand.
      t = _mm_max_pd(_mm256_extractf128_pd(m, 1), _mm256_castpd256_pd128(m));
      // The comparison is true for +0 and -0 alike. Lone terms need no such test, as they are
      // loaded and not chosen by a maximum.
      zero_best = _mm_or_pd(zero_best, _mm_cmpeq_pd(t, zero));
      // As term_error_at.
      e = _mm_set1_pd(with_read ? twice_gamma[depth] * (mass[i] + absmax[i])
                                : twice_gamma[depth - 1] * mass[i]);
    }
    __m128d const delta = _mm_sub_pd(t, _mm_loadu_pd(terms + 2 * i));
    __m128d const magnitude = _mm_andnot_pd(sign, t);
    change = _mm_add_pd(change, delta);
    change_abs = _mm_add_pd(change_abs, _mm_andnot_pd(sign, delta));
    new_terms_abs = _mm_add_pd(new_terms_abs, magnitude);
    // The grouping is the baseline's: e plus the rounding allowance first, then the running sum.
    // Another grouping could round differently and break the bit-for-bit match.
    term_error = _mm_add_pd(term_error, _mm_add_pd(e, _mm_mul_pd(roundoff, magnitude)));
  }
  // Must come before the stores: the caller falls back to the baseline, which has to start from
  // the sums as they were on entry.
  if (_mm_movemask_pd(zero_best) != 0) return false;
  _mm_storeu_pd(out, change);
  _mm_storeu_pd(out + 2, change_abs);
  _mm_storeu_pd(out + 4, new_terms_abs);
  _mm_storeu_pd(out + 6, term_error);
  return true;
}

// The baseline chain fold with the best of the merged sums taken as in
// fold_avx, the priors of genotypes 2k and 2k + 1 spread over their lanes.
__attribute__((target("avx"))) bool chain_fold_avx(chain_fold_input const& in, double out[8],
                                                   double prior[3]) {
  std::size_t const n = in.n;
  unsigned int const* __restrict depth_a = in.depth_a;
  unsigned int const* __restrict depth_b = in.depth_b;
  double const* __restrict sums_a = in.sums_a;
  double const* __restrict sums_b = in.sums_b;
  double const* __restrict terms_a = in.terms_a;
  double const* __restrict terms_b = in.terms_b;
  double const* __restrict genotype_prior = in.genotype_prior;
  double const* __restrict mass_a = in.mass_a;
  double const* __restrict mass_b = in.mass_b;
  unsigned int const* __restrict count = in.count;
  double const* __restrict chain_count_prior = in.chain_count_prior;
  __m128d const sign = _mm_set1_pd(-0.0);
  __m128d const twice_roundoff = _mm_set1_pd(2.0 * unit_roundoff);
  __m128d const zero = _mm_setzero_pd();
  __m256d const lowest = _mm256_set1_pd(minus_inf);
  __m128d change = _mm_loadu_pd(out);
  __m128d change_abs = _mm_loadu_pd(out + 2);
  __m128d new_terms_abs = _mm_loadu_pd(out + 4);
  __m128d term_error = _mm_loadu_pd(out + 6);
  __m128d zero_best = _mm_setzero_pd();
  // Kept in locals like the strand sums, so that a fold abandoned for a zero maximum leaves prior
  // untouched too.
  double prior_change = prior[0], prior_change_abs = prior[1], prior_changes = prior[2];
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const da = depth_a[i];
    unsigned int const db = depth_b[i];
    if (__builtin_expect(da > 0 && db > 0, 1)) {
      // As count_prior_change and merged_term_error.
      unsigned int const k = count[i];
      double const d = chain_count_prior[k - 2] - chain_count_prior[k - 1];
      prior_change += d;
      prior_change_abs += std::fabs(d);
      prior_changes += 1;
      double const* sa = sums_a + 12 * i;
      double const* sb = sums_b + 12 * i;
      double const* gp = genotype_prior + 6 * i;
      // [prior 2k, prior 2k, prior 2k + 1, prior 2k + 1] for genotypes 2k
      // and 2k + 1; written out as in fold_avx.
      __m256d const p0 =
          _mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<__m128d const*>(gp)), 12);
      // The broadcast gives [p2, p3, p2, p3]. Mask 12 (binary 1100) takes the first element twice
      // in the low half and the second twice in the high half, giving [p2, p2, p3, p3], which
      // lines up with two strands per genotype.
      __m256d const p1 =
          _mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<__m128d const*>(gp + 2)), 12);
      __m256d const p2 =
          _mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<__m128d const*>(gp + 4)), 12);
      __m256d const x0 = _mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(sa), _mm256_loadu_pd(sb)), p0);
      __m256d const x1 =
          _mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(sa + 4), _mm256_loadu_pd(sb + 4)), p1);
      __m256d const x2 =
          _mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(sa + 8), _mm256_loadu_pd(sb + 8)), p2);
      __m256d m = _mm256_max_pd(x0, lowest);
      m = _mm256_max_pd(x1, m);
      m = _mm256_max_pd(x2, m);
      __m128d const t = _mm_max_pd(_mm256_extractf128_pd(m, 1), _mm256_castpd256_pd128(m));
      zero_best = _mm_or_pd(zero_best, _mm_cmpeq_pd(t, zero));
      __m128d const e = _mm_set1_pd(3.0 * gamma_of(da + db + 2) * (mass_a[i] + mass_b[i]));
      __m128d const delta =
          _mm_sub_pd(_mm_sub_pd(t, _mm_loadu_pd(terms_a + 2 * i)), _mm_loadu_pd(terms_b + 2 * i));
      __m128d const t_abs = _mm_andnot_pd(sign, t);
      __m128d const delta_abs = _mm_andnot_pd(sign, delta);
      change = _mm_add_pd(change, delta);
      change_abs = _mm_add_pd(change_abs, delta_abs);
      new_terms_abs = _mm_add_pd(new_terms_abs, t_abs);
      term_error = _mm_add_pd(
          term_error, _mm_add_pd(e, _mm_mul_pd(twice_roundoff, _mm_add_pd(t_abs, delta_abs))));
    } else {
      __m128d const term = _mm_loadu_pd((da > 0 ? terms_b : terms_a) + 2 * i);
      change = _mm_sub_pd(change, term);
      change_abs = _mm_add_pd(change_abs, _mm_andnot_pd(sign, term));
    }
  }
  // As in fold_avx, nothing is stored on failure, neither out nor prior, so the baseline can redo
  // the whole fold.
  if (_mm_movemask_pd(zero_best) != 0) return false;
  _mm_storeu_pd(out, change);
  _mm_storeu_pd(out + 2, change_abs);
  _mm_storeu_pd(out + 4, new_terms_abs);
  _mm_storeu_pd(out + 6, term_error);
  prior[0] = prior_change;
  prior[1] = prior_change_abs;
  prior[2] = prior_changes;
  return true;
}

#else

// Lets fold_kernels_use_avx compile, and report false, where there is no AVX build.
bool const cpu_has_avx = false;

#endif

// Relaxed access is enough: the flag guards no other data, and a thread that sees a change late
// still gets the same sums from either build.
std::atomic<bool> baseline_forced{false};

template <bool with_read>
void add_fold(read_fold_input const& in, double sums[8]) {
#ifdef TOVA_FOLD_AVX
  if (cpu_has_avx && !baseline_forced.load(std::memory_order_relaxed)) {
    // The AVX loop works on a copy so that sums keeps its starting values, which the checking
    // build needs to run the baseline over the same input.
    double wide[8];
    std::memcpy(wide, sums, sizeof wide);
    if (fold_avx<with_read>(in, wide)) {
#ifdef TOVA_CHECK_DECISIONS
      // The checking build: the AVX sums must be the baseline's bit for bit.
      fold_baseline<with_read>(in, sums);
      // memcmp compares bits, so +0 against -0 counts as a difference, which a comparison of the
      // numbers would miss.
      if (std::memcmp(wide, sums, sizeof wide) != 0) {
        throw std::logic_error("fast chain search: the AVX fold differs from the baseline fold");
      }
#endif
      std::memcpy(sums, wide, sizeof wide);
      return;
    }
  }
#endif
  // Reached without AVX, with the baseline forced, or after the AVX loop met a zero maximum; in
  // each case sums still holds its values on entry.
  fold_baseline<with_read>(in, sums);
}

void chain_fold(chain_fold_input const& in, double sums[8], double prior[3]) {
#ifdef TOVA_FOLD_AVX
  if (cpu_has_avx && !baseline_forced.load(std::memory_order_relaxed)) {
    double wide[8], wide_prior[3];
    std::memcpy(wide, sums, sizeof wide);
    // The prior sums are copied along with the strand sums, as both are results of the fold and
    // must be accepted or dropped together.
    std::memcpy(wide_prior, prior, sizeof wide_prior);
    if (chain_fold_avx(in, wide, wide_prior)) {
#ifdef TOVA_CHECK_DECISIONS
      chain_fold_baseline(in, sums, prior);
      if (std::memcmp(wide, sums, sizeof wide) != 0 ||
          std::memcmp(wide_prior, prior, sizeof wide_prior) != 0) {
        throw std::logic_error(
            "fast chain search: the AVX chain fold differs from the baseline fold");
      }
#endif
      std::memcpy(sums, wide, sizeof wide);
      std::memcpy(prior, wide_prior, sizeof wide_prior);
      return;
    }
  }
#endif
  chain_fold_baseline(in, sums, prior);
}

}  // namespace

void add_chain_fold(chain_fold_input const& in, double sums[8], double prior[3]) {
  chain_fold(in, sums, prior);
}

void add_fold_with_read(read_fold_input const& in, double sums[8]) { add_fold<true>(in, sums); }

void add_fold_without_read(read_fold_input const& in, double sums[8]) { add_fold<false>(in, sums); }

// Reports which build is tried first; a fold that meets a zero maximum is still finished by the
// baseline while this returns true.
bool fold_kernels_use_avx() {
  return cpu_has_avx && !baseline_forced.load(std::memory_order_relaxed);
}

// The flag is read once at the start of each fold, so a fold already running finishes with the
// build it began with.
void force_baseline_fold_kernels(bool on) { baseline_forced.store(on, std::memory_order_relaxed); }
