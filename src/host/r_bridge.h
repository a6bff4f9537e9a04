// The value bridge: reading R values into the library's types and building
// R values from them, with the bookkeeping of R's protection stack.
//
// Runs on R's thread only. Every conversion copies the data; matrices cross
// in column-major order. The getters check the R type and length of what they
// are given and throw std::invalid_argument naming the expected value.
//
// Kept instead of Rcpp::as / Rcpp::wrap: Rcpp::as coerces (1.5 to an int,
// an integer to a double) where these getters refuse with their messages,
// Rcpp's Armadillo conversions need RcppArmadillo's own Armadillo
// configuration, and results are built on R's protection stack, counted per
// handle, with no precious-list entry per value.
#ifndef TOVA_R_BRIDGE_H
#define TOVA_R_BRIDGE_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tova_armadillo.h"

class rList;

// A shared handle to one R value. It counts the values it pushed on R's
// protection stack and releases that many when its last copy goes away,
// unless the protections were taken over by an enclosing object.
class rObject {
 public:
  explicit rObject(SEXP x);  // wraps without protecting
  explicit rObject(int x);
  explicit rObject(unsigned int x);
  explicit rObject(double x);
  explicit rObject(arma::Col<int> const& x);
  explicit rObject(std::vector<int> const& x);
  explicit rObject(arma::Col<unsigned int> const& x);
  explicit rObject(arma::Col<char> const& x);
  explicit rObject(arma::Col<double> const& x);
  explicit rObject(arma::Mat<int> const& x);
  explicit rObject(arma::Mat<double> const& x);
  explicit rObject(arma::field<arma::Col<char>> const& x);
  explicit rObject(arma::field<arma::Col<double>> const& x);
  explicit rObject(arma::field<arma::Col<int>> const& x);
  explicit rObject(arma::field<arma::Col<unsigned int>> const& x);
  explicit rObject(arma::field<arma::field<arma::Col<char>>> const& x);
  explicit rObject(arma::field<arma::field<arma::Col<unsigned int>>> const& x);
  // A named list; takes over the protections of the list's values (once for
  // a value attached more than once) and releases them with its own.
  explicit rObject(rList const& x);

  rObject(rObject const& other);
  rObject& operator=(rObject const& other);
  ~rObject();

  SEXP getSEXP() const { return sexp; }
  operator SEXPREC*() const { return sexp; }
  unsigned int n_protects() const { return protect_count; }
  // Hands the protections over to the caller, who now releases them.
  unsigned int takeover_protection();

 private:
  void init_cells(bool owns_protections);
  void release();

  SEXP sexp = R_NilValue;
  unsigned int protect_count = 0;
  bool* release_flag = nullptr;
  unsigned int* share_count = nullptr;
};

// An ordered list of named R values; names need not be unique.
class rList {
 public:
  rList() = default;
  // Reads a named R list; holds wrapping handles only. An empty list may
  // lack names; any other list without names throws std::invalid_argument.
  explicit rList(SEXP x);

  void attach(rObject const& value, std::string const& name);
  // Position of the first value named exactly `name`, or -1.
  int getIndex(std::string const& name) const;

  std::vector<rObject> objects;
  std::vector<std::string> names;
};

// R value to T; one specialisation per type below. Scalars read element 0:
// unsigned int reinterprets the 32-bit pattern (-1 gives 4294967295), bool is
// true for any non-zero value (NA included), std::string the first string.
// arma::Col<unsigned int> turns negative values into 0. A matrix needs a
// "dim" attribute.
// Throws std::invalid_argument when x has another R type or is too short.
template <typename T>
T get_value(SEXP x);

template <>
double get_value<double>(SEXP x);
template <>
int get_value<int>(SEXP x);
template <>
unsigned int get_value<unsigned int>(SEXP x);
template <>
bool get_value<bool>(SEXP x);
template <>
std::string get_value<std::string>(SEXP x);
template <>
arma::Col<double> get_value<arma::Col<double>>(SEXP x);
template <>
arma::Col<int> get_value<arma::Col<int>>(SEXP x);
template <>
arma::Col<unsigned int> get_value<arma::Col<unsigned int>>(SEXP x);
template <>
arma::Mat<double> get_value<arma::Mat<double>>(SEXP x);

// R list to a one-column field, element i = get_value<T>(element i).
// Instances: arma::Col<double>, arma::Mat<double>, std::string.
template <typename T>
arma::field<T> get_field(SEXP x);

// Looks a setting up by exact name; throws std::domain_error
// "Missing configuration parameter : <name>" when it is absent.
template <typename T>
T get_config_value(rList const& list, std::string const& name);

// The R value built from `value`, as an operation returns it: the handle and
// its protections end here, and nothing allocates before the return to R.
template <typename T>
SEXP r_value_of(T const& value) {
  SEXP result;
  {
    rObject handle(value);
    result = handle.getSEXP();
  }
  return result;
}

#endif
