// Index entries recorded while BGZF text is written, and the merge of such
// parts into one file whose tabix index comes from those entries.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/tbx.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequence/bgzf_merge.h"
#include "sequence/bgzf_text_file.h"
#include "sequence/tabix_entries.h"
#include "test_fixtures.h"

namespace {

// One text line with its layout and the result tabix_interval must give. The sequence, start and
// end count only where ok is true.
struct interval_case {
  char const* line;
  tabix_layout layout;
  bool ok;
  char const* sequence;
  std::int64_t start;
  std::int64_t end;
};

// Columns are numbered from 1. Passing the same number for start and end describes lines without
// an end column.
tabix_layout layout_of(int seq, int start, int end, bool zero_based) {
  tabix_layout l;
  l.seq_column = seq;
  l.start_column = start;
  l.end_column = end;
  l.zero_based = zero_based;
  return l;
}

TEST(tabix_interval, reads_the_columns_as_tabix_does) {
  // Intervals come out 0-based and half-open. With zero_based false the start drops by one and the
  // end stays, so 5 and 9 give [4, 9); with zero_based true the same columns give [5, 9).
  interval_case const cases[] = {
      {"chr1\t5\t9\tx", layout_of(1, 2, 3, true), true, "chr1", 5, 9},
      {"chr1\t5\tx\t+", layout_of(1, 2, 2, true), true, "chr1", 5, 6},
      {"chr1\t5\t9", layout_of(1, 2, 3, false), true, "chr1", 4, 9},
      {"x\tchr2\t7", layout_of(2, 3, 3, true), true, "chr2", 7, 8},
      // An end at or before the start covers one base.
      {"chr1\t5\t5", layout_of(1, 2, 3, true), true, "chr1", 5, 6},
      {"chr1\t5", layout_of(1, 2, 3, true), true, "chr1", 5, 6},
      {"chr1", layout_of(1, 2, 3, true), false, "", 0, 0},
      {"chr1\tfive\t9", layout_of(1, 2, 3, true), false, "", 0, 0},
  };
  for (interval_case const& c : cases) {
    std::string sequence;
    // No case expects -1, so an output left unset would show up in the comparisons.
    std::int64_t start = -1;
    std::int64_t end = -1;
    bool const ok =
        tabix_interval(c.layout, c.line, std::string(c.line).size(), sequence, start, end);
    EXPECT_EQ(ok, c.ok) << c.line;
    // A refused line has no interval to compare, and a wrong ok has already been reported above.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(sequence, c.sequence) << c.line;
    EXPECT_EQ(start, c.start) << c.line;
    EXPECT_EQ(end, c.end) << c.line;
  }
}

// Lines "<seq>\t<start>\t<end>\t<padding>" of growing starts.
std::vector<std::string> lines_of(char const* sequence, int from, int n, int step, int width) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    int const start = from + i * step;
    out.push_back(std::string(sequence) + "\t" + std::to_string(start) + "\t" +
                  std::to_string(start + width + (i % 7) * 300) + "\t" +
                  std::string(static_cast<std::size_t>(20 + (i % 5) * 40), 'x') + "\n");
  }
  return out;
}

void write_session(std::string const& path, std::vector<std::string> const& lines,
                   tabix_layout const& layout) {
  // The index entries go to the path plus ".ix". A second call with the same path adds another
  // session to the part, which the merge test uses for p2.
  bgzf_text_file file(path, "part", -1, path + ".ix", layout);
  for (std::string const& line : lines) file.write(line);
  file.close();
}

// The lines tabix returns for a region of the indexed file `path`.
std::vector<std::string> query(std::string const& path, char const* region) {
  htsFile* fp = hts_open(path.c_str(), "r");
  tbx_t* tbx = tbx_index_load(path.c_str());
  EXPECT_NE(fp, nullptr);
  EXPECT_NE(tbx, nullptr);
  std::vector<std::string> out;
  hts_itr_t* itr = tbx_itr_querys(tbx, region);
  // This one buffer is used again for each line, so every line is copied into out before the next
  // call overwrites it. htslib allocates it with malloc, hence the plain free after the loop.
  kstring_t s = {0, 0, nullptr};
  while (itr != nullptr && tbx_itr_next(fp, tbx, itr, &s) >= 0) out.emplace_back(s.s, s.l);
  free(s.s);
  hts_itr_destroy(itr);
  tbx_destroy(tbx);
  hts_close(fp);
  return out;
}

// The lines of `lines` on `sequence` that overlap [start, end).
std::vector<std::string> overlapping(std::vector<std::string> const& lines, std::string const& seq,
                                     std::int64_t start, std::int64_t end,
                                     tabix_layout const& layout) {
  std::vector<std::string> out;
  for (std::string const& line : lines) {
    std::string s;
    std::int64_t b = 0;
    std::int64_t e = 0;
    // The length leaves out the newline, which would otherwise count as part of the last column.
    // tabix returns lines without it as well, so the copy below is cut the same way.
    tabix_interval(layout, line.data(), line.size() - 1, s, b, e);
    // Both intervals are half-open, so a line that ends at 100 does not overlap a region that
    // starts at 100.
    if (s == seq && b < end && e > start) out.push_back(line.substr(0, line.size() - 1));
  }
  return out;
}

