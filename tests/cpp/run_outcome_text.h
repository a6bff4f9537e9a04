// The message of a run's failure, for the driver tests.
#ifndef TOVA_TEST_RUN_OUTCOME_TEXT_H
#define TOVA_TEST_RUN_OUTCOME_TEXT_H

#include <exception>
#include <string>

#include "driver/chunk_haplo_chain_optimizer.h"

// "" when the run did not fail.
inline std::string failure_text(run_outcome const& outcome) {
  if (!outcome.failure) return "";
  try {
    std::rethrow_exception(outcome.failure);
  } catch (std::exception const& e) {
    return e.what();
  }
}

#endif
