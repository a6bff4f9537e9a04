// The window loop of the genotype fit, shared by genotype_optimizer and
// fast_genotype_fit: at a position with up to three chains all of them are
// fitted jointly; with more, windows of four consecutive chains are fitted
// in turn, and the chain order is reshuffled after every sweep that changed
// something, until a sweep changes nothing.
#ifndef TOVA_GENOTYPE_WINDOWS_H
#define TOVA_GENOTYPE_WINDOWS_H

constexpr unsigned int window_size = 4;
constexpr unsigned int max_joint_chains = 3;

// fit_window(first, m) fits the m chains from place `first` of the current
// order and returns whether a genotype changed; shuffle() reorders the n
// chains with the chunk's generator.
template <typename FitWindow, typename Shuffle>
void fit_in_windows(unsigned int n, FitWindow fit_window, Shuffle shuffle) {
  if (n == 0) return;
  if (n <= max_joint_chains) {
    fit_window(0u, n);
    return;
  }
  while (true) {
    unsigned int changes = 0;
    for (unsigned int w = 0; w + window_size <= n; ++w) changes += fit_window(w, window_size);
    if (changes == 0) return;
    shuffle();
  }
}

#endif
