// Molecules' alleles at sites and the site pairs they link.
#include "phasing/molecule_sites.h"

#include <algorithm>
#include <tuple>

std::vector<molecule_allele> molecule_alleles(std::vector<molecule_allele> observations) {
  auto order = [](molecule_allele const& a, molecule_allele const& b) {
    return std::tie(a.key, a.site, a.allele) < std::tie(b.key, b.site, b.allele);
  };
  auto same = [](molecule_allele const& a, molecule_allele const& b) {
    return a.key == b.key && a.site == b.site;
  };
  // Grouping below compares neighbours, so observations of one key and site must first be made
  // adjacent.
  std::sort(observations.begin(), observations.end(), order);
  std::vector<molecule_allele> out;
  for (std::size_t k = 0; k < observations.size();) {
    std::size_t e = k + 1;
    bool agree = true;
    // The scan runs on after a disagreement so that e still ends past the whole group. Alleles 0,
    // 0, 1 at one site yield nothing; 1, 1 yield a single entry.
    for (; e < observations.size() && same(observations[e], observations[k]); ++e)
      agree = agree && observations[e].allele == observations[k].allele;
    if (agree) out.push_back(observations[k]);
    k = e;
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> molecule_runs(
    std::vector<molecule_allele> const& alleles) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t k = 0; k < alleles.size();) {
    // Starting at k + 1 makes each run hold at least one entry. Equal keys must be adjacent, or a
    // molecule would be split into several runs.
    std::size_t e = k + 1;
    while (e < alleles.size() && alleles[e].key == alleles[k].key) ++e;
    runs.emplace_back(k, e);
    k = e;
  }
  return runs;
}

std::vector<std::pair<std::size_t, std::size_t>> linked_sites(
    std::vector<molecule_allele> const& alleles, unsigned int min_molecules) {
  std::vector<std::pair<std::size_t, std::size_t>> links;  // one per molecule
  for (auto const& run : molecule_runs(alleles)) {
    // A molecule at sites 2, 5 and 9 links (2, 5) and (5, 9) but not (2, 9); one with a single
    // site links nothing.
    for (std::size_t k = run.first + 1; k < run.second; ++k)
      links.emplace_back(alleles[k - 1].site, alleles[k].site);
  }
  std::sort(links.begin(), links.end());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t k = 0; k < links.size();) {
    std::size_t e = k;
    while (e < links.size() && links[e] == links[k]) ++e;
    // Sites within a molecule are distinct and ascending, so it adds a given pair once and the
    // length of the equal run counts molecules.
    if (e - k >= min_molecules) out.push_back(links[k]);
    k = e;
  }
  return out;
}
