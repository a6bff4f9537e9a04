// Rounding bounds of the estimates of the fast chain search.
//
// Every exact move value is a floating-point expression the plain search
// evaluates; an estimate evaluates another expression for the same real
// quantity. With u the unit roundoff (2^-53), each operation a op b is
// rounded to (a op b)(1 + d), |d| <= u, and a left-to-right sum of n terms
// x_i is off its real value by at most gamma_{n-1} * sum |x_i|, where
// gamma_k = k u / (1 - k u) (the standard bound for recursive summation;
// it holds for any order of the terms). A bound of |estimate - exact| is
// then the error of the estimate against the real quantity plus the error
// of the exact expression against it; the code beside each estimate names
// the sums on both sides.
#ifndef TOVA_ROUNDING_BOUNDS_H
#define TOVA_ROUNDING_BOUNDS_H

#include <limits>

// Unit roundoff of double arithmetic: 2^-53.
constexpr double unit_roundoff = 1.1102230246251565e-16;
constexpr double minus_inf = -std::numeric_limits<double>::infinity();

// A bound factor for the rounding of a sum of n terms, with room for two
// more roundings: 1.01 (n + 2) u >= gamma_{n+1} = (n + 1) u / (1 - (n + 1) u)
// whenever (n + 2) u <= 0.009, that is for n up to about 8e13 terms, far
// beyond any chunk. The two spare roundings cover a last addition or
// subtraction on top of a cached sum (see the term errors of the estimates).
inline double gamma_of(double n) { return 1.01 * (n + 2.0) * unit_roundoff; }

#endif
