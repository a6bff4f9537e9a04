// Records laid out by their CIGAR, filtered, and mates joined, on small
// hand-made BAM files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequence/base_codes.h"
#include "sequence/read_layout.h"
#include "test_fixtures.h"

namespace {

using fixtures::sam_record;
using std::strlen;

// A SAM line with mate fields (1-based positions as in SAM text).
std::string mate_record(std::string const& name, int flag, int pos, std::string const& cigar,
                        int mate_pos, std::string const& seq, std::string const& qual,
                        int mapq = 60) {
  std::ostringstream line;
  line << name << '\t' << flag << "\tchr1\t" << pos << '\t' << mapq << '\t' << cigar << "\t=\t"
       << mate_pos << "\t0\t" << seq << '\t' << qual;
  return line.str();
}

// Base codes written as letters, '.' for no base.
std::string letters(aligned_read const& read) {
  std::string out;
  for (char b : read.bases) out += ".CGAT"[static_cast<int>(b)];
  return out;
}

layout_options standard() {
  layout_options options;
  options.cigar = true;
  options.exclude_flags = 0x4 | 0x100 | 0x200 | 0x400 | 0x800;
  options.min_mapq = 10;
  options.merge_mates = true;
  return options;
}

class ReadLayoutTest : public ::testing::Test {
 protected:
  std::vector<aligned_read> fetch(std::vector<std::string> const& records,
                                  layout_options const& options, int32_t start = 0,
                                  int32_t end = 1000, int sequence_length = 1000) {
    std::string sam = fixtures::sam_header({{"chr1", sequence_length}});
    for (auto const& line : records) sam += line + "\n";
    bam = dir.file("reads.bam");
    fixtures::write_bam(bam, sam);
    counts = read_counts{};
    return fetch_laid_out_reads(bam, "chr1", start, end, options, counts);
  }

  fixtures::temp_dir dir;
  std::string bam;
  read_counts counts;
};

TEST_F(ReadLayoutTest, CigarOperationsPlaceBasesOnTheReference) {
  struct Case {
    char const* cigar;
    char const* seq;
    char const* expected;
  } const cases[] = {
      {"4M", "ACGT", "ACGT"},          {"2M2I2M", "ACTTGT", "ACGT"},  // inserted bases dropped
      {"2M2D2M", "ACGT", "AC..GT"},                             // deleted positions without a base
      {"2M3N2M", "ACGT", "AC...GT"},                            // skipped region likewise
      {"2S4M1S", "TTACGTA", "ACGT"},                            // soft clips at both ends dropped
      {"3H4M2H", "ACGT", "ACGT"},                               // hard clips place nothing
      {"2M2P2M", "ACGT", "ACGT"},                               // padding places nothing
      {"2=1X1=", "ACGT", "ACGT"},                               // = and X place bases like M
      {"1S1M1I1D2M", "TAGCG", "A.CG"}, {"4M", "ARGN", "A.G."},  // ambiguity codes and N: no base
  };
  for (Case const& c : cases) {
    std::vector<aligned_read> reads =
        fetch({sam_record("r", 0, "chr1", 11, c.cigar, c.seq, std::string(strlen(c.seq), '5'))},
              standard());
    ASSERT_EQ(reads.size(), 1u) << c.cigar;
    EXPECT_EQ(reads[0].position, 10) << c.cigar;
    EXPECT_EQ(letters(reads[0]), c.expected) << c.cigar;
    ASSERT_EQ(reads[0].length, reads[0].bases.n_elem);
    ASSERT_EQ(reads[0].epsilon.n_elem, reads[0].bases.n_elem);
    for (arma::uword z = 0; z < reads[0].length; ++z) {
      double const expected = reads[0].bases(z) ? 0.01 : no_base_epsilon;  // '5' is 20
      EXPECT_DOUBLE_EQ(reads[0].epsilon(z), expected) << c.cigar << " base " << z;
    }
  }
}

TEST_F(ReadLayoutTest, FiltersDropRecordsAndCountEachReason) {
  std::vector<aligned_read> reads = fetch(
      {
          sam_record("kept", 0, "chr1", 1, "4M", "ACGT", "IIII"),
          sam_record("unmapped", 4, "chr1", 2, "*", "ACGT", "IIII", 0),
          sam_record("secondary", 256, "chr1", 3, "4M", "ACGT", "IIII"),
          sam_record("qcfail", 512, "chr1", 4, "4M", "ACGT", "IIII"),
          sam_record("duplicate", 1024, "chr1", 5, "4M", "ACGT", "IIII"),
          sam_record("supplementary", 2048, "chr1", 6, "4M", "ACGT", "IIII"),
          sam_record("low_mapq", 0, "chr1", 7, "4M", "ACGT", "IIII", 9),
          sam_record("mapq_10", 16, "chr1", 8, "4M", "ACGT", "IIII", 10),
          sam_record("no_seq", 0, "chr1", 9, "4M", "*", "*"),
          sam_record("all_clipped", 0, "chr1", 10, "4S", "ACGT", "IIII"),
          sam_record("spliced", 0, "chr1", 11, "2M20N2M", "ACGT", "IIII"),
      },
      standard());
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[2].length, 24u);
  EXPECT_EQ(reads[0].position, 0);
  EXPECT_EQ(reads[1].position, 7);
  EXPECT_EQ(counts.records, 11u);
  EXPECT_EQ(counts.flag, 5u);
  EXPECT_EQ(counts.mapq, 1u);
  EXPECT_EQ(counts.no_bases, 2u);
  EXPECT_EQ(counts.reads, 3u);

