// The seven functions R calls through .Call, found by their exported names.
// Each hands its arguments unchanged to its operation behind the one error
// barrier and returns the operation's R value.
#include <R_ext/Visibility.h>

#include "host/error_barrier.h"
#include "host/operations.h"

extern "C" {

// The extern "C" block leaves the name unmangled and attribute_visible exports it even from a
// build that hides symbols by default, so R can find it by name.
attribute_visible SEXP r_Tova_read_fasta(SEXP file, SEXP name, SEXP start, SEXP length) {
  // The operation runs inside the lambda because a C++ exception must not unwind into R's C
  // frames. Capturing by reference is enough, since the SEXP parameters live until this function
  // returns.
  return call_with_error_barrier([&] { return Tova_read_fasta(file, name, start, length); });
}

attribute_visible SEXP r_Tova_fetch_reads(SEXP file, SEXP region, SEXP start, SEXP end) {
  return call_with_error_barrier([&] { return Tova_fetch_reads(file, region, start, end); });
}

attribute_visible SEXP r_Tova_fetch_reads_info(SEXP file, SEXP region, SEXP start, SEXP end) {
  return call_with_error_barrier([&] { return Tova_fetch_reads_info(file, region, start, end); });
}

// Arguments arrive by position and share the type SEXP, so a swapped start and end would still
// compile; keep the order equal to the R call's.
attribute_visible SEXP r_Tova_compute_chunk_positions(SEXP file, SEXP refname, SEXP start, SEXP end,
                                                      SEXP size) {
  return call_with_error_barrier(
      [&] { return Tova_compute_chunk_positions(file, refname, start, end, size); });
}

attribute_visible SEXP r_Tova_haplo_fit_filename(SEXP bam_file, SEXP ref_file, SEXP alt_file,
                                                 SEXP ref_name, SEXP start, SEXP end,
                                                 SEXP num_threads, SEXP chunk_size, SEXP settings) {
  return call_with_error_barrier([&] {
    return Tova_haplo_fit_filename(bam_file, ref_file, alt_file, ref_name, start, end, num_threads,
                                   chunk_size, settings);
  });
}

// Takes no chunk_size, unlike the single-region entry: num_threads stays seventh, but settings
// moves from ninth to eighth.
attribute_visible SEXP r_Tova_haplo_fit_filename_chunks(SEXP bam_file, SEXP ref_file, SEXP alt_file,
                                                        SEXP ref_names, SEXP starts, SEXP ends,
                                                        SEXP num_threads, SEXP settings) {
  return call_with_error_barrier([&] {
    return Tova_haplo_fit_filename_chunks(bam_file, ref_file, alt_file, ref_names, starts, ends,
                                          num_threads, settings);
  });
}

// The pattern comes first; swapped arguments would compile too.
attribute_visible SEXP r_Tova_locate(SEXP pattern, SEXP text) {
  return call_with_error_barrier([&] { return Tova_locate(pattern, text); });
}

}  // extern "C"
