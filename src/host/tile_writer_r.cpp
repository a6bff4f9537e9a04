// R side of a genome tile's writer: the genotype lines of a tile's chunks
// and tables given as columns, appended to the tile's BGZF parts.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/chain_genotype_lines.h"
#include "driver/chunk_methylation_rows.h"
#include "host/level_text_r.h"
#include "host/operations.h"
#include "host/string_args_r.h"
#include "host/tabix_layout_r.h"
#include "sequence/base_codes.h"
#include "sequence/bgzf_text_file.h"
#include "sequence/fasta_reader.h"

namespace {

// Copies an R list of integer vectors into nested C++ vectors, one per element, and keeps empty
// ones as empty. Factors and whole numbers stored as doubles are refused, because Rf_isInteger is
// false for both. An NA stays the int value NA_INTEGER.
std::vector<std::vector<int>> int_vectors(SEXP list, char const* what) {
  if (!Rf_isNewList(list)) throw std::invalid_argument(std::string("expected a list as ") + what);
  std::vector<std::vector<int>> out(static_cast<std::size_t>(XLENGTH(list)));
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    SEXP x = VECTOR_ELT(list, i);
    if (!Rf_isInteger(x)) throw std::invalid_argument(std::string("expected integers in ") + what);
    out[static_cast<std::size_t>(i)].assign(INTEGER(x), INTEGER(x) + XLENGTH(x));
  }
  return out;
}

// Finds an element by a linear search over the names, so the first of two equal names wins. An
// element that is present but NULL is returned as NULL, and only an absent name throws. The result
// needs no protection of its own while `list` is reachable.
SEXP list_element(SEXP list, char const* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::string(R_CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  throw std::invalid_argument(std::string("the chunks lack '") + name + "'");
}

// Copies the values, so the result does not depend on the R vector afterwards. `what` only serves
// to name the argument in the error.
std::vector<int> int_values(SEXP x, char const* what) {
  if (!Rf_isInteger(x)) throw std::invalid_argument(std::string("expected integers as ") + what);
  return std::vector<int>(INTEGER(x), INTEGER(x) + XLENGTH(x));
}

// Returns its argument unchanged, so that a lookup and its type check fit in one expression.
SEXP list_arg(SEXP x, char const* what) {
  if (!Rf_isNewList(x)) throw std::invalid_argument(std::string("expected a list as ") + what);
  return x;
}

// A named list of integer columns, then the character column `text_name`
// (empty strings are NA), then `extra` empty slots named "".
SEXP named_columns(std::vector<std::pair<char const*, std::vector<int> const*>> const& columns,
                   char const* text_name, std::vector<std::string> const& text, int extra) {
  R_xlen_t const k = static_cast<R_xlen_t>(columns.size());
  // The list has one slot per integer column, one for the text column and `extra` more: 8 integer
  // columns with `extra` = 1 give 10 slots, the text at index 8 and the free one at index 9.
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, k + 1 + extra));
  SEXP names = Rf_allocVector(STRSXP, k + 1 + extra);
  // Attached at once, because `names` is not protected itself: from here on it is kept alive
  // through `out` during the allocations below.
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (R_xlen_t j = 0; j < k; ++j) {
    std::vector<int> const& values = *columns[static_cast<std::size_t>(j)].second;
    SEXP col = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
    // The new column goes into the protected list before it is filled and before Rf_mkChar
    // allocates again, as a collection could otherwise free it.
    SET_VECTOR_ELT(out, j, col);
    std::copy(values.begin(), values.end(), INTEGER(col));
    SET_STRING_ELT(names, j, Rf_mkChar(columns[static_cast<std::size_t>(j)].first));
  }
  SEXP col = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(text.size()));
  // Same order as above: the Rf_mkChar calls of the loop can trigger a collection, so the column
  // must already hang on `out`.
  SET_VECTOR_ELT(out, k, col);
  for (std::size_t r = 0; r < text.size(); ++r)
    SET_STRING_ELT(col, static_cast<R_xlen_t>(r),
                   text[r].empty() ? NA_STRING : Rf_mkChar(text[r].c_str()));
  SET_STRING_ELT(names, k, Rf_mkChar(text_name));
  // The list is returned unprotected, so a caller that allocates again has to protect it first.
  Rf_unprotect(1);
  return out;
}

// The part's file, recording its index entries when `index` is a list of
// `entries` and `layout`.
std::unique_ptr<bgzf_text_file> part_file(SEXP path, SEXP name, int level, SEXP index) {
  // A NULL `index` selects the constructor without entries and layout; any other value must be a
  // list that holds both.
  if (Rf_isNull(index))
    return std::make_unique<bgzf_text_file>(one_string(path, "path"), one_string(name, "name"),
                                            level);
  list_arg(index, "index");
  return std::make_unique<bgzf_text_file>(one_string(path, "path"), one_string(name, "name"), level,
                                          one_string(list_element(index, "entries"), "entries"),
                                          tabix_layout_of(list_element(index, "layout")));
}

}  // namespace