  // Without filters every placed record with aligned bases is kept.
  layout_options none;
  none.cigar = true;
  reads = fetch({sam_record("duplicate", 1024, "chr1", 5, "4M", "ACGT", "IIII", 0),
                 sam_record("no_seq", 0, "chr1", 9, "4M", "*", "*")},
                none);
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_EQ(counts.no_bases, 1u);
}

TEST_F(ReadLayoutTest, BasesBelowTheMinimumQualityBecomeNoBase) {
  layout_options options = standard();
  options.min_base_quality = 20;
  std::vector<aligned_read> reads = fetch({sam_record("q", 0, "chr1", 1, "4M", "ACGT", "+5?I"),
                                           sam_record("none", 0, "chr1", 2, "2M", "AC", "*")},
                                          options);
  ASSERT_EQ(reads.size(), 2u);
  // '+' is 10, '5' is 20, '?' is 30, 'I' is 40.
  EXPECT_EQ(letters(reads[0]), ".CGT");
  EXPECT_DOUBLE_EQ(reads[0].epsilon(0), no_base_epsilon);
  EXPECT_DOUBLE_EQ(reads[0].epsilon(1), 0.01);
  EXPECT_EQ(letters(reads[1]), "..");  // absent qualities are below any minimum
}

TEST_F(ReadLayoutTest, MatesOfAProperPairBecomeOneFragment) {
  // Overlapping pair: mate 1 at 11..18, mate 2 at 15..22 (1-based). In the
  // overlap, position 15 agrees (higher quality wins), 16 disagrees, 17 has
  // a deletion in mate 1.
  std::vector<std::string> const records{
      mate_record("ov", 99, 11, "6M1D1M", 15, "ACGTAAA", "IIIII+I"),
      mate_record("ov", 147, 15, "8M", 11, "ACTAGGGG", "+IIIIIII"),
      // Pair with a gap: 101..104 and 111..114.
      mate_record("gap", 99, 101, "4M", 111, "CCCC", "IIII"),
      mate_record("gap", 147, 111, "4M", 101, "GGGG", "IIII"),
      // Mate elsewhere: its mate position lies outside the fetched reads.
      mate_record("alone", 99, 201, "4M", 901, "TTTT", "IIII"),
  };
  std::vector<aligned_read> reads = fetch(records, standard(), 0, 500);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].position, 10);
  //            mate 1:  A C G T A A . C
  //            mate 2:          A C T A G G G G
  EXPECT_EQ(letters(reads[0]), "ACGTA.TAGGGG");
  EXPECT_DOUBLE_EQ(reads[0].epsilon(4), 1e-4);  // mate 1 'I' (40) beats mate 2 '+' (10)
  EXPECT_DOUBLE_EQ(reads[0].epsilon(5), no_base_epsilon);
  EXPECT_DOUBLE_EQ(reads[0].epsilon(6), 1e-4);  // mate 1's deletion, mate 2's base
  EXPECT_EQ(letters(reads[1]), "CCCC......GGGG");
  EXPECT_EQ(reads[1].position, 100);
  EXPECT_EQ(letters(reads[2]), "TTTT");
  EXPECT_EQ(counts.mates_merged, 2u);
  EXPECT_EQ(counts.reads, 3u);
  EXPECT_EQ(counts.records, 5u);

  // Kept as reads when asked, and when the fragment is longer than the model.
  layout_options reads_mode = standard();
  reads_mode.merge_mates = false;
  EXPECT_EQ(fetch(records, reads_mode, 0, 500).size(), 5u);
  layout_options short_model = standard();
  short_model.max_span = 13;
  reads = fetch(records, short_model, 0, 500);
  EXPECT_EQ(reads.size(), 4u);  // "ov" spans 12 and is joined, "gap" spans 14
  EXPECT_EQ(counts.mates_merged, 1u);
  EXPECT_EQ(counts.mates_apart, 1u);

  // Only one mate in the queried interval: it stays a read of its own.
  reads = fetch(records, standard(), 105, 500);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(letters(reads[0]), "GGGG");
}

