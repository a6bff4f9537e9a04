// Writes the seed corpus of the fuzz targets from the test fixtures:
//   make_seeds CORPUS_DIR FILE...
// A SAM or BAM file gives fuzz_bam_reader seeds (its records with a BAI, and
// with a CSI, built for the BGZF layout the target writes); a FASTA file gives
// fuzz_fasta_reader seeds (with its .fai, without one, and compressed without
// one). fuzz_locate gets a few fixed seeds.
#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/sam.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fuzz_files.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent directories are created too, and an existing seed of the same name is
// overwritten.
void write_seed(std::string const& dir, std::string const& name, std::string const& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// The records of `path` as a decompressed BAM stream.
bool bam_stream(std::string const& path, std::string& stream) {
  // SAM and BAM input take the same path: htslib rewrites the records as BAM here, and reading
  // that file back as plain BGZF gives the header and record bytes without their compression.
  std::string const raw = fuzz::scratch_dir() + "/raw.bam";
  samFile* in = sam_open(path.c_str(), "r");
  if (!in) return false;
  sam_hdr_t* header = sam_hdr_read(in);
  samFile* out = sam_open(raw.c_str(), "wb");
  bool ok = header && out && sam_hdr_write(out, header) == 0;
  bam1_t* record = bam_init1();
  int status;
  while (ok && (status = sam_read1(in, header, record)) >= 0)
    ok = sam_write1(out, header, record) >= 0;
  bam_destroy1(record);
  // Closing flushes the last block, so it has to come before raw.bam is opened again below.
  if (out) sam_close(out);
  if (header) sam_hdr_destroy(header);
  sam_close(in);
  BGZF* compressed = bgzf_open(raw.c_str(), "r");
  if (!compressed) return false;
  std::string block(65536, '\0');
  ssize_t n;
  stream.clear();
  while ((n = bgzf_read(compressed, &block[0], block.size())) > 0) stream.append(block, 0, n);
  bgzf_close(compressed);
  // bgzf_read gives 0 at the end of the data and a negative value on an error, so a stream cut
  // short by a read error is refused.
  return ok && n == 0;
}

void bam_seeds(std::string const& corpus, std::string const& path, int& count) {
  std::string stream;
  if (!bam_stream(path, stream)) {
    std::cerr << "make_seeds: cannot read " << path << "\n";
    return;
  }
  std::string const bam = fuzz::scratch_dir() + "/seed.bam";
  // An index holds offsets of compressed blocks, so it fits only the file it was built on. The
  // stream is therefore compressed anew, and the indexes are built on that file, not on the input.
  fuzz::write_bgzf(bam, reinterpret_cast<uint8_t const*>(stream.data()), stream.size());
  // A min_shift of 0 makes htslib build a BAI; 14 makes a CSI whose smallest bins span 2^14 =
  // 16384 bases.
  for (int min_shift : {0, 14}) {
    std::string const index = bam + (min_shift ? ".csi" : ".bai");
    // An index that cannot be built costs only its own seed and uses up no number.
    if (sam_index_build(bam.c_str(), min_shift) != 0) continue;
    write_seed(corpus + "/fuzz_bam_reader", "seed" + std::to_string(count++),
               fuzz::join_files(stream, read_file(index)));
    std::filesystem::remove(index);
  }
}

void fasta_seeds(std::string const& corpus, std::string const& path, int& count) {
  std::string const fasta = fuzz::scratch_dir() + "/seed.fa";
  std::string const text = read_file(path);
  // Indexing a scratch copy keeps the .fai from being written beside the input file.
  std::ofstream(fasta, std::ios::binary) << text;
  if (fai_build(fasta.c_str()) != 0) return;
  std::string const dir = corpus + "/fuzz_fasta_reader";
  write_seed(dir, "seed" + std::to_string(count++),
             fuzz::join_files(text, read_file(fasta + ".fai")));
  write_seed(dir, "seed" + std::to_string(count++), fuzz::join_files(text, ""));
  // The text stays uncompressed in the seed; only the leading '!' tells it from the seed before.
  write_seed(dir, "seed" + std::to_string(count++), fuzz::join_files("!" + text, ""));
  std::filesystem::remove(fasta + ".fai");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_seeds CORPUS_DIR FILE...\n";
    return 2;
  }
  std::string const corpus = argv[1];
  // Shared by both kinds of input, so no two file seeds of a run get the same name.
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    std::string const path = argv[i];
    std::string const ext = std::filesystem::path(path).extension();
    if (ext == ".sam" || ext == ".bam") bam_seeds(corpus, path, count);
    if (ext == ".fa" || ext == ".fasta") fasta_seeds(corpus, path, count);
  }
  std::string const locate_dir = corpus + "/fuzz_locate";
  // The explicit length 7 keeps zero bytes, which would otherwise end the literal, as in "single".
  // The first byte 1 gives a pattern of 1 % 8 + 1 = 2 codes: {1, 2} in the text {1, 2, 1, 2},
  // found at 0 and 2.
  write_seed(locate_dir, "pairs", std::string("\x01\x01\x02\x01\x02\x01\x02", 7));
  // Pattern {1, 2} in {1, 1, 2, 3}: the partial match at 0 fails, and the true one starts at 1,
  // inside it.
  write_seed(locate_dir, "restart", std::string("\x01\x01\x02\x01\x01\x02\x03", 7));
  write_seed(locate_dir, "single", std::string("\x00\x03\x01\x03\x03\x04\x03", 7));
  std::cout << "make_seeds: " << count << " file seeds in " << corpus << "\n";
  return 0;
}
