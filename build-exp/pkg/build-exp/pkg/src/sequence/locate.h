// Start indices of a pattern of codes in a longer vector of codes.
#ifndef TOVA_LOCATE_H
#define TOVA_LOCATE_H

#include "tova_armadillo.h"

// One left-to-right scan with a pattern cursor: on a match the cursor
// advances, and a full match appends its 0-based start and restarts the
// cursor, so occurrences never overlap; on a mismatch the cursor restarts at
// the next element, without comparing the mismatching element with the
// pattern's first one. Pattern (1, 2) in (1, 1, 2) is therefore not found.
// An empty pattern or text gives an empty result. Starts are ascending.
arma::Col<unsigned int> locate(arma::Col<unsigned int> const& pattern,
                               arma::Col<unsigned int> const& text);

#endif
