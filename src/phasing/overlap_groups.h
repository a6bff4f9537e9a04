// Runs of overlapping spans: the blocks of the chains that show no
// heterozygous site.
#ifndef TOVA_OVERLAP_GROUPS_H
#define TOVA_OVERLAP_GROUPS_H

#include <vector>

struct item_span {
  unsigned int sequence;
  int first;  // inclusive
  int last;   // inclusive
  unsigned int item;
};

// Per span, in input order: the item heading its group. Spans of one
// sequence that overlap (directly or through others) form a group, headed
// by the item of its first span (ties: lower item).
std::vector<unsigned int> overlap_groups(std::vector<item_span> spans);

#endif
