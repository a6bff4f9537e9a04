// Placeholder until the operation is built; replaced by its owner.
#include <stdexcept>

#include "host/operations.h"

SEXP Tova_haplo_fit_filename(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
SEXP Tova_haplo_fit_filename_chunks(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
