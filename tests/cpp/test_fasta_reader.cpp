#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sequence/fasta_index_check.h"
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

class FastaReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fasta = dir.file("ref.fa");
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
  for (unsigned length : {5u, 0u}) {
    expect_failure(fasta, "chr3", length, "read_fasta : unable to fetch region");
    expect_failure(fasta, "chr1:1-5", length, "read_fasta : unable to fetch region");
    expect_failure(dir.file("missing.fa"), "chr1", length, "read_fasta : unable to open file");
  }
}

TEST(FastaReaderIndex, MissingIndexIsBuiltBesideTheFile) {
  fixtures::temp_dir dir;
  std::string const fasta = dir.file("plain.fa");
  fixtures::write_fasta(fasta, {{"s", "CCGGAATT"}}, false);
  ASSERT_FALSE(std::filesystem::exists(fasta + ".fai"));
  EXPECT_EQ(read_fasta(fasta, "s", 2, 4), "GGAA");
  EXPECT_TRUE(std::filesystem::exists(fasta + ".fai"));
  EXPECT_EQ(read_fasta(fasta, "s", 6, 4), "TT");
}

TEST(FastaReaderIndex, NamedIndexIsReadAndNoneIsBuilt) {
  // "file##idx##index": the index kept elsewhere is used, even over a stale
  // one beside the file, and nothing is written beside the file.
  fixtures::temp_dir dir;
  std::string const fasta = dir.file("plain.fa");
  fixtures::write_fasta(fasta, {{"s", "CCGGAATT"}}, false);
  std::string const elsewhere = dir.file("copy.fa");
  fixtures::write_fasta(elsewhere, {{"s", "CCGGAATT"}});
  std::string const named = fasta + "##idx##" + elsewhere + ".fai";
  EXPECT_EQ(read_fasta(named, "s", 2, 4), "GGAA");
  EXPECT_FALSE(std::filesystem::exists(fasta + ".fai"));
  fixtures::write_text(fasta + ".fai", "other\t8\t3\t8\t9\n");
  EXPECT_EQ(read_fasta(named, "s", 6, 4), "TT");
  EXPECT_THROW(read_fasta(fasta + "##idx##" + dir.file("none.fai"), "s", 0, 2), std::runtime_error);
}

