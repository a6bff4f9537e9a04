// Placeholder until the operation is built; replaced by its owner.
#include <stdexcept>

#include "host/operations.h"

SEXP Tova_locate(SEXP, SEXP) { throw std::runtime_error("not built yet"); }
