// Corrupt and misplaced BAM indexes end in a clear error before htslib's
// loader sees them; well-formed BAI and CSI indexes are found where htslib
// looks and give the same reads.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequence/bam_index_check.h"
#include "sequence/bam_reader.h"
#include "test_fixtures.h"

namespace {

using fixtures::sam_record;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_bytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates the file, so an index shorter than the one before it leaves no old bytes at
// the end.
void write_bytes(std::string const& path, std::vector<uint8_t> const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Stores the value little-endian, as BAM indexes do: 40000 (0x9c40) becomes 40 9c 00 00. `at` need
// not be aligned, and at() throws if the vector is too short.
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A CSI index is BGZF-compressed, so its fields can only be patched by position after this. At
// most 1 MiB is returned, and a failed read gives an empty vector.
std::vector<uint8_t> decompressed(std::string const& path) {
  BGZF* file = bgzf_open(path.c_str(), "r");
  std::vector<uint8_t> bytes(1 << 20);
  ssize_t const n = bgzf_read(file, bytes.data(), bytes.size());
  bgzf_close(file);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// The message fetch() throws for chr1 [0, 200), or "" when it succeeds. The reader is built
// outside the try, so an exception from its constructor would escape to the test.
std::string fetch_error(std::string const& bam) {
  bam_reader reader(bam, "chr1", 0, 200);
  try {
    reader.fetch();
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "";
}

// Two sequences with reads; the BAI layout of the first sequence is: n_ref at
// 4, n_bin at 8, then the first bin's number at 12 and chunk count at 16,
// its first chunk at 20..35.
class BamIndexCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sam = fixtures::sam_header({{"chr1", 200}, {"chr2", 50}});
    sam += sam_record("a", 0, "chr1", 1, "4M", "ACGT", "IIII") + "\n";
    sam += sam_record("b", 0, "chr1", 50, "4M", "ACGT", "IIII") + "\n";
    sam += sam_record("c", 0, "chr2", 5, "4M", "ACGT", "IIII") + "\n";
    bam = dir.file("reads.bam");
    fixtures::write_bam(bam, sam);
    bai = read_bytes(bam + ".bai");
    // The tests patch fixed byte positions, which mean something only in a BAI file, so the setup
    // stops here for any other format.
    ASSERT_EQ(std::memcmp(bai.data(), "BAI\1", 4), 0);
  }

  fixtures::temp_dir dir;
  std::string bam;
  std::vector<uint8_t> bai;
};

// Counts are little-endian, so their sign bit is in the last byte: 11 for the bin count, 19 for
// the chunk count. The first chunk's begin offset fills bytes 20..27 and its end offset 28..35,
// each with the block address from its third byte on. Writing 0x7fff at 22 therefore moves the
// begin to address 32767, beyond the end, while the same value at 30 moves the end past the file
// and keeps the order valid.
TEST_F(BamIndexCheckTest, CorruptBaiIsRefusedWithWhatIsWrong) {
  struct Case {
    char const* what;
    // A plain function pointer is enough, since the lambdas capture nothing; each edits the copy
    // it is handed.
    void (*corrupt)(std::vector<uint8_t>&);
    char const* problem;
  } const cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[3] = 2; }, "not a BAI or CSI index"},
      {"reference count", [](std::vector<uint8_t>& b) { put_u32(b, 4, 1); },
       "it lists 1 reference sequences, the BAM header 2"},
      {"negative bin count", [](std::vector<uint8_t>& b) { b[11] = 0xf9; }, "negative bin count"},
      // The high byte of a chunk count flipped: htslib's loader frees memory
      // it never set and aborts.
      {"negative chunk count", [](std::vector<uint8_t>& b) { b[19] ^= 0xf9; },
       "negative chunk count"},
      {"huge chunk count", [](std::vector<uint8_t>& b) { put_u32(b, 16, 0x00ffffff); },
       "chunk count larger than the file"},
      {"bin number", [](std::vector<uint8_t>& b) { put_u32(b, 12, 40000); },
       "bin number out of range"},
      {"chunk order", [](std::vector<uint8_t>& b) { put_u32(b, 22, 0x7fff); },
       "chunk ends before it begins"},
      {"offset past the end", [](std::vector<uint8_t>& b) { put_u32(b, 30, 0x7fff); },
       "offset past the end of the BAM file"},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, "ends too early"},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "too short"},
  };
  for (auto const& c : cases) {
    // Each case starts from the intact index, so the damage does not add up and each message
    // belongs to one change.
    std::vector<uint8_t> bytes = bai;
    c.corrupt(bytes);
    write_bytes(bam + ".bai", bytes);
    EXPECT_EQ(fetch_error(bam),
              "BAM indexing file is corrupt: " + bam + ".bai (" + c.problem + ").\n")
        << c.what;
  }
  // With the original bytes back the same query succeeds, which ties the errors above to the
  // changed index and not to the BAM file.
  write_bytes(bam + ".bai", bai);
  EXPECT_EQ(fetch_error(bam), "");
}

