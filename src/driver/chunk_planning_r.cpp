// Placeholder until the operation is built; replaced by its owner.
#include <stdexcept>

#include "host/operations.h"

SEXP Tova_compute_chunk_positions(SEXP, SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
