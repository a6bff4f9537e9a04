// Checking a FASTA index (".fai") before htslib uses it, and building a
// missing one so that no reader ever sees it half written.
#ifndef TOVA_FASTA_INDEX_CHECK_H
#define TOVA_FASTA_INDEX_CHECK_H

#include <cstdint>
#include <string>

// Checks every line of the ".fai" text `index`: a name ended by a tab, then at
// least four non-negative integers (sequence length, file offset of its first
// base, bases per line, bytes per line; a fifth and further fields are
// ignored, as htslib does). A sequence with bases needs a positive number of
// bases per line, a number of bytes per line at least that large, and all its
// bases inside the FASTA file of `fasta_size` bytes (a negative size, for a
// compressed file, skips that last test). Returns "" when every line passes,
// otherwise "line N: " and what is wrong.
std::string check_fasta_index(std::string const& index, int64_t fasta_size);

// The number of bytes that the BGZF-compressed FASTA file `fasta_path`
// decompresses to, from its block index `gzi_path` (the decompressed offset
// of every block after the first) and the length of its last block. Returns
// -1 when there is no block index (htslib then refuses the file itself);
// sets `problem` and returns -1 when the block index cannot belong to a BGZF
// file of this size (entries out of order, blocks larger than BGZF allows,
// offsets past the end).
int64_t bgzf_uncompressed_size(std::string const& fasta_path, std::string const& gzi_path,
                               std::string& problem);

// Builds the ".fai" (and, for a BGZF-compressed file, the ".gzi") of
// `fasta_path` under temporary names beside it and renames them into place,
// so that another thread or process reading the index finds it either absent
// or whole. Returns false when htslib cannot build it.
bool build_fasta_index(std::string const& fasta_path);

#endif
