#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tova needs.
# Safe to run again: it installs only what is missing.
#
#   tools/install-deps.sh          what `make test`, `make example` and `make check` need
#   tools/install-deps.sh bench    the same, and Google Benchmark for `make bench`
#
# Without dpkg (not a Debian system) nothing is installed: the script checks
# that the commands and libraries the build uses are present and names the
# ones that are not.
set -euo pipefail

packages=(
  r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-rcppprogress r-cran-testthat
  libhts-dev zlib1g-dev samtools pkg-config
  cmake g++ make rsync libgtest-dev clang-format clang-tidy r-cran-lintr
  clang libclang-rt-dev libomp-dev
  # Suggested packages: Bioconductor inputs and outputs, the epiallele plot,
  # the vignette, and the round-trip tests (bcftools).
  r-bioc-rsamtools r-bioc-genomicranges r-bioc-bsseq r-bioc-variantannotation
  r-bioc-rtracklayer r-cran-ggplot2 r-cran-knitr r-cran-rmarkdown pandoc bcftools
  # Whole-genome fits: parallel back-ends, the manifest, tabix queries.
  r-bioc-biocparallel r-cran-batchtools r-cran-jsonlite tabix
  # Genome fits as HDF5-backed BSseq objects, and DSS on them.
  r-bioc-hdf5array r-bioc-dss
  # R lint (.lintr).
  r-cran-lintr
)
# BiocCheck for `make check`, where the distribution has it.
if command -v apt-cache >/dev/null 2>&1 && apt-cache show r-bioc-biocheck >/dev/null 2>&1; then
  packages+=(r-bioc-biocheck)
fi
if [ "${1:-}" = "bench" ]; then
  packages+=(libbenchmark-dev)
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  missing=()
  for cmd in R Rscript cmake pkg-config samtools rsync make c++; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd")
  done
  if command -v pkg-config >/dev/null 2>&1 && ! pkg-config --exists htslib; then
    missing+=("htslib (pkg-config htslib)")
  fi
  if command -v Rscript >/dev/null 2>&1; then
    for pkg in Rcpp RcppArmadillo RcppProgress testthat; do
      Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1 ||
        missing+=("R package $pkg")
    done
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: no dpkg here; the commands and libraries the build uses are present"
    exit 0
  fi
  echo "install-deps: no dpkg here, and these are missing: ${missing[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all dependencies are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
