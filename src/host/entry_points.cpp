// The functions R calls through .Call. Each hands its arguments unchanged to
// its operation behind the one error barrier and returns the operation's R
// value. All of them are registered with their argument counts, so a .Call
// with the wrong number of arguments is an R error instead of a read past the
// arguments R passed. The package's R code calls them through the symbol
// objects useDynLib(.registration = TRUE) makes; a registered name given as a
// string (with or without PACKAGE) is found too, an unregistered one is not.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "host/error_barrier.h"
#include "host/operations.h"

extern "C" {

// The operation runs inside the lambda, so an exception it throws meets the barrier before it
// could unwind into R's C frames. Capturing by reference is enough, because the arguments live in
// this frame until the operation's value has been returned.
attribute_visible SEXP r_Tova_read_fasta(SEXP file, SEXP name, SEXP start, SEXP length) {
  return call_with_error_barrier([&] { return Tova_read_fasta(file, name, start, length); });
}

attribute_visible SEXP r_Tova_fetch_reads(SEXP file, SEXP region, SEXP start, SEXP end) {
  return call_with_error_barrier([&] { return Tova_fetch_reads(file, region, start, end); });
}

attribute_visible SEXP r_Tova_fetch_reads_info(SEXP file, SEXP region, SEXP start, SEXP end) {
  return call_with_error_barrier([&] { return Tova_fetch_reads_info(file, region, start, end); });
}

// The operation converts the arguments itself, so that step is behind the barrier too. A region
// with fewer reads than size comes back as just start and end.
attribute_visible SEXP r_Tova_compute_chunk_positions(SEXP file, SEXP refname, SEXP start, SEXP end,
                                                      SEXP size) {
  return call_with_error_barrier(
      [&] { return Tova_compute_chunk_positions(file, refname, start, end, size); });
}

// All nine parameters are SEXP, so the compiler accepts two swapped ones, such as start and end.
// The order here, in the inner call, in host/operations.h and in the R caller must therefore
// agree.
attribute_visible SEXP r_Tova_haplo_fit_filename(SEXP bam_file, SEXP ref_file, SEXP alt_file,
                                                 SEXP ref_name, SEXP start, SEXP end,
                                                 SEXP num_threads, SEXP chunk_size, SEXP settings) {
  return call_with_error_barrier([&] {
    return Tova_haplo_fit_filename(bam_file, ref_file, alt_file, ref_name, start, end, num_threads,
                                   chunk_size, settings);
  });
}

// Takes one argument fewer than r_Tova_haplo_fit_filename, as there is no chunk_size, so its table
// entry says 8 and not 9.
attribute_visible SEXP r_Tova_haplo_fit_filename_chunks(SEXP bam_file, SEXP ref_file, SEXP alt_file,
                                                        SEXP ref_names, SEXP starts, SEXP ends,
                                                        SEXP num_threads, SEXP settings) {
  return call_with_error_barrier([&] {
    return Tova_haplo_fit_filename_chunks(bam_file, ref_file, alt_file, ref_names, starts, ends,
                                          num_threads, settings);
  });
}

attribute_visible SEXP r_Tova_locate(SEXP pattern, SEXP text) {
  return call_with_error_barrier([&] { return Tova_locate(pattern, text); });
}

// Helpers of the package's R functions (not part of the seven).

attribute_visible SEXP r_Tova_thread_limit() {
  // There are no arguments to capture, and the table entry is 0 accordingly.
  return call_with_error_barrier([] { return Tova_thread_limit(); });
}

attribute_visible SEXP r_Tova_file_kind(SEXP paths) {
  return call_with_error_barrier([&] { return Tova_file_kind(paths); });
}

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

// max_reads may hold several numbers: the first bounds the reads of a chunk, and with three or
// more the second and third set fresh_per_crossing and most_reads; two act like one. For example,
// c(2000, 1.5, 6000) allows 2000 reads, or up to 6000 if at most 1.5 new reads start per read
// crossing the chunk's start. settings decides how reads are placed: without the cigar layout, a
// record at position 100 of length 50 spans 100 to 149.
attribute_visible SEXP r_Tova_plan_cost_chunks(SEXP file, SEXP refname, SEXP start, SEXP end,
                                               SEXP max_reads, SEXP settings) {
  // The model's exponent and overhead are not arguments; the operation keeps the defaults 1.3 and
  // 60, so a chunk of 100 reads costs 60 + 100^1.3, about 458.
  return call_with_error_barrier(
      [&] { return Tova_plan_cost_chunks(file, refname, start, end, max_reads, settings); });
}

attribute_visible SEXP r_Tova_optional_settings() {
  return call_with_error_barrier([] { return Tova_optional_settings(); });
}

attribute_visible SEXP r_Tova_write_tile_genotypes(SEXP path, SEXP name, SEXP seqname, SEXP chunks,
                                                   SEXP index) {
  return call_with_error_barrier(
      [&] { return Tova_write_tile_genotypes(path, name, seqname, chunks, index); });
}

attribute_visible SEXP r_Tova_write_tile_columns(SEXP path, SEXP name, SEXP columns, SEXP level,
                                                 SEXP index) {
  return call_with_error_barrier(
      [&] { return Tova_write_tile_columns(path, name, columns, level, index); });
}

attribute_visible SEXP r_Tova_merge_bgzf_parts(SEXP dest, SEXP name, SEXP header, SEXP parts,
                                               SEXP entries, SEXP layout, SEXP index_path) {
  return call_with_error_barrier([&] {
    return Tova_merge_bgzf_parts(dest, name, header, parts, entries, layout, index_path);
  });
}

attribute_visible SEXP r_Tova_tabix_entries_usable(SEXP entries, SEXP parts) {
  return call_with_error_barrier([&] { return Tova_tabix_entries_usable(entries, parts); });
}

attribute_visible SEXP r_Tova_methylation_bedgraph(SEXP source, SEXP path, SEXP name, SEXP level,
                                                   SEXP layout) {
  return call_with_error_barrier(
      [&] { return Tova_methylation_bedgraph(source, path, name, level, layout); });
}

attribute_visible SEXP r_Tova_tile_methylation(SEXP ref, SEXP seqname, SEXP chunks) {
  return call_with_error_barrier([&] { return Tova_tile_methylation(ref, seqname, chunks); });
}

}  // extern "C"

