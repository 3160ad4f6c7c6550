#pragma once
// Credential formats of the program's own service. Each kind of credential
// the service issues begins with a fixed prefix, then at least eight
// characters of [A-Za-z0-9_-]:
//   refresh token   "qvrt_…"  (long-lived, stored in the configuration)
//   access token    "qvat_…"  (short-lived, renewed with the refresh token)
//   login key       "qvlk_…"  (entered once by the user to obtain a refresh token)
// Log redaction masks anything that carries one of these prefixes; the
// configuration and the feed connections recognise credentials by them.

#include <array>
#include <cstddef>
#include <string_view>

namespace tesk_util::credentials {

inline constexpr std::string_view kRefreshTokenPrefix = "qvrt_";
inline constexpr std::string_view kAccessTokenPrefix = "qvat_";
inline constexpr std::string_view kLoginKeyPrefix = "qvlk_";

inline constexpr std::array<std::string_view, 3> kAllPrefixes = {
    kRefreshTokenPrefix, kAccessTokenPrefix, kLoginKeyPrefix};

// Fewer characters after a prefix than this is not a credential (a word such
// as "qvat_id" in a message stays readable).
inline constexpr std::size_t kMinTokenChars = 8;

}  // namespace tesk_util::credentials
