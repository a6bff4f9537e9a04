/*
 * Checks read_fasta against small FASTA files written into temporary directories. One group of
 * tests reads an indexed file and covers clamping at both ends of a sequence and the exact error
 * messages. The other starts from files without a ".fai" index and checks that reading builds it,
 * also when eight threads ask at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sequence/fasta_reader.h"
#include "test_fixtures.h"

namespace {

// 100 bases over lines of 7, with a soft-masked stretch and IUPAC letters.
std::string const chr1 =
    "ACGTACGTAC"
    "GTacgtacgt"
    "NNNNRYKMAC"
    "GTACGTACGT"
    "ACGTACGTAC"
    "GTACGTACGT"
    "ACGTACGTAC"
    "GTACGTACGT"
    "ACGTACGTAC"
    "GTACGTTTGA";

// GoogleTest makes a new fixture object for each test, so every test gets its own directory and
// files.
class FastaReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fasta = dir.file("ref.fa");
    // With 7 bases per line, a stretch of ten bases always crosses a line end.
    fixtures::write_fasta(fasta, {{"chr1", chr1}, {"chr2", "ggCCaa"}}, true, 7);
  }
  fixtures::temp_dir dir;
  std::string fasta;
};

TEST_F(FastaReaderTest, StretchesAreClampedToTheSequence) {
  struct Case {
    std::string name;
    int start;
    unsigned length;
    std::string expected;
  } const cases[] = {
      {"chr1", 0, 10, chr1.substr(0, 10)},
      {"chr1", 12, 10, "acgtacgtNN"},  // soft-masked stretch keeps its case
      {"chr1", 20, 10, "NNNNRYKMAC"},
      {"chr1", 90, 20, chr1.substr(90)},  // runs past the end: 10 bases
      {"chr1", 99, 1, "A"},
      {"chr1", 100, 5, "A"},  // at the end: the last base alone
      {"chr1", 5000, 5, "A"},
      {"chr1", -5, 10, chr1.substr(0, 5)},  // negative start clamped to 0
      {"chr1", 0, 0, ""},
      {"chr1", 50, 0, ""},
      {"chr1", 95, 4294967295u, chr1.substr(95)},  // end does not wrap
      {"chr1", 0, 100, chr1},
      {"chr2", 1, 4, "gCCa"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(read_fasta(fasta, c.name, c.start, c.length), c.expected)
        << c.name << " " << c.start << " " << c.length;
}

// Passes only for a std::runtime_error with exactly this text; an exception of another type leaves
// the function and fails the calling test.
void expect_failure(std::string const& file, std::string const& name, unsigned length,
                    std::string const& message) {
  try {
    read_fasta(file, name, 0, length);
    ADD_FAILURE() << "no exception for " << file << " " << name;
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST_F(FastaReaderTest, Failures) {
  // A length of 0 must fail as well: an empty stretch does not excuse a missing file or an unknown
  // name.
  for (unsigned length : {5u, 0u}) {
    expect_failure(fasta, "chr3", length, "read_fasta : unable to fetch region");
    // The name is looked up as a whole, not parsed as a region of chr1.
    expect_failure(fasta, "chr1:1-5", length, "read_fasta : unable to fetch region");
    expect_failure(dir.file("missing.fa"), "chr1", length, "read_fasta : unable to open file");
  }
}

TEST(FastaReaderIndex, MissingIndexIsBuiltBesideTheFile) {
  fixtures::temp_dir dir;
  std::string const fasta = dir.file("plain.fa");
  fixtures::write_fasta(fasta, {{"s", "CCGGAATT"}}, false);
  // Without this check, an index left by the fixture would make the later existence check
  // meaningless.
  ASSERT_FALSE(std::filesystem::exists(fasta + ".fai"));
  EXPECT_EQ(read_fasta(fasta, "s", 2, 4), "GGAA");
  EXPECT_TRUE(std::filesystem::exists(fasta + ".fai"));
  // This read finds the index already there; bases 6 and 7 are the last of eight, so four
  // requested bases give two.
  EXPECT_EQ(read_fasta(fasta, "s", 6, 4), "TT");
}

// Chunks running in parallel read the same unindexed FASTA file: the index
// must be built once, whole, and every reader must see the right bases.
TEST(FastaReaderIndex, ParallelReadersOfAnUnindexedFileAgree) {
  for (int round = 0; round < 5; ++round) {
    // A new directory per round means that each round starts without an index.
    fixtures::temp_dir dir;
    std::string const fasta = dir.file("plain.fa");
    std::string bases;
    // For example, i = 13 gives (91 + 1) % 8 = 4, the letter T.
    for (int i = 0; i < 20000; ++i) bases += "ACGTTGCA"[(i * 7 + i / 13) % 8];
    fixtures::write_fasta(fasta, {{"a", bases}, {"b", bases}}, false, 50);
    // Sized before the threads start, so each thread writes its own element and needs no lock.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        // An exception that left the thread function would end the process; its text is stored
        // instead and shows up in the failed comparison.
        try {
          results[t] = read_fasta(fasta, "b", 1000 * t, 500);
        } catch (std::exception const& e) {
          results[t] = e.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (unsigned t = 0; t < results.size(); ++t) {
      EXPECT_EQ(results[t], bases.substr(1000 * t, 500)) << "round " << round << ", reader " << t;
    }
    EXPECT_EQ(read_fasta(fasta, "b", 19990, 20), bases.substr(19990));
  }
}

}  // namespace
