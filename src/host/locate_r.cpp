// R operation behind r_Tova_locate.
#include "host/operations.h"
#include "host/r_bridge.h"
#include "sequence/locate.h"

// Both arguments are converted to unsigned integer codes before the search, and the starts found
// return as an R value.
SEXP Tova_locate(SEXP pattern, SEXP text) {
  arma::Col<unsigned int> const pattern_codes = get_value<arma::Col<unsigned int>>(pattern);
  arma::Col<unsigned int> const text_codes = get_value<arma::Col<unsigned int>>(text);
  arma::Col<unsigned int> const starts = locate(pattern_codes, text_codes);
  return r_value_of(starts);
}
