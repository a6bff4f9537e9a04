// The .Call functions for reads laid out as a fit sees them, beside the
// seven of entry_points.cpp and behind the same error barrier.
#include <R_ext/Visibility.h>

#include "host/error_barrier.h"
#include "host/operations.h"

extern "C" {

attribute_visible SEXP r_Tova_fetch_laid_out_reads(SEXP file, SEXP region, SEXP start, SEXP end,
                                                   SEXP settings) {
  return call_with_error_barrier(
      [&] { return Tova_fetch_laid_out_reads(file, region, start, end, settings); });
}

attribute_visible SEXP r_Tova_plan_laid_out_chunks(SEXP file, SEXP refname, SEXP start, SEXP end,
                                                   SEXP size, SEXP settings) {
  return call_with_error_barrier(
      [&] { return Tova_plan_laid_out_chunks(file, refname, start, end, size, settings); });
}

}  // extern "C"
