// A pair of doubles, forward and reverse strand side by side, added and
// maximised lane by lane. Each lane is rounded exactly as the scalar
// expression on that strand alone (one SSE2 instruction per operation where
// available, scalar code otherwise), so sums kept in pairs are the scalar
// sums bit for bit.
#ifndef TOVA_STRAND_PAIR_H
#define TOVA_STRAND_PAIR_H

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <stdexcept>

struct strand_pair {
  __m128d v;
  static strand_pair load(double const* p) { return {_mm_loadu_pd(p)}; }
  // For p on a 16-byte boundary (a pair at an even index of a vector of
  // doubles, whose storage operator new aligns to 16 bytes on every target
  // with SSE2): lets the compiler take the operand straight from memory.
  static strand_pair load_pair(double const* p) {
#ifdef TOVA_CHECK_DECISIONS
    if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) {
      throw std::logic_error("strand_pair: a pair off its 16-byte boundary");
    }
#endif
    return {_mm_load_pd(p)};
  }
  static strand_pair both(double x) { return {_mm_set1_pd(x)}; }
  void store(double* p) const { _mm_storeu_pd(p, v); }
  strand_pair operator+(strand_pair o) const { return {_mm_add_pd(v, o.v)}; }
  strand_pair operator-(strand_pair o) const { return {_mm_sub_pd(v, o.v)}; }
  strand_pair operator*(strand_pair o) const { return {_mm_mul_pd(v, o.v)}; }
  // -x and |x|: the sign bit flipped or cleared, as the scalar operators do.
  strand_pair operator-() const { return {_mm_xor_pd(v, _mm_set1_pd(-0.0))}; }
  strand_pair magnitude() const { return {_mm_andnot_pd(_mm_set1_pd(-0.0), v)}; }
  double first() const { return _mm_cvtsd_f64(v); }
  double second() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

// Per lane a if a > b, else b: the scalar `if (a > b) b = a`, so NaN never
// wins and of equal values the one already held (b) stays.
inline strand_pair greater_of(strand_pair a, strand_pair b) { return {_mm_max_pd(a.v, b.v)}; }

#else
#include <cmath>

struct strand_pair {
  double v[2];
  static strand_pair load(double const* p) { return {{p[0], p[1]}}; }
  static strand_pair load_pair(double const* p) { return load(p); }
  static strand_pair both(double x) { return {{x, x}}; }
  void store(double* p) const {
    p[0] = v[0];
    p[1] = v[1];
  }
  strand_pair operator+(strand_pair o) const { return {{v[0] + o.v[0], v[1] + o.v[1]}}; }
  strand_pair operator-(strand_pair o) const { return {{v[0] - o.v[0], v[1] - o.v[1]}}; }
  strand_pair operator*(strand_pair o) const { return {{v[0] * o.v[0], v[1] * o.v[1]}}; }
  strand_pair operator-() const { return {{-v[0], -v[1]}}; }
  strand_pair magnitude() const { return {{std::fabs(v[0]), std::fabs(v[1])}}; }
  double first() const { return v[0]; }
  double second() const { return v[1]; }
};

inline strand_pair greater_of(strand_pair a, strand_pair b) {
  return {{a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1]}};
}

#endif

#endif
