#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sequence/bam_reader.h"
#include "test_fixtures.h"

namespace {

using fixtures::sam_record;

// chr1 of 200 bases, chr2 of 50 and chr3 of 50 without reads; the query of most tests is chr1 [10,
// 30).
class BamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sam = fixtures::sam_header({{"chr1", 200}, {"chr2", 50}, {"chr3", 50}});
    for (auto const& line : {
             sam_record("first", 0, "chr1", 1, "4M", "ACGT", "IIII"),
             sam_record("before", 0, "chr1", 5, "8M", "ACGTACGT", "!!!!++++"),  // 4..11
             sam_record("no_seq", 0, "chr1", 13, "5M", "*", "*"),
             sam_record("no_qual", 16, "chr1", 15, "4M", "TTGA", "*"),
             sam_record("unmapped", 4, "chr1", 21, "*", "GGCC", "IIII", 0),
             sam_record("clipped", 0, "chr1", 23, "3S4M2S", "NNACGTAcg", "IIIIIIIII"),
             sam_record("after", 0, "chr1", 31, "4M", "ACGT", "IIII"),
             sam_record("other", 0, "chr2", 11, "4M", "ACGT", "IIII"),
         })
      sam += line + "\n";
    bam = dir.file("reads.bam");
    fixtures::write_bam(bam, sam);
  }

  fixtures::temp_dir dir;
  std::string bam;
};

std::vector<int32_t> positions(std::vector<read_info> const& reads) {
  std::vector<int32_t> out;
  for (auto const& r : reads) out.push_back(r.position);
  return out;
}

std::vector<int32_t> positions(std::vector<aligned_read> const& reads) {
  std::vector<int32_t> out;
  for (auto const& r : reads) out.push_back(r.position);
  return out;
}

std::vector<int> codes(arma::Col<char> const& bases) {
  return std::vector<int>(bases.begin(), bases.end());
}

TEST_F(BamReaderTest, FetchKeepsEveryOverlappingRecordWithItsStoredBases) {
  bam_reader reader(bam, "chr1", 10, 30);
  reader.fetch();
  // "before" (4..11) reaches into the interval; "first" (0..3) and "after"
  // (30..) do not; the unmapped but placed record is kept.
  ASSERT_EQ(positions(reader.reads), (std::vector<int32_t>{4, 12, 14, 20, 22}));

  aligned_read const& before = reader.reads[0];
  EXPECT_EQ(before.length, 8u);
  EXPECT_EQ(codes(before.bases), (std::vector<int>{3, 1, 2, 4, 3, 1, 2, 4}));
  EXPECT_DOUBLE_EQ(before.epsilon(0), 0.75);  // '!' is quality 0: capped at a random base
  EXPECT_DOUBLE_EQ(before.epsilon(4), 0.1);   // '+' is quality 10

  aligned_read const& no_seq = reader.reads[1];
  EXPECT_EQ(no_seq.length, 0u);
  EXPECT_EQ(no_seq.bases.n_elem, 0u);
  EXPECT_EQ(no_seq.epsilon.n_elem, 0u);

  // Reverse-strand read with absent qualities: no evidence, so no bases.
  aligned_read const& no_qual = reader.reads[2];
  EXPECT_EQ(codes(no_qual.bases), (std::vector<int>{0, 0, 0, 0}));
  for (double e : no_qual.epsilon) EXPECT_EQ(e, 0.75);

  EXPECT_EQ(codes(reader.reads[3].bases), (std::vector<int>{2, 2, 1, 1}));

  // Soft clips stay; lower case in SEQ is read as upper case by htslib.
  aligned_read const& clipped = reader.reads[4];
  EXPECT_EQ(clipped.length, 9u);
  EXPECT_EQ(codes(clipped.bases), (std::vector<int>{0, 0, 3, 1, 2, 4, 3, 1, 2}));
  EXPECT_EQ(clipped.epsilon.n_elem, 9u);
  EXPECT_DOUBLE_EQ(clipped.epsilon(0), 1e-4);  // 'I' is quality 40
}

TEST_F(BamReaderTest, FetchReadsInfoMatchesFetch) {
  bam_reader reader(bam, "chr1", 10, 30);
  reader.fetch_reads_info();
  ASSERT_EQ(positions(reader.reads_info), (std::vector<int32_t>{4, 12, 14, 20, 22}));
  std::vector<uint32_t> lengths;
  for (auto const& r : reader.reads_info) lengths.push_back(r.length);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{8, 0, 4, 4, 9}));
  EXPECT_TRUE(reader.reads.empty());
}