// Text of one double for a table column. The NA test has to come first, since R's NA is itself a
// NaN and would otherwise be written as "NaN".
std::string level_text(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  char text[40];
  // Counts x in units of 1e-4 to find small values that are a whole number of them. For 0.0003
  // this gives 3 and the text "3e-04", where %.15g would write "0.0003"; for 0.00025 it gives 2.5,
  // so the general format below writes "0.00025". The comparison has a tolerance because the
  // product may be off by a rounding error.
  double const scaled = std::fabs(x) * 1e4;
  if (x != 0 && std::fabs(x) < 1e-3 && std::fabs(scaled - std::nearbyint(scaled)) < 1e-6) {
    std::snprintf(text, sizeof text, "%s%de-04", x < 0 ? "-" : "",
                  static_cast<int>(std::nearbyint(scaled)));
    return text;
  }
  // Fifteen significant digits hide the last bits of binary rounding: 0.1 + 0.2 is written as 0.3.
  // The longest such text, with sign and exponent, fits well within the buffer.
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

// Writes the genotype lines of a tile chunk by chunk and returns two doubles, the line count and
// the position count. `chunks` holds parallel elements: entry i of each of them describes chunk i.
SEXP Tova_write_tile_genotypes(SEXP path, SEXP name, SEXP seqname, SEXP chunks, SEXP index) {
  std::unique_ptr<bgzf_text_file> const part = part_file(path, name, -1, index);
  bgzf_text_file& file = *part;
  list_arg(chunks, "chunks");
  std::vector<int> const owned_start = int_values(list_element(chunks, "start"), "start");
  std::vector<int> const owned_end = int_values(list_element(chunks, "end"), "end");
  std::vector<int> const narrowed_start =
      int_values(list_element(chunks, "chunks_start"), "chunks_start");
  std::vector<int> const narrowed_end =
      int_values(list_element(chunks, "chunks_end"), "chunks_end");
  SEXP chain_start = list_arg(list_element(chunks, "chain_start"), "chain_start");
  SEXP genotypes = list_arg(list_element(chunks, "genotypes"), "genotypes");
  SEXP read_id = list_arg(list_element(chunks, "read_id"), "read_id");
  SEXP haplotypes = list_arg(list_element(chunks, "haplotypes"), "haplotypes");
  SEXP ids = list_arg(list_element(chunks, "ids"), "ids");
  std::size_t const n = owned_start.size();
  // The loop below indexes all of these with the same i and does not check again, so a shorter
  // element would be read past its end.
  if (owned_end.size() != n || narrowed_start.size() != n || narrowed_end.size() != n ||
      static_cast<std::size_t>(XLENGTH(chain_start)) != n ||
      static_cast<std::size_t>(XLENGTH(genotypes)) != n ||
      static_cast<std::size_t>(XLENGTH(read_id)) != n ||
      static_cast<std::size_t>(XLENGTH(haplotypes)) != n ||
      static_cast<std::size_t>(XLENGTH(ids)) != n)
    throw std::invalid_argument("the chunks' elements differ in length");

  // One record is reused for all chunks. The sequence name is set once; the other members filled
  // in the loop have to be overwritten on each pass, or values of the previous chunk would remain.
  genotype_line_input chunk;
  chunk.seqname = one_string(seqname, "seqname");
  std::string text;
  long lines = 0;
  long positions = 0;
  for (std::size_t i = 0; i < n; ++i) {
    chunk.owned_start = owned_start[i];
    chunk.owned_end = owned_end[i];
    chunk.narrowed_start = narrowed_start[i];
    chunk.narrowed_end = narrowed_end[i];
    std::vector<int> const starts = int_values(VECTOR_ELT(chain_start, i), "chain_start");
    chunk.chain_start.assign(starts.begin(), starts.end());
    SEXP g = list_arg(VECTOR_ELT(genotypes, i), "genotypes");
    // Resizing keeps inner vectors of the previous chunk, which the loop then replaces one by one.
    chunk.codes.resize(static_cast<std::size_t>(XLENGTH(g)));
    for (R_xlen_t c = 0; c < XLENGTH(g); ++c)
      chunk.codes[static_cast<std::size_t>(c)] = int_values(VECTOR_ELT(g, c), "genotypes");
    SEXP r = list_arg(VECTOR_ELT(read_id, i), "read_id");
    chunk.read_ids.resize(static_cast<std::size_t>(XLENGTH(r)));
    for (R_xlen_t j = 0; j < XLENGTH(r); ++j)
      chunk.read_ids[static_cast<std::size_t>(j)] = int_values(VECTOR_ELT(r, j), "read_id");
    chunk.read_chain = int_values(VECTOR_ELT(haplotypes, i), "haplotypes");
    SEXP names = VECTOR_ELT(ids, i);
    if (!Rf_isString(names)) throw std::invalid_argument("expected strings as ids");
    chunk.chain_names.resize(static_cast<std::size_t>(XLENGTH(names)));
    // A missing id is not refused: R_CHAR gives the text "NA" for it.
    for (R_xlen_t c = 0; c < XLENGTH(names); ++c)
      chunk.chain_names[static_cast<std::size_t>(c)] = R_CHAR(STRING_ELT(names, c));
    positions += append_chain_genotype_lines(chunk, text, lines);
    file.write(text);
    // The buffer is emptied after each write; otherwise the lines of earlier chunks would be
    // written again with the next one.
    text.clear();
  }
  // Closed before the counts are handed to R, so a caller sees them only once the part is
  // finished.
  file.close();
  // Doubles rather than integers, so that counts beyond the range of an R integer can be returned.
  SEXP out = Rf_protect(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = static_cast<double>(lines);
  REAL(out)[1] = static_cast<double>(positions);
  Rf_unprotect(1);
  return out;
}

// Collects the methylation rows of all chunks of a tile and returns them as a named list of
// columns, with the CpG table derived from them nested as its last element. Nothing is written to
// a file here.
SEXP Tova_tile_methylation(SEXP ref, SEXP seqname, SEXP chunks) {
  std::string const reference = one_string(ref, "ref");
  std::string const sequence = one_string(seqname, "seqname");
  list_arg(chunks, "chunks");
  std::vector<int> const owned_start = int_values(list_element(chunks, "start"), "start");
  std::vector<int> const owned_end = int_values(list_element(chunks, "end"), "end");
  std::vector<int> const narrowed_start =
      int_values(list_element(chunks, "chunks_start"), "chunks_start");
  SEXP chain_start = list_arg(list_element(chunks, "chain_start"), "chain_start");
  SEXP genotypes = list_arg(list_element(chunks, "genotypes"), "genotypes");
  SEXP read_id = list_arg(list_element(chunks, "read_id"), "read_id");
  SEXP haplotypes = list_arg(list_element(chunks, "haplotypes"), "haplotypes");
  SEXP strands = list_arg(list_element(chunks, "strands"), "strands");
  // The name must be present in `chunks` even when there are no counts; NULL as its value says so.
  // The length check below relies on this test coming first.
  SEXP base_counts = list_element(chunks, "base_counts");
  bool const has_base_counts = !Rf_isNull(base_counts);
  std::size_t const n = owned_start.size();
  auto const n_of = [](SEXP x) { return static_cast<std::size_t>(XLENGTH(x)); };
  if (owned_end.size() != n || narrowed_start.size() != n || n_of(chain_start) != n ||
      n_of(genotypes) != n || n_of(read_id) != n || n_of(haplotypes) != n || n_of(strands) != n ||
      (has_base_counts && n_of(list_arg(base_counts, "base_counts")) != n))
    throw std::invalid_argument("the chunks' elements differ in length");

  // Gives the base codes of a reference stretch, or an empty vector when `ref` is the empty string
  // or the read throws, so an unreadable reference does not end the call. The lambda refers to
  // local strings and must not outlive this function.
  reference_fetch const fetch = [&](long from, long width) -> std::vector<char> {
    if (reference.empty()) return {};
    try {
      arma::Col<char> const codes = create_bases_vector(read_fasta(
          reference, sequence, static_cast<int>(from), static_cast<unsigned int>(width)));
      return std::vector<char>(codes.begin(), codes.end());
    } catch (std::exception const&) {
      return {};
    }
  };
  // Declared outside the loop because each chunk appends to the same rows, while `chunk` is
  // refilled on every pass.
  methylation_rows rows;
  chunk_calls chunk;
  chunk.has_base_counts = has_base_counts;
  for (std::size_t i = 0; i < n; ++i) {
    chunk.owned_start = owned_start[i];
    chunk.owned_end = owned_end[i];
    chunk.narrowed_start = narrowed_start[i];
    std::vector<int> const starts = int_values(VECTOR_ELT(chain_start, i), "chain_start");
    chunk.chain_start.assign(starts.begin(), starts.end());
    chunk.codes = int_vectors(VECTOR_ELT(genotypes, i), "genotypes");
    chunk.read_ids = int_vectors(VECTOR_ELT(read_id, i), "read_id");
    chunk.read_chain = int_values(VECTOR_ELT(haplotypes, i), "haplotypes");
    chunk.read_strand = int_values(VECTOR_ELT(strands, i), "strands");
    if (has_base_counts) chunk.base_counts = int_vectors(VECTOR_ELT(base_counts, i), "base_counts");
    append_chunk_methylation_rows(chunk, fetch, rows);
  }

  char const* const context_names[] = {"CpG", "CHG", "CHH"};
  std::vector<std::string> contexts;
  contexts.reserve(rows.context.size());
  // Codes 0, 1 and 2 pick CpG, CHG and CHH. A negative code becomes an empty string, which
  // named_columns turns into NA.
  for (int c : rows.context) contexts.push_back(c < 0 ? std::string() : context_names[c]);
  // Derived after the loop, from the rows of the whole tile rather than from those of one chunk.
  cpg_rows const cpg = cpg_rows_of(rows);
  // Indexed by a two-bit set: 1 is the plus strand, 2 the minus strand and 3 both. The empty name
  // for 0 ends up as NA.
  char const* const strand_names[] = {"", "+", "-", "+-"};
  std::vector<std::string> cpg_strands;
  cpg_strands.reserve(cpg.strands.size());
  for (int b : cpg.strands) cpg_strands.emplace_back(strand_names[b]);

  // Protected here because building the second list allocates. The final argument 1 reserves the
  // unnamed last slot for the CpG table.
  SEXP out = Rf_protect(named_columns({{"position", &rows.position},
                                       {"strand", &rows.strand},
                                       {"marked", &rows.marked},
                                       {"unmarked", &rows.unmarked},
                                       {"call_marked", &rows.call_marked},
                                       {"call_unmarked", &rows.call_unmarked},
                                       {"chain_marked", &rows.chain_marked},
                                       {"chain_unmarked", &rows.chain_unmarked}},
                                      "context", contexts, 1));
  SEXP cpg_columns = Rf_protect(named_columns({{"position", &cpg.position},
                                               {"marked", &cpg.marked},
                                               {"unmarked", &cpg.unmarked},
                                               {"call_marked", &cpg.call_marked},
                                               {"call_unmarked", &cpg.call_unmarked},
                                               {"chain_marked", &cpg.chain_marked},
                                               {"chain_unmarked", &cpg.chain_unmarked}},
                                              "strands", cpg_strands, 0));
  // Fills the reserved slot, index 9 of 10, and then names it; both steps rely on it being the
  // last one.
  SET_VECTOR_ELT(out, XLENGTH(out) - 1, cpg_columns);
  SEXP names = Rf_getAttrib(out, R_NamesSymbol);
  SET_STRING_ELT(names, XLENGTH(out) - 1, Rf_mkChar("cpg"));
  Rf_unprotect(2);
  return out;
}

// Writes a table given as columns, one tab-separated line per row without a header, and returns
// the number of rows. With no columns there are no rows, but the part is still opened and closed.
SEXP Tova_write_tile_columns(SEXP path, SEXP name, SEXP columns, SEXP level, SEXP index) {
  if (!Rf_isInteger(level) || XLENGTH(level) != 1)
    throw std::invalid_argument("expected one integer as level");
  list_arg(columns, "columns");
  R_xlen_t const k = XLENGTH(columns);
  R_xlen_t const n = k ? XLENGTH(VECTOR_ELT(columns, 0)) : 0;
  // All columns are checked before the part is opened, so a refused table creates no file object.
  // Logical columns and factors are refused as well, as none of the three type tests accepts them.
  for (R_xlen_t j = 0; j < k; ++j) {
    SEXP col = VECTOR_ELT(columns, j);
    if (XLENGTH(col) != n) throw std::invalid_argument("the columns differ in length");
    if (!Rf_isString(col) && !Rf_isInteger(col) && !Rf_isReal(col))
      throw std::invalid_argument("expected character, integer or double columns");
  }
  std::unique_ptr<bgzf_text_file> const part = part_file(path, name, INTEGER(level)[0], index);
  bgzf_text_file& file = *part;
  std::string line;
  for (R_xlen_t i = 0; i < n; ++i) {
    line.clear();
    for (R_xlen_t j = 0; j < k; ++j) {
      if (j) line += '\t';
      SEXP col = VECTOR_ELT(columns, j);
      if (Rf_isString(col)) {
        SEXP s = STRING_ELT(col, i);
        // A missing string and the literal text "NA" give the same output and cannot be told apart
        // in the file.
        line += s == NA_STRING ? "NA" : R_CHAR(s);
      } else if (Rf_isInteger(col)) {
        int const v = INTEGER(col)[i];
        // NA_INTEGER is an ordinary int to C++, so without this test it would be printed as
        // -2147483648.
        line += v == NA_INTEGER ? std::string("NA") : std::to_string(v);
      } else {
        // Only doubles reach this branch, because the check above let no other type through.
        line += level_text(REAL(col)[i]);
      }
    }
    line += '\n';
    file.write(line);
  }
  file.close();
  // A double, since the row count of a long vector can exceed an R integer.
  return Rf_ScalarReal(static_cast<double>(n));
}
