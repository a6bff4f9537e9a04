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
  bool const follow_depth = model.fresh_per_crossing > 0.0 && model.most_reads > 0;
  std::size_t const table_reads =
      follow_depth ? std::max(model.max_reads, model.most_reads) : model.max_reads;
  std::vector<double> cost_of(std::min<std::size_t>(table_reads, reads.size()) + 1);
  for (std::size_t n = 0; n < cost_of.size(); ++n) cost_of[n] = chunk_cost(model, n);

  // With the depth rule, a chunk from candidate i may reach as far as
  // reach[i] reads started: the reads started before i and
  // fresh_per_crossing times those crossing i. Its running maximum tells,
  // by a binary search, the earliest candidate the rule may allow for j.
  std::vector<double> reach_max;
  if (follow_depth) {
    reach_max.resize(n_cuts);
    double running = -1.0;
    for (std::size_t i = 0; i < n_cuts; ++i) {
      double const crossing = static_cast<double>(started[i] - ended[i]);
      running =
          std::max(running, static_cast<double>(started[i]) + model.fresh_per_crossing * crossing);
      reach_max[i] = running;
    }
  }
  auto depth_allows = [&](std::size_t i, std::size_t j) {
    double const crossing = static_cast<double>(started[i] - ended[i]);
    return static_cast<double>(started[j] - started[i]) <= model.fresh_per_crossing * crossing &&
           started[j] - ended[i] <= model.most_reads;
  };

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
    // Below i_low only the depth rule can allow a chunk, and not below the
    // earliest candidate whose reach or read bound admits j.
    std::size_t i_first = i_low;
    if (follow_depth) {
      std::size_t const need_most =
          started[j] > model.most_reads ? started[j] - model.most_reads : 0;
      std::size_t const i_reach = std::lower_bound(reach_max.begin(), reach_max.begin() + j,
                                                   static_cast<double>(started[j])) -
                                  reach_max.begin();
      std::size_t const i_most =
          std::lower_bound(ended.begin(), ended.begin() + j, need_most) - ended.begin();
      i_first = std::min(i_low, std::max(i_reach, i_most));
    }
    double const floor = best[i_first < j ? i_first : j - 1];
    for (std::size_t i = i_near; i-- > i_first;) {
      std::size_t const n = started[j] - ended[i];
      double const chunk = n < cost_of.size() ? cost_of[n] : chunk_cost(model, n);
      if (chunk + floor >= best_j) break;
      if (i < i_low && !depth_allows(i, j)) continue;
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
