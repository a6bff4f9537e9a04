#include <gtest/gtest.h>

#include <vector>

#include "sequence/locate.h"

namespace {

arma::Col<unsigned int> codes(std::vector<unsigned int> const& v) {
  return arma::Col<unsigned int>(v);
}

std::vector<unsigned int> as_vector(arma::Col<unsigned int> const& v) {
  return std::vector<unsigned int>(v.begin(), v.end());
}

struct locate_case {
  std::vector<unsigned int> pattern;
  std::vector<unsigned int> text;
  std::vector<unsigned int> starts;
};

TEST(Locate, ScanIsNonOverlappingAndNeverReexaminesAMismatch) {
  std::vector<locate_case> const cases = {
      {{1, 2}, {1, 2, 1, 2}, {0, 2}},
      {{1, 2}, {1, 1, 2}, {}},   // the second 1 is not compared with pattern[0]
      {{1, 1}, {1, 1, 1}, {0}},  // non-overlapping
      {{1, 1}, {1, 1, 1, 1}, {0, 2}},
      {{3}, {3, 0, 3, 3, 1}, {0, 2, 3}},
      {{1, 2}, {}, {}},
      {{}, {1, 2, 3}, {}},
      {{}, {}, {}},
      {{1, 2, 3}, {1, 2}, {}},  // text shorter than the pattern
      {{0, 0}, {5, 0, 0, 7}, {1}},
      {{2, 3}, {2, 2, 3, 9, 2, 3}, {4}},  // a partial match that fails hides the next start
  };
  for (auto const& c : cases) {
    EXPECT_EQ(as_vector(locate(codes(c.pattern), codes(c.text))), c.starts)
        << "pattern of " << c.pattern.size() << " in text of " << c.text.size();
  }
}

}  // namespace
