// The bedGraph of a genome fit derived from its methylation file: each line
// of counts read back, its level computed and rounded as R computes and
// rounds it, and written as the run writes its bedGraph lines.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/level_text_r.h"
#include "host/operations.h"
#include "host/string_args_r.h"
#include "host/tabix_layout_r.h"
#include "sequence/bgzf_text_file.h"
#include "sequence/io_messages.h"

namespace {

// The start of the tab-separated field `k` (from 0) of `line`, or nullptr.
char const* field(char const* line, int k) {
  for (; k > 0; --k) {
    line = std::strchr(line, '\t');
    if (line == nullptr) return nullptr;
    ++line;
  }
  return line;
}

// One BGZF file read line by line, closed on every path.
struct bgzf_reader {
  explicit bgzf_reader(std::string const& path) : file(bgzf_open(path.c_str(), "r")) {}
  ~bgzf_reader() {
    if (file != nullptr) bgzf_close(file);
    std::free(line.s);
  }
  bgzf_reader(bgzf_reader const&) = delete;
  bgzf_reader& operator=(bgzf_reader const&) = delete;
  BGZF* file;
  kstring_t line = {0, 0, nullptr};
};

}  // namespace

SEXP Tova_methylation_bedgraph(SEXP source, SEXP path, SEXP name, SEXP level, SEXP layout) {
  if (!Rf_isInteger(level) || XLENGTH(level) != 1)
    throw std::invalid_argument("expected one integer as level");
  silence_htslib_log();
  std::string const from = one_string(source, "source");
  bgzf_reader in(from);
  if (in.file == nullptr)
    throw std::runtime_error("cannot read '" + from + "': " + errno_text(errno));
  std::string const out_path = one_string(path, "path");
  bgzf_text_file out(out_path, one_string(name, "name"), INTEGER(level)[0], out_path + ".ix",
                     tabix_layout_of(layout));
  std::string text;
  double lines = 0;
  int got;
  while ((got = bgzf_getline(in.file, '\n', &in.line)) >= 0) {
    char const* line = in.line.s;
    if (in.line.l == 0 || line[0] == '#') continue;
    char const* position = field(line, 1);
    char const* marked = position == nullptr ? nullptr : field(position, 2);
    char const* unmarked = marked == nullptr ? nullptr : field(marked, 1);
    if (unmarked == nullptr)
      throw std::runtime_error("cannot read '" + from + "': a line lacks the counts");
    long const at = std::strtol(position, nullptr, 10);
    double const m = std::strtod(marked, nullptr);
    double const u = std::strtod(unmarked, nullptr);
    text.assign(line, static_cast<std::size_t>(position - 1 - line));
    text += '\t';
    text += std::to_string(at);
    text += '\t';
    text += std::to_string(at + 1);
    text += '\t';
    text += level_text(Rf_fround(m / (m + u), 4));
    text += '\n';
    out.write(text);
    ++lines;
  }
  if (got < -1) throw std::runtime_error("cannot read '" + from + "': the file is damaged");
  out.close();
  return Rf_ScalarReal(lines);
}
