/*
 * Turns errno values into text and silences htslib's logging.
 */
#include "sequence/io_messages.h"

#include <htslib/hts_log.h>

#include <mutex>
#include <system_error>

std::string errno_text(int error) { return std::system_category().message(error); }

void silence_htslib_log() {
  static std::once_flag once;
  // Concurrent first callers wait until the level is set.
  std::call_once(once, [] { hts_set_log_level(HTS_LOG_OFF); });
}