TEST_F(BamReaderTest, IntervalAndRegionTextDecideWhatIsDelivered) {
  struct Case {
    std::string region;
    int32_t start, end;
    std::vector<int32_t> expected;
  } const cases[] = {
      {"chr1", 0, 200, {0, 4, 12, 14, 20, 22, 30}},
      {"chr1", 0, 1, {0}},
      {"chr1", -10, 1, {0}},
      {"chr1", 25, 100000, {22, 30}},                 // end past the sequence
      {"chr1", 3, 4, {0}},                            // last base of "first"
      {"chr1", 4, 5, {4}},                            // end is exclusive: "first" ends at 4
      {"chr1", 35, 200, {}},                          // region without reads
      {"chr1", 30, 10, {}},                           // end below start
      {"chr1", 12, 12, {}},                           // empty interval
      {"chr1:100-200", 10, 30, {4, 12, 14, 20, 22}},  // range in the text ignored
      {"chr2", 0, 50, {10}},
      {"chr2:1-5", 0, 50, {10}},
      {"chr2:5-1", 0, 50, {10}},  // a range that does not parse still names chr2
      {"chr2:abc", 0, 50, {10}},
      {"chr3", 0, 50, {}},  // in the header, not in the index
  };
  for (auto const& c : cases) {
    bam_reader reader(bam, c.region, c.start, c.end);
    reader.fetch_reads_info();
    EXPECT_EQ(positions(reader.reads_info), c.expected)
        << c.region << " [" << c.start << ", " << c.end << ")";
  }
}

TEST_F(BamReaderTest, SecondCallAppendsASecondCopy) {
  bam_reader reader(bam, "chr2", 0, 50);
  reader.fetch();
  reader.fetch();
  EXPECT_EQ(positions(reader.reads), (std::vector<int32_t>{10, 10}));
}