TEST(bgzf_merge, index_from_entries_answers_as_the_lines_say) {
  fixtures::temp_dir dir;
  tabix_layout const layout = layout_of(1, 2, 3, true);
  // The starts run from 0 to 13993 in a1 and from 14000 to 30489 in a2. chrA therefore stays
  // sorted across the parts, as a tabix index needs.
  std::vector<std::string> const a1 = lines_of("chrA", 0, 2000, 7, 30);
  std::vector<std::string> const a2 = lines_of("chrA", 14000, 1500, 11, 3);
  std::vector<std::string> const b1 = lines_of("chrB", 100, 3000, 5, 1);
  std::string const p1 = dir.path() + "/p1.bgz";
  std::string const p2 = dir.path() + "/p2.bgz";
  std::string const p3 = dir.path() + "/p3.bgz";
  write_session(p1, a1, layout);
  // Two sessions appended to one part, and a part without lines.
  write_session(p2, std::vector<std::string>(a2.begin(), a2.begin() + 700), layout);
  write_session(p2, std::vector<std::string>(a2.begin() + 700, a2.end()), layout);
  write_session(p3, b1, layout);
  std::string const empty = dir.path() + "/empty.bgz";
  write_session(empty, {}, layout);
  for (std::string const& p : {p1, p2, p3, empty}) EXPECT_TRUE(tabix_entries_usable(p + ".ix", p));

  bgzf_merge_input input;
  input.header = "#seq\tstart\tend\ttext\n";
  // Parts are listed in the order their lines must have in the merged file, and the entries below
  // must follow the same order, one per part. The empty part sits in the middle to show that it
  // does not disturb the ones after it.
  input.parts = {p1, p2, empty, p3};
  input.entries = {p1 + ".ix", p2 + ".ix", empty + ".ix", p3 + ".ix"};
  input.layout = layout;
  std::string const dest = dir.path() + "/merged.gz";
  // tbx_index_load is given only the data file's path in query() and looks for the index under
  // this name.
  input.index_path = dest + ".tbi";
  std::uint64_t const bytes = merge_bgzf_parts(input, dest, "merged");
  EXPECT_GT(bytes, 0u);

  std::vector<std::string> all = a1;
  all.insert(all.end(), a2.begin(), a2.end());
  all.insert(all.end(), b1.begin(), b1.end());
  struct region {
    char const* seq;
    std::int64_t start;
    std::int64_t end;
  };
  // The regions sit on edges: the seam between a1 and a2 near 14000, the 16384-base window of a
  // tabix index, the first line of chrB alone ([0, 101) holds only the start 100), and a range
  // that covers all of chrB.
  region const regions[] = {{"chrA", 0, 1},         {"chrA", 13990, 14010}, {"chrA", 16383, 16385},
                            {"chrA", 5000, 30000},  {"chrA", 30000, 40000}, {"chrB", 0, 101},
                            {"chrB", 15099, 15100}, {"chrB", 0, 1 << 28}};
  for (region const& r : regions) {
    // Region strings are 1-based with the end included, so only the start moves: [16383, 16385)
    // becomes 16384-16385.
    std::string const text =
        std::string(r.seq) + ":" + std::to_string(r.start + 1) + "-" + std::to_string(r.end);
    // The expected lines come from a plain scan over all lines, which does not depend on the
    // index. The order is compared too.
    EXPECT_EQ(query(dest, text.c_str()), overlapping(all, r.seq, r.start, r.end, layout)) << text;
  }
}

TEST(bgzf_merge, refuses_damaged_parts_and_stale_entries) {
  fixtures::temp_dir dir;
  tabix_layout const layout = layout_of(1, 2, 3, true);
  std::string const part = dir.path() + "/p.bgz";
  write_session(part, lines_of("chrA", 0, 10, 1, 1), layout);
  // The part written again without its entries.
  {
    // No entries path is given, so the .ix file still describes the first session only and no
    // longer fits the part.
    bgzf_text_file file(part, "part");
    file.write("chrA\t20\t21\tx\n");
    file.close();
  }
  EXPECT_FALSE(tabix_entries_usable(part + ".ix", part));
  EXPECT_FALSE(tabix_entries_usable(dir.path() + "/none.ix", part));

  // A byte changed after the part was written: its size is the same, its
  // checksum is not.
  std::string const flipped = dir.path() + "/flipped.bgz";
  write_session(flipped, lines_of("chrA", 0, 400, 3, 1), layout);
  {
    std::FILE* f = std::fopen(flipped.c_str(), "r+b");
    // Offset 40 lies beyond the 18-byte header of the first BGZF block, so the block is still
    // recognised and only its compressed data differs.
    std::fseek(f, 40, SEEK_SET);
    int const c = std::fgetc(f);
    // Reading moved the position on by one. C also requires a seek between a read and a write on a
    // stream opened for update.
    std::fseek(f, 40, SEEK_SET);
    std::fputc(c ^ 0x10, f);
    std::fclose(f);
  }
  // This check does not notice a change that keeps the size. It is the merge below that must
  // refuse the part.
  EXPECT_TRUE(tabix_entries_usable(flipped + ".ix", flipped));
  bgzf_merge_input checked;
  checked.parts = {flipped};
  checked.entries = {flipped + ".ix"};
  checked.layout = layout;
  checked.index_path = dir.path() + "/f.gz.tbi";
  try {
    merge_bgzf_parts(checked, dir.path() + "/f.gz", "f");
    FAIL() << "merged a part that does not hold what was written";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot index 'f': its part '" + flipped + "' does not hold what was written");
  }

  std::string const broken = dir.path() + "/broken.bgz";
  std::ofstream(broken) << "not a BGZF file, long enough for a block header";
  bgzf_merge_input input;
  input.parts = {broken};
  try {
    merge_bgzf_parts(input, dir.path() + "/m.gz", "m");
    FAIL() << "merged a part that is not BGZF";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "cannot index 'm': its part '" + broken + "' is not BGZF");
  }
}

}  // namespace
