// What the package's R functions ask of the system before a call: the thread
// limit of a fit, and the kind of an input file (a FIFO or a device would
// block or never end when read as a BAM or FASTA file).
#include <Rcpp.h>
#include <sys/stat.h>

#include <stdexcept>

#include "driver/thread_budget.h"
#include "host/operations.h"

SEXP Tova_thread_limit() { return Rf_ScalarInteger(machine_thread_limit()); }

namespace {

char const* file_kind(char const* path) {
  struct stat info;
  if (stat(path, &info) != 0) return "missing";
  if (S_ISREG(info.st_mode)) return "file";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  return "other";
}

}  // namespace

SEXP Tova_file_kind(SEXP paths) {
  if (!Rf_isString(paths)) throw std::runtime_error("expected a character vector");
  R_xlen_t const n = XLENGTH(paths);
  Rcpp::Shield<SEXP> kinds(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP path = STRING_ELT(paths, i);
    char const* kind = path == NA_STRING ? "missing" : file_kind(R_ExpandFileName(R_CHAR(path)));
    SET_STRING_ELT(kinds, i, Rf_mkChar(kind));
  }
  return kinds;
}
