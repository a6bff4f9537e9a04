// Chunk planning for the least modelled fit cost: a shortest path over the
// read start positions, where a chunk from one candidate boundary to a later
// one costs what the model says for the reads it fetches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/chunk_planning.h"

double chunk_cost(chunk_cost_model const& model, std::size_t reads) {
  return model.overhead + std::pow(static_cast<double>(reads), model.exponent);
}

std::vector<int> plan_cost_chunks(std::vector<read_extent> const& reads, int start, int end,
                                  chunk_cost_model const& model) {
  read_bounds const bounds = bounds_of(reads);
  std::vector<int32_t> const& firsts = bounds.firsts;
  std::vector<int32_t> const& lasts = bounds.lasts;

  // Candidate boundaries: start, every distinct first position strictly
  // inside the region, end. For candidate j, started[j] reads begin before
  // it and ended[j] reads end before it; chunk (i, j) fetches
  // started[j] - ended[i] reads.
  std::vector<int32_t> cuts(1, start);
  for (int32_t f : firsts) {
    if (f > cuts.back() && f < end) cuts.push_back(f);
  }
  cuts.push_back(end);
  std::size_t const n_cuts = cuts.size();
  std::vector<std::size_t> started(n_cuts);
  std::vector<std::size_t> ended(n_cuts);
  for (std::size_t j = 0; j < n_cuts; ++j) {
    started[j] = std::lower_bound(firsts.begin(), firsts.end(), cuts[j]) - firsts.begin();
    ended[j] = std::lower_bound(lasts.begin(), lasts.end(), cuts[j]) - lasts.begin();
  }

  // Costs of the chunks within the bound; no chunk fetches more reads than
  // there are.
  // A chunk may always take ceil(max_reads / 2) new reads, however many reach
  // into it from before, so that deep coverage does not make a chunk per
  // position.
  std::size_t const fresh_reads = (std::size_t{model.max_reads} + 1) / 2;
  std::vector<double> cost_of(std::min<std::size_t>(model.max_reads, reads.size()) + 1);
  for (std::size_t n = 0; n < cost_of.size(); ++n) cost_of[n] = chunk_cost(model, n);

  // best[j]: least cost of chunks covering [start, cuts[j]); it never
  // decreases with j, since cutting a plan short only removes reads. That
  // bounds the search: going back from j, once the chunk alone costs more
  // than the best found less the least earlier cost, no earlier start helps.
  std::vector<double> best(n_cuts, 0.0);
  std::vector<std::size_t> from(n_cuts, 0);
  for (std::size_t j = 1; j < n_cuts; ++j) {
    // The chunk from the candidate just before is always allowed, even when
    // it fetches more than max_reads reads.
    std::size_t const i_near = j - 1;
    std::size_t const n_near = started[j] - ended[i_near];
    double best_j =
        best[i_near] + (n_near < cost_of.size() ? cost_of[n_near] : chunk_cost(model, n_near));
    std::size_t from_j = i_near;
    // Earliest start within the bound, ended[i] >= started[j] - max_reads,
    // or with few enough new reads, started[i] >= started[j] - fresh_reads.
    std::size_t const need = started[j] > model.max_reads ? started[j] - model.max_reads : 0;
    std::size_t const need_fresh = started[j] > fresh_reads ? started[j] - fresh_reads : 0;
    std::size_t const i_low = std::min(
        std::lower_bound(ended.begin(), ended.begin() + j, need) - ended.begin(),
        std::lower_bound(started.begin(), started.begin() + j, need_fresh) - started.begin());
    double const floor = best[i_low < j ? i_low : j - 1];
    for (std::size_t i = i_near; i-- > i_low;) {
      std::size_t const n = started[j] - ended[i];
      double const chunk = n < cost_of.size() ? cost_of[n] : chunk_cost(model, n);
      if (chunk + floor >= best_j) break;
      double const total = best[i] + chunk;
      // Ties go to the longer chunk (fewer fetches).
      if (total <= best_j) {
        best_j = total;
        from_j = i;
      }
    }
    best[j] = best_j;
    from[j] = from_j;
  }

  std::vector<int> positions;
  for (std::size_t j = n_cuts - 1; j > 0; j = from[j]) positions.push_back(cuts[j]);
  positions.push_back(start);
  std::reverse(positions.begin(), positions.end());
  return positions;
}
