// Union-find over 0..n-1 whose roots do not depend on the order of the
// unions: the smaller element of two joined sets is the root.
#ifndef TOVA_DISJOINT_SETS_H
#define TOVA_DISJOINT_SETS_H

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

class disjoint_sets {
 public:
  explicit disjoint_sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    parent[b] = a;
  }

 private:
  std::vector<std::size_t> parent;
};

#endif
