// The fast chain search: its construction from the chunk tables, the
// per-position terms every other part folds, the candidate lists and the
// results. Chain upkeep, exact move values, estimates and decisions live in
// fast_chain_upkeep.cpp, fast_move_values.cpp, fast_move_estimates.cpp and
// fast_search_decisions.cpp.
#include "optimizers/fast_chain_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "optimizers/chain_rules.h"
#include "optimizers/engine_dispatch.h"
#include "optimizers/rounding_bounds.h"
#include "optimizers/strand_pair.h"

namespace {

// v sized n, its old contents dropped; grown to exactly n when it is too
// small (not by doubling), so that a workspace keeps no more than its
// largest chunk needs.
void resize_exactly(std::vector<double>& v, std::size_t n) {
  if (n > v.capacity()) {
    v.clear();
    v.reserve(n);
  }
  v.resize(n);
}

}  // namespace

fast_chain_search::fast_chain_search(chunk_tables const& tables, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config,
                                     chain_search_workspace* workspace)
    : fast_chain_search(nullptr, &tables, ref, alt, config, workspace) {}

fast_chain_search::fast_chain_search(alignment_data const& data, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config)
    : fast_chain_search(std::make_unique<chunk_tables const>(data), nullptr, ref, alt, config,
                        nullptr) {}

fast_chain_search::fast_chain_search(std::unique_ptr<chunk_tables const> own,
                                     chunk_tables const* shared, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config,
                                     chain_search_workspace* workspace)
    : workspace(workspace),
      own_tables(std::move(own)),
      tables(shared != nullptr ? *shared : *own_tables),
      data(tables.data),
      max_iterations(config.max_iterations),
      min_overlap_length(config.min_overlap_length),
      candidates_all_starts(config.options.candidates_all_starts),
      n_reads(tables.n_reads),
      n_positions(tables.n_positions),
      chain_count_prior(chain_count_log_prior(config.haplo_prior)),
      start(tables.start.data()),
      end(tables.end.data()),
      length(tables.length.data()),
      base_offset(tables.base_offset.data()),
      ref_bases(ref),
      alt_bases(alt),
      config(config),
      target_folds(tables.n_reads),
      own_folds(tables.n_reads),
      candidates_of(tables.n_reads) {
  // The borrowed buffers start as a fresh search's: sized, values set.
  if (workspace != nullptr) swap_buffers(*workspace);
  std::size_t const positions = static_cast<std::size_t>(std::max(0, tables.n_positions));
  x.assign(n_reads, 0);
  chain.resize(n_reads);
  for (chain_state& c : chain) c.reset();
  count.assign(positions, 0);
  genotype_prior.assign(6 * positions, 0.0);
  empty_term.assign(positions, 0.0);
  chain_changed_at.assign(n_reads, 0);
  count_stamp.assign(positions, 0);
  alone_value.assign(n_reads, 0.0);
  alone_known.assign(n_reads, 0);
  piece_of.assign(n_reads, -1);
  double const log_nonref_prior = std::log(1.0 - config.ref_prior);
  double const log_ref_prior = std::log(config.ref_prior);

  bool const bases_cover = static_cast<long long>(ref.n_elem) >= n_positions &&
                           static_cast<long long>(alt.n_elem) >= n_positions;
  bool const well_formed = bases_cover && tables.well_formed;
  prior_absmax.assign(count.size(), 0.0);
  for (int p = 0; bases_cover && p < n_positions; ++p) {
    double best = minus_inf;
    for (unsigned int g = 0; g < 6; ++g) {
      double const prior = genotype_log_prior(g, ref(p), alt(p), log_ref_prior, log_nonref_prior);
      genotype_prior[6 * p + g] = prior;
      if (prior > best) best = prior;
      // Genotypes with a prior of -inf or NaN give the same sums in any
      // order, so only the finite priors enter the rounding bounds.
      if (std::isfinite(prior)) prior_absmax[p] = std::max(prior_absmax[p], std::fabs(prior));
    }
    empty_term[p] = best;
  }

  if (well_formed) {
    // Every entry is written below.
    resize_exactly(base_absmax, base_offset[n_reads]);
    resize_exactly(base_loglike, 12 * base_offset[n_reads]);
    resize_exactly(single_term, 2 * base_offset[n_reads]);
    // Every read starts in a chain of its own: its terms are the read's own
    // terms, formed with them in the same pass.
    for (unsigned int r = 0; r < n_reads; ++r) {
      // Column-major length x 6 matrices, checked by the tables.
      double const* const fwd = tables.loglike[0][r];
      double const* const rev = tables.loglike[1][r];
      std::size_t const rows = static_cast<std::size_t>(length[r]);
      chain_state& c = chain[r];
      c.members.assign(1, r);
      c.first = start[r];
      c.last = end[r];
      c.size_span();
      for (int z = 0; z < length[r]; ++z) {
        double m = 0.0;
        double* ll = &base_loglike[12 * (base_offset[r] + z)];
        for (std::size_t g = 0; g < 6; ++g) {
          double const f = fwd[g * rows + static_cast<std::size_t>(z)];
          double const b = rev[g * rows + static_cast<std::size_t>(z)];
          m = std::max(m, std::max(std::fabs(f), std::fabs(b)));
          ll[2 * g] = f;
          ll[2 * g + 1] = b;
        }
        base_absmax[base_offset[r] + z] = m;
        std::size_t const i = static_cast<std::size_t>(z);
        double* const t = &c.terms[2 * i];
        term_full(start[r] + z, &r, 1, t, &c.sums[12 * i], c.mass[i]);
        single_term[2 * (base_offset[r] + i)] = t[0];
        single_term[2 * (base_offset[r] + i) + 1] = t[1];
        c.depth[i] = 1;
        c.stamp[i] = moves_made;
      }
      c.changed = moves_made;
      refold(c);
    }
  } else {
    // Not applicable (the dispatcher runs the plain search instead): the
    // chains stay empty.
    base_absmax.clear();
    base_loglike.clear();
    single_term.clear();
  }
  coverage_prior_abs.assign(count.size() + 1, 0.0);
  for (int p = 0; tables.well_formed && p < n_positions; ++p) {
    count[p] = data.reads_at_position(p).n_elem;
    double const term = count[p] == 0 || count[p] > chain_count_prior_size
                            ? 0.0
                            : std::fabs(chain_count_prior[count[p] - 1]);
    coverage_prior_abs[p + 1] = coverage_prior_abs[p] + term;
  }
  twice_gamma_above.resize(static_cast<std::size_t>(tables.max_coverage) + 1);
  for (unsigned int d = 0; d <= tables.max_coverage; ++d) {
    twice_gamma_above[d] = 2.0 * gamma_of(d + 1);
  }
  for (unsigned int r = 0; r < n_reads; ++r) x[r] = r;
  max_id = n_reads > 0 ? n_reads - 1 : 0;
}

