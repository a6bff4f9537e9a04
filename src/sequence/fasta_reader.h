// Reading a stretch of one sequence of an indexed FASTA file.
#ifndef TOVA_FASTA_READER_H
#define TOVA_FASTA_READER_H

#include <string>

// The `length` characters of sequence `name` from the 0-based position
// `start`, as stored (case kept). The library clamps a stretch that runs past
// either end, so the result can be shorter; `length` 0 gives "", and a
// `length` reaching beyond the int range ends at the end of the sequence.
// Builds the ".fai" index beside the file when it is absent; a `filename`
// of the form "file##idx##index" reads the index `index` instead and builds
// none.
// Throws std::runtime_error "read_fasta : unable to open file" or
// "read_fasta : unable to fetch region" (unknown name).
// Opens and releases its own handle: safe on several threads at once.
std::string read_fasta(std::string const& filename, std::string const& name, int start,
                       unsigned int length);

#endif