namespace {

// Every routine R may call, with its number of arguments. A new routine gets
// one line here (and its declaration in host/operations.h).
#define TOVA_CALL_ENTRY(name, n_args) \
  { #name, reinterpret_cast < DL_FUNC>(&(name)), n_args }

// R checks a .Call only against the number given here, so it must equal the count of SEXP
// parameters in the definition above; the compiler cannot compare them, because the cast to
// DL_FUNC drops the signature. The macro makes the registered string from the function's own name,
// so the two cannot drift apart. The order of entries is free, but the null row must stay last,
// since R reads the table until it meets a null name.
R_CallMethodDef const call_routines[] = {TOVA_CALL_ENTRY(r_Tova_read_fasta, 4),
                                         TOVA_CALL_ENTRY(r_Tova_fetch_reads, 4),
                                         TOVA_CALL_ENTRY(r_Tova_fetch_reads_info, 4),
                                         TOVA_CALL_ENTRY(r_Tova_compute_chunk_positions, 5),
                                         TOVA_CALL_ENTRY(r_Tova_haplo_fit_filename, 9),
                                         TOVA_CALL_ENTRY(r_Tova_haplo_fit_filename_chunks, 8),
                                         TOVA_CALL_ENTRY(r_Tova_locate, 2),
                                         TOVA_CALL_ENTRY(r_Tova_thread_limit, 0),
                                         TOVA_CALL_ENTRY(r_Tova_file_kind, 1),
                                         TOVA_CALL_ENTRY(r_Tova_fetch_laid_out_reads, 5),
                                         TOVA_CALL_ENTRY(r_Tova_plan_laid_out_chunks, 6),
                                         TOVA_CALL_ENTRY(r_Tova_optional_settings, 0),
                                         TOVA_CALL_ENTRY(r_Tova_plan_cost_chunks, 6),
                                         TOVA_CALL_ENTRY(r_Tova_write_tile_genotypes, 5),
                                         TOVA_CALL_ENTRY(r_Tova_write_tile_columns, 5),
                                         TOVA_CALL_ENTRY(r_Tova_tile_methylation, 3),
                                         TOVA_CALL_ENTRY(r_Tova_merge_bgzf_parts, 7),
                                         TOVA_CALL_ENTRY(r_Tova_tabix_entries_usable, 2),
                                         TOVA_CALL_ENTRY(r_Tova_methylation_bedgraph, 5),
                                         {nullptr, nullptr, 0}};

#undef TOVA_CALL_ENTRY

}  // namespace

// R calls this on loading the library and finds it by its name, R_init_ plus the library's name. C
// linkage keeps that name unmangled, and attribute_visible exports it even where symbols are
// hidden by default.
extern "C" attribute_visible void R_init_Tova(DllInfo* dll) {
  // The null tables are those for .C, .Fortran and .External, which have no routines here.
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  // Stops R from searching the library's exported symbols, so a visible function still needs its
  // table entry to be callable.
  R_useDynamicSymbols(dll, FALSE);
}
