// R side of the error barrier.
#include "host/error_barrier.h"

#include <cstring>

namespace {
// R truncates error messages to this size itself.
constexpr size_t k_message_capacity = 8192;
char kept_message[k_message_capacity];
}  // namespace

namespace tova_barrier {

const char* keep_message(const char* message) noexcept {
  if (message == nullptr) message = "Unknown error";
  size_t n = std::strlen(message);
  if (n >= k_message_capacity) {
    n = k_message_capacity - 1;
    // Do not cut a UTF-8 sequence in the middle.
    while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(kept_message, message, n);
  kept_message[n] = '\0';
  return kept_message;
}

}  // namespace tova_barrier

void report_error(const char* message) { Rf_error("%s", message); }