TEST_F(BamIndexCheckTest, CsiIsCheckedLikeBai) {
  // Without the BAI, the reads fetched below can only have been found through the CSI index.
  std::filesystem::remove(bam + ".bai");
  // The 14 is the min_shift; a value above 0 makes htslib build CSI, while 0 would build BAI.
  ASSERT_EQ(sam_index_build(bam.c_str(), 14), 0);  // a CSI index
  ASSERT_EQ(find_bam_index(bam), bam + ".csi");
  bam_reader reader(bam, "chr1", 0, 200);
  reader.fetch();
  // Records a and b; c lies on chr2.
  EXPECT_EQ(reader.reads.size(), 2u);

  std::vector<uint8_t> const csi = decompressed(bam + ".csi");
  ASSERT_EQ(std::memcmp(csi.data(), "CSI\1", 4), 0);
  uint64_t const size = fixtures::file_size(bam);
  // check_bam_index takes the decompressed bytes directly, so the damaged copies below need not be
  // compressed and written again. The 2 is the number of sequences in the BAM header.
  EXPECT_EQ(check_bam_index(csi, 2, size), "");
  std::vector<uint8_t> deep = csi;
  put_u32(deep, 8, 30);  // depth
  EXPECT_EQ(check_bam_index(deep, 2, size), "bin scheme out of range");
  std::vector<uint8_t> aux = csi;
  // Bytes 12..15 hold the length of the auxiliary data, here made far larger than what follows.
  put_u32(aux, 12, 0x7fffffff);
  EXPECT_EQ(check_bam_index(aux, 2, size), "malformed auxiliary data");
  // 14 bytes end in the middle of that length field.
  std::vector<uint8_t> cut(csi.begin(), csi.begin() + 14);  // inside the header
  EXPECT_EQ(check_bam_index(cut, 2, size), "ends too early");
}

// The steps build on each other: the one good index is renamed from place to place, so their order
// matters.
TEST_F(BamIndexCheckTest, IndexIsFoundWhereHtslibLooks) {
  std::string const bai_path = bam + ".bai";
  std::string const bare = dir.file("reads.bai");
  std::string const csi = dir.file("reads.csi");
  EXPECT_EQ(find_bam_index(bam), bai_path);
  EXPECT_EQ(fetch_error("file://" + bam), "");  // a scheme htslib resolves itself
  std::filesystem::rename(bai_path, bare);
  EXPECT_EQ(find_bam_index(bam), bare);
  // Three bytes are enough to be found but not to be valid. The error below shows that the reader
  // does not fall back to the good reads.bai beside it.
  fixtures::write_text(csi, "CSI");
  EXPECT_EQ(find_bam_index(bam), csi);  // CSI before BAI
  EXPECT_EQ(fetch_error(bam), "BAM indexing file is corrupt: " + csi + " (too short).\n");
  std::filesystem::remove(csi);
  // Under this name neither lookup by extension matches, so only a path that names the index
  // explicitly can reach it.
  std::filesystem::rename(bare, dir.file("elsewhere"));
  EXPECT_EQ(find_bam_index(bam), "");
  EXPECT_EQ(fetch_error(bam), "BAM indexing file is not available.\n");
  // htslib's delimiter joins the data file and its index in one string; the lookup must return the
  // part after it, and the reader must still open the part before it.
  std::string const named = bam + HTS_IDX_DELIM + dir.file("elsewhere");
  EXPECT_EQ(find_bam_index(named), dir.file("elsewhere"));
  EXPECT_EQ(fetch_error(named), "");
  // The extension of the last path component only.
  EXPECT_EQ(find_bam_index(dir.file("x.d/reads")), "");
}

}  // namespace
