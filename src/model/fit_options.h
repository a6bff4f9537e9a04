// Optional settings of a fit, beyond the ten keys every settings list holds.
// Each has a default that keeps a fit exactly as it is without the key, so a
// caller who passes only the ten keys gets today's results; tova_settings()
// fills them with the package's recommended values. Which key sets which
// field, its check and its recommended value: model/optional_settings.h.
#ifndef TOVA_FIT_OPTIONS_H
#define TOVA_FIT_OPTIONS_H

#include "sequence/read_layout.h"

// Which implementation fits a chunk. Both give identical results; the plain
// one is the readable statement of the model and the tests' reference. The
// values are the ones the settings table gives the key's choices.
enum class fit_engine { fast = 0, plain = 1 };

struct fit_options {
  // One field per optional settings key, each initialised to the value that
  // reproduces a fit without that key.
  fit_engine engine = fit_engine::fast;  // key "engine": "fast" or "plain"
  // Key "alt_differences_only": the alternative sequence counts only where
  // it differs from the reference; elsewhere the chunk's optimisers see no
  // alternative base, so the reference prior's no-alternative vector applies.
  bool alt_differences_only = false;
  // Key "chain_mark_tolerance", in [0, 0.5]: the chain search reads a C (or
  // G) of the other marked state as costing log(t) rather than a
  // conversion error (mark_tolerance.h); 0 leaves the search's models as
  // they are. The genotype fit always uses the models as given.
  double chain_mark_tolerance = 0.0;
  // How BAM records become reads: key "layout" ("raw": stored bases end to
  // end, no filter; "cigar": the layout and filters of read_layout.h, set by
  // "exclude_flags", "min_mapq", "min_base_quality" and "mates" = "reads" or
  // "fragment"). Without the keys: raw. max_span is not a key: the driver
  // sets it to the number of read-model matrices.
  layout_options reads;
  // Key "candidates_all_starts": the chains a span may join come from every
  // read that starts inside the span, not only from the reads up to the
  // highest-numbered read covering its last position (which misses a short
  // read nested in a longer one when no later read reaches the span's end).
  bool candidates_all_starts = false;
  // Key "base_counts": the result also counts, per chain and position, its
  // reads' own bases (chain_base_counts.h).
  bool base_counts = false;
  // Key "haplotype_blocks": after the chunk fits, group the chains into
  // haplotype blocks (src/phasing); the fits themselves stay as they are.
  bool haplotype_blocks = false;
  // Key "methylation_linking" (with haplotype_blocks): a chain that shows no
  // heterozygous site may take a block's haplotype by its methylation calls
  // (phasing/methylation_linking.h); the result gains "haplotype_source".
  bool methylation_linking = false;
};

#endif