TEST_F(ReadLayoutTest, NoPairWithoutTheProperPairFlagsAndMatchingPositions) {
  std::vector<aligned_read> reads = fetch(
      {
          mate_record("not_proper", 97, 11, "4M", 21, "AAAA", "IIII"),
          mate_record("not_proper", 145, 21, "4M", 11, "CCCC", "IIII"),
          mate_record("wrong_pos", 99, 31, "4M", 45, "AAAA", "IIII"),
          mate_record("wrong_pos", 147, 41, "4M", 31, "CCCC", "IIII"),
          mate_record("same_segment", 99, 51, "4M", 61, "AAAA", "IIII"),
          mate_record("same_segment", 99, 61, "4M", 51, "CCCC", "IIII"),
      },
      standard());
  EXPECT_EQ(reads.size(), 6u);
  EXPECT_EQ(counts.mates_merged, 0u);
}

TEST_F(ReadLayoutTest, RawLayoutIsTheReadersFetch) {
  std::vector<std::string> const records{
      sam_record("clipped", 1024, "chr1", 3, "2S2M1D2M", "TTACGT", "IIII++", 0),
      sam_record("no_seq", 0, "chr1", 5, "4M", "*", "*")};
  std::vector<aligned_read> reads = fetch(records, layout_options{});
  bam_reader reader(bam, "chr1", 0, 1000);
  reader.fetch();
  ASSERT_EQ(reads.size(), reader.reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].position, reader.reads[i].position);
    EXPECT_EQ(letters(reads[i]), letters(reader.reads[i]));
    EXPECT_TRUE(arma::approx_equal(reads[i].epsilon, reader.reads[i].epsilon, "absdiff", 0.0));
  }
  EXPECT_EQ(counts.records, 2u);
  EXPECT_EQ(counts.reads, 2u);
}

