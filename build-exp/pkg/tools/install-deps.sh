#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tova needs.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-rcppprogress r-cran-testthat
  libhts-dev zlib1g-dev samtools pkg-config
  cmake g++ make rsync libgtest-dev libbenchmark-dev
)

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
