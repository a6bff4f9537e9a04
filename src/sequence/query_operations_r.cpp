// Placeholder until the operation is built; replaced by its owner.
#include <stdexcept>

#include "host/operations.h"

SEXP Tova_read_fasta(SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
SEXP Tova_fetch_reads(SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
SEXP Tova_fetch_reads_info(SEXP, SEXP, SEXP, SEXP) { throw std::runtime_error("not built yet"); }
