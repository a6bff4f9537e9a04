// The value bridge: reading R values into the library's types and building
// R values from them, with the bookkeeping of R's protection stack.
//
// Runs on R's thread only. Every conversion copies the data; matrices cross
// in column-major order. The getters check the R type and length of what they
// are given and throw std::invalid_argument naming the expected value.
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
  explicit rObject(arma::Mat<unsigned int> const& x);
  explicit rObject(arma::Mat<char> const& x);
  explicit rObject(arma::Mat<double> const& x);
  explicit rObject(arma::SpMat<double> const& x);
  explicit rObject(arma::field<arma::Col<char>> const& x);
  explicit rObject(arma::field<arma::Col<double>> const& x);
  explicit rObject(arma::field<arma::Col<int>> const& x);
  explicit rObject(arma::field<arma::Col<unsigned int>> const& x);
  explicit rObject(arma::field<arma::field<arma::Col<char>>> const& x);
  explicit rObject(arma::field<arma::field<arma::Col<unsigned int>>> const& x);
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
  void release();

  SEXP sexp;
  unsigned int protect_count;
  bool* release_flag;
  unsigned int* share_count;
};

// An ordered list of named R values; names need not be unique.
class rList {
 public:
  rList() = default;
  // Reads a named R list; holds wrapping handles only.
  explicit rList(SEXP x);

  void attach(rObject const& value, std::string const& name);
  // Position of the first value named exactly `name`, or -1.
  int getIndex(std::string const& name) const;

  std::vector<rObject> objects;
  std::vector<std::string> names;
};

// R value to T. Instances: double, int, unsigned int, bool, char,
// std::string, arma::Col<double>, arma::Col<int>, arma::Col<unsigned int>,
// arma::Mat<double>, arma::SpMat<double>.
template <typename T>
T get_value(SEXP x);

// R list to a one-column field, element i = get_value<T>(element i).
// Instances: arma::Col<double>, arma::Mat<double>, std::string.
template <typename T>
arma::field<T> get_field(SEXP x);

// Looks a setting up by exact name; throws std::domain_error
// "Missing configuration parameter : <name>" when it is absent.
template <typename T>
T get_config_value(rList const& list, std::string const& name);

#endif