TEST_F(ReadLayoutTest, ExtentsAndCountsMatchTheLaidOutReads) {
  std::vector<std::string> const records{
      mate_record("ov", 99, 11, "6M1D1M", 15, "ACGTAAC", "IIIIIII"),
      mate_record("ov", 147, 15, "3S8M", 11, "TTTACTAGGGG", "IIIIIIIIIII"),
      mate_record("gap", 99, 12, "4M", 111, "CCCC", "IIII"),
      sam_record("dup", 1024, "chr1", 13, "4M", "ACGT", "IIII"),
      sam_record("del", 0, "chr1", 14, "2M5D2M", "ACGT", "IIII"),
      mate_record("gap", 147, 111, "4M", 12, "GGGG", "IIII"),
  };
  std::vector<aligned_read> const reads = fetch(records, standard());
  read_counts const read_counts_seen = counts;
  read_counts extent_counts;
  std::vector<read_extent> const extents =
      fetch_laid_out_extents(bam, "chr1", 0, 1000, standard(), extent_counts);
  ASSERT_EQ(extents.size(), reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(extents[i].first, reads[i].position);
    EXPECT_EQ(extents[i].last, reads[i].position + static_cast<int32_t>(reads[i].length) - 1);
  }
  EXPECT_EQ(extent_counts.records, read_counts_seen.records);
  EXPECT_EQ(extent_counts.flag, read_counts_seen.flag);
  EXPECT_EQ(extent_counts.mates_merged, read_counts_seen.mates_merged);
  EXPECT_EQ(extent_counts.reads, read_counts_seen.reads);
  EXPECT_EQ(read_counts_seen.records, read_counts_seen.flag + read_counts_seen.mapq +
                                          read_counts_seen.no_bases + read_counts_seen.reads +
                                          read_counts_seen.mates_merged);
}

TEST_F(ReadLayoutTest, UnknownQualityIsNoEvidence) {
  // QUAL "*" is stored as 0xff bytes; with or without a minimum base quality
  // its bases are no bases, never bases with an error probability above 1.
  std::vector<std::string> const records{sam_record("star", 0, "chr1", 1, "4M", "ACGT", "*"),
                                         sam_record("q40", 0, "chr1", 2, "4M", "ACGT", "IIII")};
  for (layout_options options : {standard(), layout_options{}}) {
    std::vector<aligned_read> const reads = fetch(records, options);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(letters(reads[0]), "....") << options.cigar;
    EXPECT_TRUE(arma::all(reads[0].epsilon == no_base_epsilon)) << options.cigar;
    EXPECT_EQ(letters(reads[1]), "ACGT") << options.cigar;
    EXPECT_TRUE(arma::all(reads[1].epsilon == quality_to_epsilon(40))) << options.cigar;
  }
}

TEST_F(ReadLayoutTest, ASpanLongerThanTheModelsFailsBeforeItsBasesAreStored) {
  // 200 million skipped or deleted positions on a long sequence: without the
  // check the layout would allocate about 1.8 GB for this one read.
  layout_options options = standard();
  options.max_span = 300;
  for (char const* cigar : {"50M200000000N50M", "50M200000000D50M"}) {
    try {
      fetch({sam_record("huge", 0, "chr1", 11, cigar, std::string(100, 'A'), "*")}, options, 0,
            1000, 250000000);
      ADD_FAILURE() << "no exception for " << cigar;
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), "Read exceeds max length") << cigar;
    }
  }
  // A span of exactly max_span is laid out; the extents never store bases.
  std::vector<aligned_read> const reads =
      fetch({sam_record("edge", 0, "chr1", 11, "50M200N50M", std::string(100, 'A'), "*")}, options,
            0, 1000, 250000000);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].length, 300u);
  read_counts extent_counts;
  fixtures::write_bam(
      bam, fixtures::sam_header({{"chr1", 250000000}}) +
               sam_record("huge", 0, "chr1", 11, "50M200000000N50M", std::string(100, 'A'), "*") +
               "\n");
  std::vector<read_extent> const extents =
      fetch_laid_out_extents(bam, "chr1", 0, 1000, options, extent_counts);
  ASSERT_EQ(extents.size(), 1u);
  EXPECT_EQ(extents[0].last, 10 + 200000100 - 1);
}