void expect_failure(bam_reader& reader, std::string const& message, bool info) {
  try {
    if (info)
      reader.fetch_reads_info();
    else
      reader.fetch();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST_F(BamReaderTest, FailuresCarryTheirMessages) {
  std::string const no_index = dir.file("no_index.bam");
  fixtures::write_bam(no_index, fixtures::sam_header({{"chr1", 200}}), false);
  std::string const not_bam = dir.file("reads.sam");
  fixtures::write_text(not_bam, fixtures::sam_header({{"chr1", 200}}));
  std::string const empty = dir.file("empty.bam");
  fixtures::write_text(empty, "");
  struct Case {
    std::string file, region, message;
  } const cases[] = {
      {dir.file("missing.bam"), "chr1", "Fail to open BAM file.\n"},
      {not_bam, "chr1", "Fail to open BAM file.\n"},
      {empty, "chr1", "Fail to open BAM file.\n"},
      {dir.path(), "chr1", "Fail to open BAM file.\n"},
      {no_index, "chr1", "BAM indexing file is not available.\n"},
      {bam, "chrX", "Invalid region \n"},
      {bam, "chrX:1-100", "Invalid region \n"},
      {bam, "", "Invalid region \n"},
      {bam, "*", "Invalid region \n"},
  };
  for (auto const& c : cases)
    for (bool info : {false, true}) {
      bam_reader reader(c.file, c.region, 0, 100);
      expect_failure(reader, c.message, info);
      EXPECT_TRUE(reader.reads.empty() && reader.reads_info.empty());
    }
}

TEST(BamReaderCodes, BaseOutsideACGTNStopsTheQuery) {
  fixtures::temp_dir dir;
  for (std::string const seq : {"AC=T", "ACRT"}) {
    std::string const bam = dir.file("odd.bam");
    fixtures::write_bam(bam, fixtures::sam_header({{"chr1", 100}}) +
                                 sam_record("ok", 0, "chr1", 1, "4M", "ACGT", "*") + "\n" +
                                 sam_record("odd", 0, "chr1", 3, "4M", seq, "*") + "\n");
    bam_reader reader(bam, "chr1", 0, 100);
    expect_failure(reader, "Error: Unknown 4bit code in bam file", false);
    EXPECT_EQ(reader.reads.size(), 1u) << seq;  // the reads before stay
    // Positions and lengths alone do not decode the bases.
    reader.fetch_reads_info();
    EXPECT_EQ(reader.reads_info.size(), 2u);
  }
}

// A BAM file cut short keeps its index; reading it must fail rather than
// return the reads before the cut as a complete answer, whether the cut falls
// inside a compressed block or on a block boundary.
TEST(BamReaderTruncated, CutFileIsNotASuccess) {
  fixtures::temp_dir dir;
  std::string sam = fixtures::sam_header({{"chr1", 100000}});
  std::string const bases(100, 'A'), quals(100, 'I');
  for (int i = 0; i < 3000; ++i)
    sam += sam_record("r" + std::to_string(i), 0, "chr1", 1 + i * 30, "100M", bases, quals) + "\n";
  std::string const whole = dir.file("whole.bam");
  fixtures::write_bam(whole, sam);
  bam_reader complete(whole, "chr1", 0, 100000);
  complete.fetch_reads_info();
  ASSERT_EQ(complete.reads_info.size(), 3000u);

  std::vector<long> const blocks = fixtures::bgzf_block_offsets(whole);
  ASSERT_GT(blocks.size(), 4u);
  long const inside_block = blocks[blocks.size() / 2] + 100;
  long const on_boundary = blocks[blocks.size() / 2];
  std::string const corrupt = dir.file("corrupt.bam");  // end-of-file block intact
  fixtures::copy_prefix(whole, corrupt, fixtures::file_size(whole));
  {
    std::fstream file(corrupt, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(inside_block);
    file.write("garbage!", 8);
  }
  for (long bytes : {inside_block, on_boundary, 0L}) {
    std::string const cut = bytes ? dir.file("cut" + std::to_string(bytes) + ".bam") : corrupt;
    if (bytes) fixtures::copy_prefix(whole, cut, bytes);
    fixtures::copy_prefix(whole + ".bai", cut + ".bai", fixtures::file_size(whole + ".bai"));
    for (bool info : {false, true}) {
      bam_reader reader(cut, "chr1", 0, 100000);
      try {
        info ? reader.fetch_reads_info() : reader.fetch();
        ADD_FAILURE() << cut << " read as complete";
      } catch (std::runtime_error const& e) {
        std::string const message = e.what();
        EXPECT_TRUE(message.find("BAM") != std::string::npos && message.back() == '\n') << message;
      }
    }
  }
}

// Takes every free file descriptor but `spare` under a lowered soft limit,
// and gives them back (and the limit) when it goes away.
class descriptor_shortage {
 public:
  explicit descriptor_shortage(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved);
    int highest = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    for (int k = 0; k < spare && !taken.empty(); ++k) {
      close(taken.back());
      taken.pop_back();
    }
  }
  ~descriptor_shortage() {
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }

 private:
  rlimit saved{};
  std::vector<int> taken;
};

TEST_F(BamReaderTest, AFailedOpenSaysWhy) {
  std::string const reason = std::system_category().message(EMFILE);
  for (int spare : {0, 1}) {
    // The exception is looked at once the descriptors are back: the
    // sanitizers' own checks of an object need one.
    std::exception_ptr failure;
    {
      descriptor_shortage shortage(spare);
      bam_reader reader(bam, "chr1", 0, 100);
      try {
        reader.fetch();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::string message;
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (std::runtime_error const& e) {
      message = e.what();
    }
    // No descriptor: the BAM file; one: the BAM file opens, its index does not.
    EXPECT_EQ(message, spare == 0 ? "Fail to open BAM file: " + bam + " (" + reason + ").\n"
                                  : "BAM indexing file cannot be opened: " + bam + ".bai (" +
                                        reason + ").\n");
  }
  bam_reader reader(bam, "chr1", 0, 100);
  reader.fetch();
  EXPECT_EQ(reader.reads.size(), 7u);
}

TEST_F(BamReaderTest, HtslibPrintsNothingForFailuresReportedHere) {
  // htslib would print "[E::hts_parse_region]" for the text after the name.
  testing::internal::CaptureStderr();
  bam_reader parsed(bam, "chr1:abc", 10, 30);
  parsed.fetch();
  bam_reader missing(dir.file("missing.bam"), "chr1", 10, 30);
  EXPECT_THROW(missing.fetch(), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(parsed.reads.size(), 5u);
}

}  // namespace
