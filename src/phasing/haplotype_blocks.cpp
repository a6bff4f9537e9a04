// Fragments from shared reads, phased blocks from shared sites, MEC per
// block, chains placed by methylation, blocks without sites from overlapping
// spans, and the numbering. One pipeline over the region's tables (sites,
// fragments, components), kept in one function so that each step reads the
// tables the previous one left; its generic parts live in their own files.
#include "phasing/haplotype_blocks.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "phasing/disjoint_sets.h"
#include "phasing/mec_solver.h"
#include "phasing/molecule_sites.h"
#include "phasing/overlap_groups.h"

namespace {

struct chain_ref {
  unsigned int chunk;
  unsigned int chain;
};

// A site of the region: sequence, position, alleles and the evidence of
// each fragment there.
struct region_site {
  unsigned int sequence;
  int position;
  char allele0;
  char allele1;
  std::map<unsigned int, std::pair<std::uint64_t, std::uint64_t>> weights;  // by fragment
  std::size_t index = 0;  // among the sites with evidence, in region order
};

char base_letter(char code) { return "NCGAT"[static_cast<int>(code)]; }

}  // namespace

haplotype_blocks build_haplotype_blocks(std::vector<chunk_evidence> const& evidence,
                                        arma::field<arma::Col<int>> const& chain_start,
                                        arma::field<arma::Col<int>> const& chain_end,
                                        arma::field<std::string> const& sequence,
                                        blocks_options const& options) {
  unsigned int const n_chunks = static_cast<unsigned int>(chain_start.n_elem);
  // Chains numbered across chunks, chunk by chunk.
  std::vector<std::size_t> first_chain(n_chunks + 1, 0);
  for (unsigned int i = 0; i < n_chunks; ++i)
    first_chain[i + 1] = first_chain[i] + chain_start(i).n_elem;
  std::size_t const n_all = first_chain[n_chunks];
  std::vector<chain_ref> chains(n_all);
  for (unsigned int i = 0; i < n_chunks; ++i) {
    for (unsigned int c = 0; c < chain_start(i).n_elem; ++c) chains[first_chain[i] + c] = {i, c};
  }
  auto usable = [&](unsigned int i) {
    return i < evidence.size() && evidence[i].present &&
           evidence[i].n_chains == chain_start(i).n_elem;
  };

  // Sequences by first appearance.
  std::vector<unsigned int> sequence_id(n_chunks);
  {
    std::map<std::string, unsigned int> ids;
    for (unsigned int i = 0; i < n_chunks; ++i) {
      auto const it = ids.emplace(sequence(i), static_cast<unsigned int>(ids.size())).first;
      sequence_id[i] = it->second;
    }
  }

  // Sites of the region, one per sequence and position (from the lowest
  // chunk that found it), with the reads of every chain of every chunk there.
  std::map<std::pair<unsigned int, int>, region_site> site_map;
  for (unsigned int i = 0; i < n_chunks; ++i) {
    if (!usable(i)) continue;
    for (het_site const& s : evidence[i].sites) {
      site_map.emplace(std::make_pair(sequence_id[i], s.position),
                       region_site{sequence_id[i], s.position, s.allele0, s.allele1, {}});
    }
  }
  // Per chain: (site, allele of most of its reads, whether it has reads of both).
  std::vector<std::map<region_site const*, std::pair<std::uint64_t, std::uint64_t>>> chain_sites(
      n_all);
  for (unsigned int i = 0; i < n_chunks; ++i) {
    if (!usable(i)) continue;
    chunk_evidence const& ev = evidence[i];
    for (candidate_position const& c : ev.candidates) {
      auto const found = site_map.find(std::make_pair(sequence_id[i], c.position));
      if (found == site_map.end()) continue;
      region_site const& site = found->second;
      for (chain_bases const& cb : c.bases) {
        std::uint64_t w[2] = {0, 0};
        for (char base = 1; base <= 4; ++base) {
          int const a = allele_shown(base, ev.chain_strand[cb.chain], site.allele0, site.allele1);
          if (a >= 0) w[a] += cb.reads[base - 1];
        }
        if (w[0] + w[1] > 0) chain_sites[first_chain[i] + cb.chain][&site] = {w[0], w[1]};
      }
    }
  }
  std::vector<bool> mixed(n_all, false);
  for (std::size_t g = 0; g < n_all; ++g) {
    for (auto const& kv : chain_sites[g])
      mixed[g] = mixed[g] || (kv.second.first > 0 && kv.second.second > 0);
  }
  // Two chains agree when neither shows both alleles of a site and they
  // show the same allele wherever both have reads.
  auto agree = [&](std::size_t x, std::size_t y) {
    if (mixed[x] || mixed[y]) return false;
    for (auto const& kv : chain_sites[x]) {
      auto const other = chain_sites[y].find(kv.first);
      if (other == chain_sites[y].end()) continue;
      if ((kv.second.first > 0) != (other->second.first > 0)) return false;
    }
    return true;
  };

  // Fragments: chains that share a read of the same strand and agree.
  disjoint_sets shared(n_all);
  {
    std::unordered_map<std::uint64_t, std::size_t> owner;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (unsigned int i = 0; i < n_chunks; ++i) {
      if (!usable(i)) continue;
      chunk_evidence const& ev = evidence[i];
      for (std::size_t r = 0; r < ev.read_key.size(); ++r) {
        std::size_t const g = first_chain[i] + ev.read_chain[r];
        auto const found = owner.emplace(ev.read_key[r], g);
        if (found.second) continue;
        chain_ref const other = chains[found.first->second];
        if (evidence[other.chunk].chain_strand[other.chain] == ev.chain_strand[ev.read_chain[r]])
          pairs.emplace_back(found.first->second, g);
      }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (auto const& p : pairs) {
      if (agree(p.first, p.second)) shared.join(p.first, p.second);
    }
  }
  std::vector<unsigned int> fragment_of(n_all);
  std::vector<std::size_t> fragment_root;
  {
    std::unordered_map<std::size_t, unsigned int> index;
    for (std::size_t g = 0; g < n_all; ++g) {
      auto const it =
          index.emplace(shared.find(g), static_cast<unsigned int>(fragment_root.size())).first;
      if (it->second == fragment_root.size()) fragment_root.push_back(g);
      fragment_of[g] = it->second;
    }
  }
  unsigned int const n_fragments = static_cast<unsigned int>(fragment_root.size());
  for (std::size_t g = 0; g < n_all; ++g) {
    for (auto const& kv : chain_sites[g]) {
      auto& sum = const_cast<region_site*>(kv.first)->weights[fragment_of[g]];
      sum.first += kv.second.first;
      sum.second += kv.second.second;
    }
  }
  std::vector<region_site*> region_sites;
  for (auto& kv : site_map) {
    if (kv.second.weights.empty()) continue;
    kv.second.index = region_sites.size();
    region_sites.push_back(&kv.second);
  }
  std::size_t const n_sites = region_sites.size();

  // What each molecule (read key: the reads of one fragment in every chunk,
  // mates kept apart included) shows at the sites.
  std::vector<molecule_allele> shown;
  for (unsigned int i = 0; i < n_chunks; ++i) {
    if (!usable(i)) continue;
    chunk_evidence const& ev = evidence[i];
    for (read_observation const& o : ev.observations) {
      auto const found =
          site_map.find(std::make_pair(sequence_id[i], ev.candidates[o.candidate].position));
      if (found == site_map.end() || found->second.weights.empty()) continue;
      region_site const& site = found->second;
      int const a =
          allele_shown(o.base, ev.chain_strand[ev.read_chain[o.read]], site.allele0, site.allele1);
      if (a >= 0) shown.push_back({ev.read_key[o.read], site.index, a});
    }
  }
  shown = molecule_alleles(std::move(shown));
  std::vector<std::pair<std::size_t, std::size_t>> const molecules = molecule_runs(shown);

  // Site components: consecutive sites of min_link_reads molecules (with
  // link_by_reads), or sites that one fragment shows. A component's root is
  // its first site.
  disjoint_sets site_sets(n_sites);
  if (options.link_by_reads) {
    for (auto const& link : linked_sites(shown, options.min_link_reads))
      site_sets.join(link.first, link.second);
  } else {
    std::vector<std::size_t> first_site(n_fragments, n_sites);
    for (region_site const* site : region_sites) {
      for (auto const& w : site->weights) {
        if (first_site[w.first] == n_sites) {
          first_site[w.first] = site->index;
        } else {
          site_sets.join(first_site[w.first], site->index);
        }
      }
    }
  }
  std::map<std::size_t, std::vector<region_site const*>> component_sites;  // by root
  for (region_site const* site : region_sites)
    component_sites[site_sets.find(site->index)].push_back(site);

  // Each fragment joins the component where it has the most reads (ties:
  // the earlier component).
  std::vector<std::map<std::size_t, std::uint64_t>> reads_in(n_fragments);
  for (region_site const* site : region_sites) {
    std::size_t const root = site_sets.find(site->index);
    for (auto const& w : site->weights) reads_in[w.first][root] += w.second.first + w.second.second;
  }
  std::vector<bool> has_site(n_fragments, false);
  std::vector<std::size_t> component_of(n_fragments, 0);
  for (unsigned int f = 0; f < n_fragments; ++f) {
    std::uint64_t best = 0;
    for (auto const& kv : reads_in[f]) {
      if (kv.second > best) {
        best = kv.second;
        component_of[f] = kv.first;
        has_site[f] = true;
      }
    }
  }

  // With read_fragments, the molecules that show two or more sites, as
  // (component, read key, site, allele).
  std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t, int>> read_rows;
  if (options.read_fragments && options.link_by_reads) {
    for (auto const& m : molecules) {
      if (m.second - m.first < 2) continue;
      for (std::size_t k = m.first; k < m.second; ++k)
        read_rows.emplace_back(site_sets.find(shown[k].site), shown[k].key, shown[k].site,
                               shown[k].allele);
    }
    std::sort(read_rows.begin(), read_rows.end());
  }

  // MEC per component: over its reads (read_fragments, components of two
  // or more sites) or over every fragment with evidence there. Each side's
  // allele per site, and the side of each fragment there.
  std::vector<std::map<std::size_t, int>> side_in(n_fragments);  // by component
  std::vector<int> site_allele[2] = {std::vector<int>(n_sites, -1), std::vector<int>(n_sites, -1)};
  std::vector<bool> read_solved(n_sites, false);  // by component root
  // By component root: how far its split may be above the optimum (0 when
  // proven optimal).
  std::vector<std::uint64_t> gap(n_sites, 0);
  for (auto const& kv : component_sites) {
    std::vector<region_site const*> const& sites = kv.second;
    std::vector<unsigned int> fragments;
    for (region_site const* site : sites) {
      for (auto const& w : site->weights) fragments.push_back(w.first);
    }
    std::sort(fragments.begin(), fragments.end());
    fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
    std::unordered_map<unsigned int, unsigned int> local;
    for (unsigned int k = 0; k < fragments.size(); ++k) local[fragments[k]] = k;
    std::unordered_map<std::size_t, unsigned int> local_site;
    for (unsigned int j = 0; j < sites.size(); ++j) local_site[sites[j]->index] = j;

    auto rows = std::equal_range(
        read_rows.begin(), read_rows.end(),
        std::make_tuple(kv.first, std::uint64_t{0}, std::size_t{0}, 0),
        [](auto const& a, auto const& b) { return std::get<0>(a) < std::get<0>(b); });
    // Sites joined by reads all have read rows; sites joined by fragments
    // need not.
    if (options.read_fragments && options.link_by_reads && sites.size() > 1 &&
        rows.first != rows.second) {
      mec_problem problem;
      problem.n_sites = static_cast<unsigned int>(sites.size());
      std::uint64_t last_key = 0;
      for (auto it = rows.first; it != rows.second; ++it) {
        if (it == rows.first || std::get<1>(*it) != last_key) ++problem.n_fragments;
        last_key = std::get<1>(*it);
        int const a = std::get<3>(*it);
        problem.entries.push_back({problem.n_fragments - 1, local_site[std::get<2>(*it)],
                                   a == 0 ? 1u : 0u, a == 1 ? 1u : 0u});
      }
      mec_solution const solution = solve_mec(problem, options.max_coverage);
      gap[kv.first] = solution.cost - solution.lower_bound;
      for (unsigned int j = 0; j < sites.size(); ++j) {
        int a0 = solution.allele0[j];
        int a1 = solution.allele1[j];
        if (a0 < 0 && a1 >= 0) a0 = 1 - a1;
        if (a1 < 0 && a0 >= 0) a1 = 1 - a0;
        site_allele[0][sites[j]->index] = a0;
        site_allele[1][sites[j]->index] = a1;
      }
      read_solved[kv.first] = true;
      // Each fragment takes the side whose alleles its reads contradict
      // least (ties: side 0).
      std::vector<std::uint64_t> against[2] = {std::vector<std::uint64_t>(fragments.size(), 0),
                                               std::vector<std::uint64_t>(fragments.size(), 0)};
      for (region_site const* site : sites) {
        for (auto const& w : site->weights) {
          for (int k = 0; k < 2; ++k) {
            int const a = site_allele[k][site->index];
            if (a == 0) against[k][local[w.first]] += w.second.second;
            if (a == 1) against[k][local[w.first]] += w.second.first;
          }
        }
      }
      for (unsigned int k = 0; k < fragments.size(); ++k)
        side_in[fragments[k]][kv.first] = against[1][k] < against[0][k] ? 1 : 0;
      continue;
    }

    mec_problem problem;
    problem.n_fragments = static_cast<unsigned int>(fragments.size());
    problem.n_sites = static_cast<unsigned int>(sites.size());
    for (unsigned int j = 0; j < sites.size(); ++j) {
      for (auto const& w : sites[j]->weights) {
        problem.entries.push_back({local[w.first], j, static_cast<std::uint32_t>(w.second.first),
                                   static_cast<std::uint32_t>(w.second.second)});
      }
    }
    mec_solution const solution = solve_mec(problem, options.max_coverage);
    gap[kv.first] = solution.cost - solution.lower_bound;
    for (unsigned int k = 0; k < fragments.size(); ++k)
      side_in[fragments[k]][kv.first] = solution.side[k];
    for (unsigned int j = 0; j < sites.size(); ++j) {
      site_allele[0][sites[j]->index] = solution.allele0[j];
      site_allele[1][sites[j]->index] = solution.allele1[j];
    }
  }

  // Chains of each fragment, and a block label per fragment: phased blocks
  // by their root fragment; blocks without sites by overlapping spans.
  std::vector<std::vector<std::size_t>> fragment_chains(n_fragments);
  for (std::size_t g = 0; g < n_all; ++g) fragment_chains[fragment_of[g]].push_back(g);
  // Labels: n_fragments + root for a component, the first fragment of a
  // run of overlapping spans otherwise.
  std::vector<std::size_t> label(n_fragments);
  for (unsigned int f = 0; f < n_fragments; ++f) label[f] = n_fragments + component_of[f];
  // A chain with reads at sites joins the component where it has the most
  // (ties: the earlier one), with its fragment's side there; a chain without
  // follows its fragment.
  std::vector<std::size_t> chain_label(n_all);
  std::vector<int> chain_side(n_all, 0);
  std::vector<bool> own_reads(n_all, false);  // reads at sites of its component
  for (std::size_t g = 0; g < n_all; ++g) {
    unsigned int const f = fragment_of[g];
    std::size_t component = component_of[f];
    std::map<std::size_t, std::uint64_t> mine;
    for (auto const& kv : chain_sites[g])
      mine[site_sets.find(kv.first->index)] += kv.second.first + kv.second.second;
    std::uint64_t best = 0;
    for (auto const& kv : mine) {
      if (kv.second > best) {
        best = kv.second;
        component = kv.first;
      }
    }
    if (!has_site[f]) continue;
    chain_label[g] = n_fragments + component;
    chain_side[g] = side_in[f][component];
    own_reads[g] = best > 0;
    if (best > 0) {
      // Against the alleles of the component's reads, by the chain's own reads.
      std::uint64_t against[2] = {0, 0};
      for (auto const& kv : chain_sites[g]) {
        if (site_sets.find(kv.first->index) != component) continue;
        for (int k = 0; k < 2; ++k) {
          int const a = site_allele[k][kv.first->index];
          if (a == 0) against[k] += kv.second.second;
          if (a == 1) against[k] += kv.second.first;
        }
      }
      chain_side[g] = against[1] < against[0] ? 1 : 0;
    }
  }
  // 1 for a chain phased by alleles, 2 by methylation. A chain without reads
  // at sites follows its fragment only when the fragment's chains with reads
  // there all lie in one component on one side: a fragment whose chains take
  // both sides, or lie in several components, holds reads of both haplotypes
  // (linked where no site tells them apart), so it says nothing of the
  // others' side.
  std::vector<bool> pure(n_fragments, true);
  std::vector<std::size_t> seen_label(n_fragments, 0);
  std::vector<int> seen_side(n_fragments, -1);
  for (std::size_t g = 0; g < n_all; ++g) {
    unsigned int const f = fragment_of[g];
    if (!own_reads[g]) continue;
    if (seen_side[f] < 0) {
      seen_side[f] = chain_side[g];
      seen_label[f] = chain_label[g];
    } else if (seen_side[f] != chain_side[g] || seen_label[f] != chain_label[g]) {
      pure[f] = false;
    }
  }
  std::vector<int> chain_source(n_all, 0);
  for (std::size_t g = 0; g < n_all; ++g) {
    unsigned int const f = fragment_of[g];
    chain_source[g] = has_site[f] && (own_reads[g] || pure[f]) ? 1 : 0;
    // A follower joins its fragment's chains, on their side.
    if (chain_source[g] == 1 && !own_reads[g] && seen_side[f] >= 0) {
      chain_label[g] = seen_label[f];
      chain_side[g] = seen_side[f];
    }
  }
  if (options.methylation_linking) {
    std::vector<std::vector<cpg_count>> calls(n_all);
    for (unsigned int i = 0; i < n_chunks; ++i) {
      if (!usable(i)) continue;
      for (chain_cpg const& x : evidence[i].cpg_calls)
        calls[first_chain[i] + x.chain].push_back({x.position, x.marked, x.unmarked});
    }
    std::vector<methylated_chain> phased;
    std::vector<std::size_t> component;
    std::vector<int> side;
    std::vector<methylated_chain> loose;
    std::vector<std::size_t> loose_chain;
    for (std::size_t g = 0; g < n_all; ++g) {
      if (calls[g].empty()) continue;
      chain_ref const c = chains[g];
      methylated_chain m{sequence_id[c.chunk], chain_start(c.chunk)(c.chain),
                         chain_end(c.chunk)(c.chain), std::move(calls[g])};
      if (chain_source[g] == 1) {
        component.push_back(chain_label[g] - n_fragments);
        side.push_back(chain_side[g]);
        phased.push_back(std::move(m));
      } else {
        loose_chain.push_back(g);
        loose.push_back(std::move(m));
      }
    }
    std::vector<methylation_choice> const choice =
        choose_by_methylation(phased, component, side, loose, options.methylation);
    for (std::size_t u = 0; u < loose.size(); ++u) {
      if (choice[u].component < 0) continue;
      std::size_t const g = loose_chain[u];
      chain_label[g] = n_fragments + static_cast<std::size_t>(choice[u].component);
      chain_side[g] = choice[u].side;
      chain_source[g] = 2;
    }
  }
  {
    std::vector<item_span> spans;
    for (unsigned int f = 0; f < n_fragments; ++f) {
      item_span s{0, 0, 0, f};
      bool started = false;
      for (std::size_t g : fragment_chains[f]) {
        if (chain_source[g] != 0) continue;
        chain_ref const c = chains[g];
        int const a = chain_start(c.chunk)(c.chain);
        int const b = chain_end(c.chunk)(c.chain);
        if (!started) {
          s = {sequence_id[c.chunk], a, b, f};
          started = true;
        }
        s.first = std::min(s.first, a);
        s.last = std::max(s.last, b);
      }
      if (started) spans.push_back(s);
    }
    std::vector<unsigned int> const head = overlap_groups(spans);
    for (std::size_t k = 0; k < spans.size(); ++k) label[spans[k].item] = head[k];
  }

  // Blocks: their chains, in numbering order.
  std::map<std::size_t, std::vector<std::size_t>> block_chains;  // by label
  for (std::size_t g = 0; g < n_all; ++g) {
    std::size_t const l = chain_source[g] != 0 ? chain_label[g] : label[fragment_of[g]];
    block_chains[l].push_back(g);
  }
  auto first_of = [&](std::vector<std::size_t> const& members) {
    std::size_t best = members.front();
    for (std::size_t g : members) {
      chain_ref const a = chains[g];
      chain_ref const b = chains[best];
      if (std::make_tuple(chain_start(a.chunk)(a.chain), a.chunk, a.chain) <
          std::make_tuple(chain_start(b.chunk)(b.chain), b.chunk, b.chain))
        best = g;
    }
    return best;
  };
  std::vector<std::pair<std::size_t, std::size_t>> order;  // first chain, label
  order.reserve(block_chains.size());
  for (auto const& kv : block_chains) order.emplace_back(first_of(kv.second), kv.first);
  std::sort(order.begin(), order.end(), [&](auto const& x, auto const& y) {
    chain_ref const a = chains[x.first];
    chain_ref const b = chains[y.first];
    return std::make_tuple(chain_start(a.chunk)(a.chain), a.chunk, a.chain) <
           std::make_tuple(chain_start(b.chunk)(b.chain), b.chunk, b.chain);
  });

  haplotype_blocks out;
  out.block.resize(n_chunks);
  out.haplotype.resize(n_chunks);
  out.source.resize(n_chunks);
  for (unsigned int i = 0; i < n_chunks; ++i) {
    out.block[i].assign(chain_start(i).n_elem, 0);
    out.haplotype[i].assign(chain_start(i).n_elem, 0);
    out.source[i].assign(chain_start(i).n_elem, 0);
  }
  for (std::size_t b = 0; b < order.size(); ++b) {
    std::vector<std::size_t> const& members = block_chains[order[b].second];
    int const id = static_cast<int>(b + 1);
    int start = 0;
    int end = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
      chain_ref const c = chains[members[k]];
      out.block[c.chunk][c.chain] = id;
      int const a = chain_start(c.chunk)(c.chain);
      int const e = chain_end(c.chunk)(c.chain);
      start = k == 0 ? a : std::min(start, a);
      end = k == 0 ? e : std::max(end, e);
    }
    out.start.push_back(start);
    out.end.push_back(end);
    out.sites.emplace_back();
    out.alleles.emplace_back();
    out.mec_gap.push_back(0);
    if (order[b].second < n_fragments) continue;  // a block without sites
    out.mec_gap.back() = gap[order[b].second - n_fragments];
    std::vector<region_site const*> const& sites = component_sites[order[b].second - n_fragments];
    int const side_one = chain_side[order[b].first];
    for (region_site const* site : sites) {
      int a = site_allele[side_one][site->index];
      int o = site_allele[1 - side_one][site->index];
      if (a < 0 && o < 0) continue;
      if (a < 0) a = 1 - o;
      if (o < 0) o = 1 - a;
      if (a == o) continue;
      char const base1 = a == 0 ? site->allele0 : site->allele1;
      char const base2 = o == 0 ? site->allele0 : site->allele1;
      out.sites.back().push_back(site->position);
      out.alleles.back().push_back(std::string{base_letter(base1), '/', base_letter(base2)});
    }
    if (out.sites.back().empty()) continue;
    for (std::size_t g : members) {
      chain_ref const c = chains[g];
      out.haplotype[c.chunk][c.chain] = chain_side[g] == side_one ? 1 : 2;
      out.source[c.chunk][c.chain] = chain_source[g];
    }
  }
  return out;
}
