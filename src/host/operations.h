// The operations behind the seven entry points. Each takes and returns R
// values and reports failure only by throwing; the entry points' barrier
// turns exceptions into R errors.
#ifndef TOVA_OPERATIONS_H
#define TOVA_OPERATIONS_H

#define R_NO_REMAP
#include <Rinternals.h>

SEXP Tova_read_fasta(SEXP file, SEXP name, SEXP start, SEXP length);
SEXP Tova_fetch_reads(SEXP file, SEXP region, SEXP start, SEXP end);
SEXP Tova_fetch_reads_info(SEXP file, SEXP region, SEXP start, SEXP end);
SEXP Tova_compute_chunk_positions(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP size);
SEXP Tova_haplo_fit_filename(SEXP bam_file, SEXP ref_file, SEXP alt_file, SEXP ref_name, SEXP start,
                             SEXP end, SEXP num_threads, SEXP chunk_size, SEXP settings);
SEXP Tova_haplo_fit_filename_chunks(SEXP bam_file, SEXP ref_file, SEXP alt_file, SEXP ref_names,
                                    SEXP starts, SEXP ends, SEXP num_threads, SEXP settings);
SEXP Tova_locate(SEXP pattern, SEXP text);

// Helpers of the package's R functions.
// The most threads a fit uses on this machine (an integer).
SEXP Tova_thread_limit();
// For each path of a character vector: "file" (a regular file), "directory",
// "fifo", "other" (a device or socket) or "missing", following symbolic links.
SEXP Tova_file_kind(SEXP paths);

// The optional settings keys (model/optional_settings.h): a named list with,
// per key, "kind", "absent", "recommended", "min", "max" and "choices".
SEXP Tova_optional_settings();

// Reads laid out as a fit with the given settings sees them.
SEXP Tova_fetch_laid_out_reads(SEXP file, SEXP region, SEXP start, SEXP end, SEXP settings);
SEXP Tova_plan_laid_out_chunks(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP size,
                               SEXP settings);
// Chunk positions of the least modelled fit cost, at most max_reads reads a
// chunk where one position allows.
SEXP Tova_plan_cost_chunks(SEXP file, SEXP refname, SEXP start, SEXP end, SEXP max_reads,
                           SEXP settings);

// A genome tile's writer. Tova_write_tile_genotypes appends the genotype
// lines of a tile's chunks (a list of per-chunk start, end, chunks_start,
// chunks_end, chain_start, genotypes, read_id, haplotypes, ids) to the BGZF
// file `path`, and returns its lines and genotype positions;
// Tova_write_tile_columns appends one tab-separated line per row of
// `columns` (character, integer, or double levels rounded to four decimals)
// and returns the rows, compressed at `level` (-1 or 1 to 9). Errors name
// the file `name`.
// With `index` a list of `entries` (a path) and `layout` (sequence, start and
// end columns, zero-based), both also record the lines' index entries.
SEXP Tova_write_tile_genotypes(SEXP path, SEXP name, SEXP seqname, SEXP chunks, SEXP index);
SEXP Tova_write_tile_columns(SEXP path, SEXP name, SEXP columns, SEXP level, SEXP index);
// The per-C methylation rows of a tile's chunks (the same list, with the
// reads' strands and the chains' base_counts, NULL when the fit has none),
// contexts from the reference `ref` ("" for none): a list of integer
// columns position, strand (0/1), marked, unmarked, call_marked,
// call_unmarked, chain_marked, chain_unmarked and the character column
// context.
SEXP Tova_tile_methylation(SEXP ref, SEXP seqname, SEXP chunks);

// The genome merge: the BGZF `parts` concatenated under `header` into
// `dest` (errors name `name`), indexed into `index_path` from the parts'
// `entries` (NULL: not indexed) with the tabix `layout`; returns the bytes
// written. Tova_tabix_entries_usable says which entries files can index
// their parts.
SEXP Tova_merge_bgzf_parts(SEXP dest, SEXP name, SEXP header, SEXP parts, SEXP entries, SEXP layout,
                           SEXP index_path);
SEXP Tova_tabix_entries_usable(SEXP entries, SEXP parts);
// The bedGraph lines of the methylation file `source` (seqname, position,
// position + 1, level rounded to four digits) written as the BGZF part
// `path` with its index entries (`path`.ix, tabix `layout`) at `level`;
// returns the lines.
SEXP Tova_methylation_bedgraph(SEXP source, SEXP path, SEXP name, SEXP level, SEXP layout);

#endif
