// Strings given from R to the genome entries: checked, copied out of R's
// memory, and a std::invalid_argument naming the argument when malformed.
#ifndef TOVA_STRING_ARGS_R_H
#define TOVA_STRING_ARGS_R_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <stdexcept>
#include <string>
#include <vector>

// One string, not NA.
inline std::string one_string(SEXP x, char const* what) {
  if (!Rf_isString(x) || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    throw std::invalid_argument(std::string("expected one string as ") + what);
  return R_CHAR(STRING_ELT(x, 0));
}

// A character vector without NA.
inline std::vector<std::string> strings(SEXP x, char const* what) {
  if (!Rf_isString(x)) throw std::invalid_argument(std::string("expected strings as ") + what);
  std::vector<std::string> out;
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
    if (STRING_ELT(x, i) == NA_STRING)
      throw std::invalid_argument(std::string("expected strings as ") + what);
    out.emplace_back(R_CHAR(STRING_ELT(x, i)));
  }
  return out;
}

#endif
