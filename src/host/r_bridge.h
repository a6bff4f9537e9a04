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

class r_list;

// A shared handle to one R value. It counts the values it pushed on R's
// protection stack and releases that many when its last copy goes away,
// unless the protections were taken over by an enclosing object.
class r_object {
 public:
  explicit r_object(SEXP x);  // wraps without protecting
  explicit r_object(int x);
  explicit r_object(unsigned int x);
  explicit r_object(double x);
  explicit r_object(arma::Col<int> const& x);
  explicit r_object(std::vector<int> const& x);
  explicit r_object(arma::Col<unsigned int> const& x);
  explicit r_object(arma::Col<char> const& x);
  explicit r_object(arma::Col<double> const& x);
  explicit r_object(arma::Mat<int> const& x);
  explicit r_object(arma::Mat<double> const& x);
  explicit r_object(arma::field<arma::Col<char>> const& x);
  explicit r_object(arma::field<arma::Col<double>> const& x);
  explicit r_object(arma::field<arma::Col<int>> const& x);
  explicit r_object(arma::field<arma::Col<unsigned int>> const& x);
  explicit r_object(arma::field<arma::field<arma::Col<char>>> const& x);
  explicit r_object(arma::field<arma::field<arma::Col<unsigned int>>> const& x);
  // A named list; takes over the protections of the list's values (once for
  // a value attached more than once) and releases them with its own.
  explicit r_object(r_list const& x);

  r_object(r_object const& other);
  r_object& operator=(r_object const& other);
  ~r_object();

  SEXP get_sexp() const { return sexp; }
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
class r_list {
 public:
  r_list() = default;
  // Reads a named R list; holds wrapping handles only. An empty list may
  // lack names; any other list without names throws std::invalid_argument.
  explicit r_list(SEXP x);

  void attach(r_object const& value, std::string const& name);
  // Position of the first value named exactly `name`, or -1.
  int get_index(std::string const& name) const;

  std::vector<r_object> objects;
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
T get_config_value(r_list const& list, std::string const& name);

// The R value built from `value`, as an operation returns it: the handle and
// its protections end here, and nothing allocates before the return to R.
template <typename T>
SEXP r_value_of(T const& value) {
  SEXP result;
  {
    r_object handle(value);
    result = handle.get_sexp();
  }
  return result;
}

#endif
