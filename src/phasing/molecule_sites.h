// What each molecule (the reads of one read key, in every chunk) shows at the
// heterozygous sites of a region, and the pairs of sites that molecules link.
#ifndef TOVA_MOLECULE_SITES_H
#define TOVA_MOLECULE_SITES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A molecule's allele (0 or 1) at a site (its index in region order).
struct molecule_allele {
  std::uint64_t key;
  std::size_t site;
  int allele;
};

// The observations of every read (any order, repeats allowed) as one allele
// per molecule and site, ascending by key and site; a molecule whose reads
// show both alleles of a site says nothing there.
std::vector<molecule_allele> molecule_alleles(std::vector<molecule_allele> observations);

// The runs of `alleles` (as molecule_alleles() returns them) of one
// molecule: [first, last) index pairs, ascending.
std::vector<std::pair<std::size_t, std::size_t>> molecule_runs(
    std::vector<molecule_allele> const& alleles);

// The pairs of consecutive sites of a molecule that at least min_molecules
// molecules show, ascending.
std::vector<std::pair<std::size_t, std::size_t>> linked_sites(
    std::vector<molecule_allele> const& alleles, unsigned int min_molecules);

#endif
