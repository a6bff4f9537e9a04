// The one Armadillo configuration of the project. Every translation unit of
// both builds (the R package and the R-free core) includes Armadillo only
// through this header, so all of them see the same settings.
#ifndef TOVA_ARMADILLO_H
#define TOVA_ARMADILLO_H

#include <iostream>

namespace tova {
// Armadillo's messages go to this stream. The core leaves it on std::cerr;
// in the R package the boundary installs a stream that writes to R's console
// from R's thread and drops text written on worker threads.
inline std::ostream*& armadillo_stream_slot() {
#ifdef TOVA_R_BUILD
  // The package never writes to the process's own streams: text is dropped
  // until the boundary installs the R console stream.
  static std::ostream discard(nullptr);
  static std::ostream* stream = &discard;
#else
  static std::ostream* stream = &std::cerr;
#endif
  return stream;
}
inline std::ostream& armadillo_stream() { return *armadillo_stream_slot(); }
}  // namespace tova

// Bounds checks stay on: ARMA_NO_DEBUG is never defined.
#ifdef ARMA_NO_DEBUG
#error "Tova is built with Armadillo's bounds checks on"
#endif
#define ARMA_DONT_USE_WRAPPER
#define ARMA_DONT_USE_BLAS
#define ARMA_DONT_USE_LAPACK
#define ARMA_DONT_USE_ARPACK
#define ARMA_DONT_USE_SUPERLU
#define ARMA_DONT_USE_HDF5
#define ARMA_DONT_USE_OPENMP
#define ARMA_DONT_PRINT_EXCEPTIONS
#define ARMA_WARN_LEVEL 1
#define ARMA_COUT_STREAM tova::armadillo_stream()
#define ARMA_CERR_STREAM tova::armadillo_stream()

#include <armadillo>

#endif
