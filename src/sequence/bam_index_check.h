// Finding and checking the index of a BAM file before htslib loads it.
// htslib's loader trusts the counts it reads: a corrupt count can make it free
// memory it never set and abort the process, and an index made for another
// file silently answers queries with no reads. The check reads the whole index
// once and refuses any structure that a well-formed index of this file cannot
// have.
#ifndef TOVA_BAM_INDEX_CHECK_H
#define TOVA_BAM_INDEX_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

// The index file that htslib would use for the local BAM file `bam_path`:
// the part after "##idx##" when the name holds one; otherwise the first file
// that exists of `bam_path`.csi, the name with its extension replaced by .csi,
// `bam_path`.bai, and the name with its extension replaced by .bai. Returns ""
// when none exists.
std::string find_bam_index(std::string const& bam_path);

// Checks the index held in `index` (the decompressed bytes of a BAI or CSI
// file) for a BAM file of `bam_size` bytes whose header lists `n_references`
// sequences. Returns "" when the index is well formed, otherwise what is wrong
// with it (one short phrase).
std::string check_bam_index(std::vector<uint8_t> const& index, int32_t n_references,
                            uint64_t bam_size);

// Finds the index of the local BAM file `bam_path`, reads it and checks it.
// Returns the index path. Throws std::runtime_error with "BAM indexing file is
// not available.\n" when there is no index, with "BAM indexing file cannot be
// opened: " + path + " (" + the system's reason + ").\n" when it exists but
// opening it fails (no permission, too many open files), and with "BAM
// indexing file is corrupt: " + path + " (" + what is wrong + ").\n" when the
// check fails.
std::string checked_bam_index(std::string const& bam_path, int32_t n_references);

// Throws the failure of opening the index `index_path` with the errno value
// `error`: "not available" for 0 and ENOENT, "cannot be opened" otherwise.
[[noreturn]] void throw_unopened_index(std::string const& index_path, int error);

#endif
