// Sends Armadillo's messages to R's console. Text written inside a parallel
// region (a worker thread, or thread 0 inside the loop) is dropped, because R's
// interface may only be called from R's thread outside the parallel loop.
#include <R_ext/Print.h>
#include <omp.h>

#include <streambuf>

#include "tova_armadillo.h"

namespace {

class r_console_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof() && !omp_in_parallel()) {
      char c = traits_type::to_char_type(ch);
      Rprintf("%.1s", &c);
    }
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!omp_in_parallel()) Rprintf("%.*s", static_cast<int>(n), s);
    return n;
  }
};

class r_console_installer {
 public:
  r_console_installer() : stream(&buffer), previous(tova::armadillo_stream_slot()) {
    tova::armadillo_stream_slot() = &stream;
  }
  ~r_console_installer() { tova::armadillo_stream_slot() = previous; }

 private:
  r_console_buffer buffer;
  std::ostream stream;
  std::ostream* previous;
};

// Installed when R loads the library, removed when it unloads it.
r_console_installer installer;

}  // namespace