fast_chain_search::~fast_chain_search() {
  if (workspace == nullptr) return;
  // Chain buffers wider than the longest read are let go, so that what the
  // workspace keeps stays bounded by the largest chunk.
  int longest = 0;
  for (unsigned int r = 0; r < n_reads; ++r) longest = std::max(longest, length[r]);
  std::size_t const kept = static_cast<std::size_t>(std::max(0, longest));
  for (chain_state& c : chain) {
    if (c.mass.capacity() > kept) c = chain_state();
  }
  for (chain_state& c : spare_chain) {
    if (c.mass.capacity() > kept) c = chain_state();
  }
  swap_buffers(*workspace);
}

void fast_chain_search::swap_buffers(chain_search_workspace& ws) {
  x.swap(ws.x);
  count.swap(ws.count);
  chain.swap(ws.chain);
  for (int k = 0; k < 2; ++k) std::swap(spare_chain[k], ws.spare_chain[k]);
  genotype_prior.swap(ws.genotype_prior);
  empty_term.swap(ws.empty_term);
  prior_absmax.swap(ws.prior_absmax);
  base_absmax.swap(ws.base_absmax);
  base_loglike.swap(ws.base_loglike);
  single_term.swap(ws.single_term);
  coverage_prior_abs.swap(ws.coverage_prior_abs);
  alone_value.swap(ws.alone_value);
  chain_changed_at.swap(ws.chain_changed_at);
  count_stamp.swap(ws.count_stamp);
  alone_known.swap(ws.alone_known);
  piece_of.swap(ws.piece_of);
}

void fast_chain_search::set_chains(arma::Col<unsigned int> const& assignment) {
  if (assignment.n_elem != n_reads) throw std::invalid_argument("set_chains: one id per read");
  ++moves_made;
  chain.clear();
  max_id = 0;
  for (unsigned int r = 0; r < n_reads; ++r) {
    x[r] = assignment(r);
    chain_changed_at[r] = moves_made;
    max_id = std::max(max_id, x[r]);
  }
  chain.resize(static_cast<std::size_t>(max_id) + 1);
  std::fill(count_stamp.begin(), count_stamp.end(), moves_made);
  for (unsigned int r = 0; r < n_reads; ++r) chain[x[r]].members.push_back(r);
  forget_split();
  std::fill(count.begin(), count.end(), 0);
  for (unsigned int c = 0; c <= max_id && tables.well_formed; ++c) {
    rebuild(c, nullptr, 0, -1);
    add_presence(chain[c], 1);
  }
}

