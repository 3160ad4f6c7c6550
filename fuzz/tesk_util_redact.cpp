// Log redaction over arbitrary bytes: every log line, the old log file and the
// panic report pass through it, so no input may crash it, and a second pass
// must find nothing left to mask (a prefixed credential that survived would
// be masked the second time). Valid UTF-8 stays valid: a mask never splits a
// character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = tesk_util::log_sanitize::redact_secrets(text);
  if (tesk_util::log_sanitize::redact_url(text) != once) std::abort();
  if (tesk_util::log_sanitize::redact_secrets(once) != once) std::abort();
  if (tesk_util::text::is_valid_utf8(text) && !tesk_util::text::is_valid_utf8(once)) std::abort();
  return 0;
}