// Chunks running in parallel read the same unindexed FASTA file: the index
// must be built once, whole, and every reader must see the right bases.
TEST(FastaReaderIndex, ParallelReadersOfAnUnindexedFileAgree) {
  for (int round = 0; round < 5; ++round) {
    fixtures::temp_dir dir;
    std::string const fasta = dir.file("plain.fa");
    std::string bases;
    for (int i = 0; i < 20000; ++i) bases += "ACGTTGCA"[(i * 7 + i / 13) % 8];
    fixtures::write_fasta(fasta, {{"a", bases}, {"b", bases}}, false, 50);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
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

namespace {

std::string fetch_error(std::string const& fasta, std::string const& name) {
  try {
    read_fasta(fasta, name, 0, 4);
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "";
}

// A sequence of 13 bases in lines of 6: "chr1\t13\t6\t6\t7" is its true index
// line (the FASTA file is 20 bytes long).
TEST(FastaIndexCheck, CorruptLinesAreRefusedBeforeHtslibReadsThem) {
  fixtures::temp_dir dir;
  std::string const fasta = dir.file("ref.fa");
  fixtures::write_text(fasta, ">chr1\nACGTAC\nGTACGT\nA\n");
  struct Case {
    char const* index;
    char const* problem;  // "" when the line is accepted
  } const cases[] = {
      {"chr1\t13\t6\t6\t7\n", ""},
      {"chr1\t13\t6\t6\t7\r\n", ""},                      // a CR line end
      {"chr1\t13\t6\t6\t7\t0\textra\n", ""},              // further fields are ignored
      {"chr1\t3000\t6\t0\t0\n", "line 1: line width 0"},  // divided by today
      {"chr1\t13\t6\t6\t5\n", "line 1: line length shorter than the line width"},
      {"chr1\t13\t60\t6\t7\n", "line 1: sequence runs past the end of the FASTA file"},
      {"chr1\t15\t6\t6\t7\n", "line 1: sequence runs past the end of the FASTA file"},
      {"chr1\t9223372036854775807\t6\t1\t1\n",
       "line 1: sequence runs past the end of the FASTA file"},  // no overflow
      {"chr1\t13\t9223372036854775807\t6\t7\n",
       "line 1: sequence runs past the end of the FASTA file"},
      {"chr1\t-13\t6\t6\t7\n", "line 1: negative value"},
      {"chr1\t13\t6\t6\t99999999999\n", "line 1: line width out of range"},
      {"chr1\t13\t6\n", "line 1: fewer than four numbers"},
      {"chr1\t99999999999999999999\t6\t6\t7\n", "line 1: fewer than four numbers"},
      {"chr1 13 6 6 7\n", "line 1: no sequence name followed by a tab"},
      {"chr1\t13\t6\t6\t7\n\n", "line 2: no sequence name followed by a tab"},
  };
  for (auto const& c : cases) {
    fixtures::write_text(fasta + ".fai", c.index);
    std::string const problem = c.problem;
    EXPECT_EQ(fetch_error(fasta, "chr1"), problem.empty() ? ""
                                                          : "read_fasta : corrupt index file " +
                                                                fasta + ".fai (" + problem + ")")
        << c.index;
  }
  // An index that is a FIFO is not opened (reading it would wait for a writer).
  std::filesystem::remove(fasta + ".fai");
  ASSERT_EQ(mkfifo((fasta + ".fai").c_str(), 0600), 0);
  EXPECT_EQ(fetch_error(fasta, "chr1"), "read_fasta : unable to open file");
  std::filesystem::remove(fasta + ".fai");
  // A sequence without bases needs no line width and reads as nothing.
  fixtures::write_text(fasta + ".fai", "chr1\t13\t6\t6\t7\nempty\t0\t20\t0\t0\n");
  EXPECT_EQ(read_fasta(fasta, "empty", 0, 5), "");
}

// Several processes start together on a FASTA file without an index: each
// one that finds it missing builds its own, and none may read one that
// another is still writing.
TEST(FastaIndexCheck, ProcessesBuildingTheIndexAtOnceAllRead) {
  std::string bases;
  for (int i = 0; i < 60; ++i) bases += "ACGT"[i % 4];
  std::vector<std::pair<std::string, std::string>> sequences;
  for (int i = 0; i < 3000; ++i) sequences.emplace_back("s" + std::to_string(i), bases);
  for (int round = 0; round < 8; ++round) {
    fixtures::temp_dir dir;
    std::string const fasta = dir.file("many.fa");
    fixtures::write_fasta(fasta, sequences, false, 50);
    std::vector<pid_t> children;
    for (int p = 0; p < 6; ++p) {
      pid_t const child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        bool ok = false;
        try {
          ok = read_fasta(fasta, "s2999", 56, 10) == "ACGT";
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    int files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 2) << "temporary files left behind";
  }
}

}  // namespace

namespace {

// A BGZF-compressed FASTA file of 3 blocks: its .fai offsets count
// decompressed bytes, and htslib aborts when asked to seek past their end,
// so they are checked against the decompressed size that the .gzi gives.
TEST(FastaIndexCheck, CompressedFileIsCheckedThroughItsBlockIndex) {
  fixtures::temp_dir dir;
  std::string const fasta = dir.file("ref.fa.gz");
  std::string text = ">chr1\n";
  for (int line = 0; line < 2000; ++line)
    text += std::string("ACGTTGCAACGTTGCAACGTTGCAACGTTGCA") + "\n";
  BGZF* out = bgzf_open(fasta.c_str(), "w");
  for (size_t at = 0; at < text.size(); at += 30000) {
    size_t const n = std::min<size_t>(30000, text.size() - at);
    ASSERT_EQ(bgzf_write(out, text.data() + at, n), static_cast<ssize_t>(n));
    ASSERT_EQ(bgzf_flush(out), 0);  // one block per 30000 bytes
  }
  ASSERT_EQ(bgzf_close(out), 0);

  EXPECT_EQ(read_fasta(fasta, "chr1", 63990, 20), "CAACGTTGCA");  // index and .gzi built
  EXPECT_EQ(read_fasta(fasta, "chr1", 1 << 30, 5), "A");
  std::string problem;
  EXPECT_EQ(bgzf_uncompressed_size(fasta, fasta + ".gzi", problem),
            static_cast<int64_t>(text.size()));
  EXPECT_EQ(problem, "");

  std::string const good_fai = "chr1\t64000\t6\t32\t33\n";
  // Longer than the file: a read at its end would seek past the last block.
  fixtures::write_text(fasta + ".fai", "chr1\t64040\t6\t32\t33\n");
  EXPECT_THROW(read_fasta(fasta, "chr1", 1 << 30, 5), std::runtime_error);
  EXPECT_EQ(fetch_error(fasta, "chr1"), "read_fasta : corrupt index file " + fasta +
                                            ".fai (line 1: sequence runs past the end of the "
                                            "FASTA file)");
  fixtures::write_text(fasta + ".fai", good_fai);
  std::ifstream gzi_in(fasta + ".gzi", std::ios::binary);
  std::string const gzi((std::istreambuf_iterator<char>(gzi_in)), std::istreambuf_iterator<char>());
  struct Case {
    std::string gzi, problem;
  } const cases[] = {
      {gzi.substr(0, gzi.size() - 3), "block count does not match its size"},
      {gzi.substr(0, 8) + gzi.substr(24, 16) + gzi.substr(8, 16),
       "block 2 out of order or out of range"},
  };
  ASSERT_GE(gzi.size(), 40u);
  for (auto const& c : cases) {
    fixtures::write_text(fasta + ".gzi", c.gzi);
    EXPECT_EQ(fetch_error(fasta, "chr1"),
              "read_fasta : corrupt index file " + fasta + ".gzi (" + c.problem + ")");
  }
}

}  // namespace
