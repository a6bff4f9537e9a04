// Optional settings of a fit, beyond the ten keys every settings list holds.
// Each has a default that keeps a fit exactly as it is without the key, so a
// caller who passes only the ten keys gets today's results; tova_settings()
// fills them with the package's recommended values.
#ifndef TOVA_FIT_OPTIONS_H
#define TOVA_FIT_OPTIONS_H

// Which implementation fits a chunk. Both give identical results; the plain
// one is the readable statement of the model and the tests' reference.
enum class fit_engine { fast, plain };

struct fit_options {
  // One field per optional settings key, each initialised to the value that
  // reproduces a fit without that key.
  fit_engine engine = fit_engine::fast;  // key "engine": "fast" or "plain"
};

#endif