TEST_F(ReadLayoutTest, ReadsAreClippedAtTheSequenceEnd) {
  // A sequence of 3,000 bases (1-based positions in the records); the bases
  // past its end are no evidence.
  struct Case {
    char const* cigar;
    int pos;
    int length;  // laid-out length, 0 for a record dropped as no_bases
  } const cases[] = {
      {"100M", 2951, 50},        // overhangs by 50
      {"100M", 2901, 100},       // ends at the last base
      {"10M100N90M", 2981, 20},  // ends inside the skipped region
      {"100M", 3001, 0},         // starts past the end
      {"30N100M", 2971, 0},      // its first base lies past the end
  };
  for (Case const& c : cases) {
    std::vector<aligned_read> const reads = fetch(
        {sam_record("r", 0, "chr1", c.pos, c.cigar, std::string(100, 'C'), std::string(100, 'I'))},
        standard(), 0, 4000, 3000);
    read_counts extent_counts;
    std::vector<read_extent> const extents =
        fetch_laid_out_extents(bam, "chr1", 0, 4000, standard(), extent_counts);
    if (c.length == 0) {
      EXPECT_TRUE(reads.empty()) << c.cigar << " at " << c.pos;
      EXPECT_TRUE(extents.empty()) << c.cigar << " at " << c.pos;
      EXPECT_EQ(counts.no_bases, 1u) << c.cigar << " at " << c.pos;
      continue;
    }
    ASSERT_EQ(reads.size(), 1u) << c.cigar << " at " << c.pos;
    EXPECT_EQ(reads[0].length, static_cast<uint32_t>(c.length)) << c.cigar;
    EXPECT_EQ(reads[0].bases.n_elem, reads[0].length) << c.cigar;
    EXPECT_EQ(letters(reads[0]).substr(0, 10), "CCCCCCCCCC") << c.cigar;
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_EQ(extents[0].last, reads[0].position + static_cast<int>(reads[0].length) - 1);
  }
}

}  // namespace

TEST_F(ReadLayoutTest, QueriesThroughAnOpenSourceEqualQueriesByFileName) {
  // Enough records on two sequences for several BGZF blocks, so that a small
  // block cache evicts and queries share blocks.
  std::string sam = fixtures::sam_header({{"chr1", 60000}, {"chr2", 60000}});
  std::string const seq = std::string(25, 'A') + std::string(25, 'C') + std::string(50, 'G');
  std::string const qual = std::string(50, 'I') + std::string(50, '5');
  for (std::string const name : {"chr1", "chr2"}) {
    for (int k = 0; k < 1500; ++k) {
      sam += sam_record("r" + std::to_string(k), k % 7 == 0 ? 1024 : 0, name, 1 + 37 * k,
                        k % 5 == 0 ? "40M3D60M" : "100M", seq, qual) +
             "\n";
    }
  }
  bam = dir.file("many.bam");
  fixtures::write_bam(bam, sam);
  struct query {
    char const* region;
    int32_t start, end;
  };
  std::vector<query> const queries{
      {"chr1", 1000, 1400}, {"chr1", 1300, 1900}, {"chr1", 40000, 41000}, {"chr2", 500, 700},
      {"chr1", 1200, 1250}, {"chr1", 900, 800},   {"chr3", 0, 100},       {"chr1", 55000, 60000}};
  bam_source source(bam, 2 << 16);
  for (layout_options const& options : {layout_options{}, standard()}) {
    for (query const& q : queries) {
      read_counts by_name_counts, by_source_counts;
      std::string by_name_error, by_source_error;
      std::vector<aligned_read> by_name, by_source;
      try {
        by_name = fetch_laid_out_reads(bam, q.region, q.start, q.end, options, by_name_counts);
      } catch (std::runtime_error const& e) {
        by_name_error = e.what();
      }
      try {
        by_source =
            fetch_laid_out_reads(source, q.region, q.start, q.end, options, by_source_counts);
      } catch (std::runtime_error const& e) {
        by_source_error = e.what();
      }
      SCOPED_TRACE(std::string(q.region) + ":" + std::to_string(q.start));
      EXPECT_EQ(by_source_error, by_name_error);
      EXPECT_EQ(by_source_counts.records, by_name_counts.records);
      EXPECT_EQ(by_source_counts.reads, by_name_counts.reads);
      ASSERT_EQ(by_source.size(), by_name.size());
      for (std::size_t i = 0; i < by_name.size(); ++i) {
        EXPECT_EQ(by_source[i].position, by_name[i].position);
        EXPECT_EQ(letters(by_source[i]), letters(by_name[i]));
        EXPECT_TRUE(arma::approx_equal(by_source[i].epsilon, by_name[i].epsilon, "absdiff", 0.0));
      }
    }
  }
}