bool fast_chain_search::applicable() const {
  return fast_engine_exact(tables, ref_bases, alt_bases, config);
}

// The per-strand best log joint of `reads` at p, folded genotype by genotype
// and read by read in the order the plain scoring uses (each of the twelve
// sums starts from the genotype's prior and adds the reads in the given
// order; both strands of a genotype are added side by side); with `sums`,
// also the twelve sums it maximises (genotype-major, forward then reverse).
template <bool keep_sums>
void fast_chain_search::fold_term(int p, unsigned int const* reads, unsigned int n, double out[2],
                                  double* sums) const {
  double const* prior = &genotype_prior[6 * static_cast<std::size_t>(p)];
  strand_pair acc[6];
  for (unsigned int g = 0; g < 6; ++g) acc[g] = strand_pair::both(prior[g]);
  for (unsigned int i = 0; i < n; ++i) {
    double const* ll = base_loglike_at(reads[i], p);
    for (unsigned int g = 0; g < 6; ++g) acc[g] = acc[g] + strand_pair::load_pair(ll + 2 * g);
  }
  strand_pair best = strand_pair::both(minus_inf);
  for (unsigned int g = 0; g < 6; ++g) {
    if (keep_sums) acc[g].store(sums + 2 * g);
    best = greater_of(acc[g], best);
  }
  best.store(out);
}

void fast_chain_search::term_of(int p, unsigned int const* reads, unsigned int n,
                                double out[2]) const {
  fold_term<false>(p, reads, n, out, nullptr);
}

void fast_chain_search::term_full(int p, unsigned int const* reads, unsigned int n, double out[2],
                                  double sums[12], double& mass) const {
  fold_term<true>(p, reads, n, out, sums);
  mass = prior_absmax[p];
  for (unsigned int i = 0; i < n; ++i) mass += absmax_at(reads[i], p);
}

void fast_chain_search::select_at(int p, unsigned int c, long extra,
                                  std::vector<unsigned int>& out) const {
  out.clear();
  arma::Col<unsigned int> const& covering = data.reads_at_position(p);
  unsigned int const* q = covering.memptr();
  for (arma::uword i = 0; i < covering.n_elem; ++i) {
    if (x[q[i]] == c || static_cast<long>(q[i]) == extra) out.push_back(q[i]);
  }
}

std::vector<unsigned int> fast_chain_search::feasible(int span_start, int span_end) const {
  return candidate_chains(data, span_start, span_end, min_overlap_length, candidates_all_starts,
                          [this](unsigned int r) { return x[r]; });
}

std::vector<unsigned int> fast_chain_search::read_candidates(unsigned int r) const {
  std::vector<unsigned int> candidates = feasible(start[r], end[r]);
  candidates.push_back(max_id + 1);
  return candidates;
}

std::vector<unsigned int> const& fast_chain_search::kept_read_candidates(unsigned int r) {
  kept_candidates& kept = candidates_of[r];
  bool valid = kept.known;
  if (!valid) {
    candidate_read_range const range =
        candidate_reads(data, start[r], end[r], candidates_all_starts);
    kept.first = range.first;
    kept.last = range.last;
  }
  for (unsigned int q = kept.first; valid && q <= kept.last; ++q) {
    valid = chain_changed_at[q] <= kept.time;
  }
  if (!valid) {
    kept.ids = feasible(start[r], end[r]);
    kept.time = moves_made;
    kept.known = true;
  }
#ifdef TOVA_CHECK_DECISIONS
  if (feasible(start[r], end[r]) != kept.ids) {
    throw std::logic_error("fast chain search: the kept candidates of a read are stale");
  }
#endif
  candidates_buffer = kept.ids;
  candidates_buffer.push_back(max_id + 1);
  return candidates_buffer;
}

std::vector<unsigned int> fast_chain_search::chain_candidates(unsigned int a) const {
  return feasible(chain[a].first, chain[a].last);
}

arma::Col<unsigned int> fast_chain_search::chains() const {
  return arma::Col<unsigned int>(std::vector<unsigned int>(x.begin(), x.end()));
}

arma::Col<int> fast_chain_search::get_chain_strands() const {
  arma::Col<int> strands(n_reads);
  for (unsigned int r = 0; r < n_reads; ++r) strands(r) = chain[x[r]].strand();
  return strands;
}
