// R side of the genome merge: the tiles' BGZF parts concatenated into one
// file, indexed from their recorded entries, and the parsing of a tabix
// layout given from R.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/operations.h"
#include "host/string_args_r.h"
#include "host/tabix_layout_r.h"
#include "sequence/bgzf_merge.h"

// Each function here turns its R arguments into plain C++ values, rejects bad shapes by throwing
// std::invalid_argument, and only then calls the BGZF code. Tova_merge_bgzf_parts fills one
// bgzf_merge_input for merge_bgzf_parts, going through tabix_layout_of when there are entries to
// index from. Tova_tabix_entries_usable answers for the same entries and parts, paired by
// position, without merging.
tabix_layout tabix_layout_of(SEXP layout) {
  if (!Rf_isInteger(layout) || XLENGTH(layout) != 4)
    throw std::invalid_argument(
        "expected a tabix layout as four integers: sequence, start and end columns, zero-based");
  int const* v = INTEGER(layout);
  // The fourth value is a flag and may be 0. R's NA_integer_ is the smallest int, so an NA column
  // is refused here too.
  for (int i = 0; i < 3; ++i)
    if (v[i] < 1) throw std::invalid_argument("tabix columns count from 1");
  tabix_layout out;
  out.seq_column = v[0];
  out.start_column = v[1];
  out.end_column = v[2];
  out.zero_based = v[3] != 0;
  return out;
}

SEXP Tova_merge_bgzf_parts(SEXP dest, SEXP name, SEXP header, SEXP parts, SEXP entries, SEXP layout,
                           SEXP index_path) {
  bgzf_merge_input input;
  input.header = one_string(header, "header");
  input.parts = strings(parts, "parts");
  // With NULL entries, layout and index_path are not looked at.
  if (!Rf_isNull(entries)) {
    input.entries = strings(entries, "entries");
    input.layout = tabix_layout_of(layout);
    input.index_path = one_string(index_path, "index_path");
  }
  std::uint64_t const bytes =
      merge_bgzf_parts(input, one_string(dest, "dest"), one_string(name, "name"));
  // A double, because an R integer ends at 2147483647.
  return Rf_ScalarReal(static_cast<double>(bytes));
}

SEXP Tova_tabix_entries_usable(SEXP entries, SEXP parts) {
  std::vector<std::string> const e = strings(entries, "entries");
  std::vector<std::string> const p = strings(parts, "parts");
  // The loop indexes both vectors by the entries' count.
  if (e.size() != p.size()) throw std::invalid_argument("one entries file per part is needed");
  SEXP out = Rf_protect(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(e.size())));
  for (std::size_t i = 0; i < e.size(); ++i)
    LOGICAL(out)[i] = tabix_entries_usable(e[i], p[i]) ? TRUE : FALSE;
  Rf_unprotect(1);
  return out;
}
