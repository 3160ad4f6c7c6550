#pragma once
// Masks credentials in any text before it reaches a log: query and header
// parameters ("token=…", "password=…"), bearer tokens, the own service's
// prefixed credentials (tesk_util/credentials.hpp) and the user-info of
// addresses ("wss://user:password@host/…"). Every secret becomes "***";
// everything else is copied byte for byte. Pure, any thread.

#include <string>
#include <string_view>

namespace tesk_util::log_sanitize {

std::string redact_secrets(std::string_view text);

// The same operation under the name used for addresses.
std::string redact_url(std::string_view text);

}  // namespace tesk_util::log_sanitize
