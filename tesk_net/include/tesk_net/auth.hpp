#pragma once
// Authentication to the program's own service: a login key (mailed to the
// user, single use) is exchanged once for a long-lived refresh token, and the
// refresh token for a short-lived access token before every connection of
// the event feed.
//
// The exchanges block for up to the time-out twice over (reply head, then
// body). Call them only on the settings panel's login thread or on the run
// time's blocking pool, never on a run-time worker or the user-interface
// thread. They keep no state and log nothing: every failure comes back as a
// text for the user, in which no credential ever appears.
// `format_expire_date` is a plain computation for the settings panel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tesk_util/nlohmann_json.hpp"

namespace tesk_net::auth {

// The authentication service's base address, fixed when the program is built.
std::string default_auth_base();

// The user agent of both exchanges.
inline constexpr std::string_view kAuthUserAgent = "Quorvel/0.1";

// Where and how the exchanges talk to the service. Production uses the
// defaults; tests point `base` at a loopback server.
struct AuthOptions {
  std::string base = default_auth_base();  // "https://host", no trailing path
  // PEM file of the only certificates to trust; empty trusts the system store.
  // Verification is never switched off.
  std::string ca_file;
  // Bounds the wait for the reply's head, and again the reading of its body.
  std::chrono::milliseconds timeout{15'000};
  // When set and turning true, a request under way stops within about a
  // second and fails: an aborted feed task or a closed settings panel must
  // not hold a thread for the whole time-out.
  const std::atomic<bool>* abandoned = nullptr;
};

// The service's JSON reply to both exchanges. A missing or null key is "not
// given"; decoding is strict (see `decode_auth_body`).
struct AuthBody {
  std::optional<bool> ok;
  std::optional<std::string> token;
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<nlohmann::json> code;  // any JSON value but null
  std::optional<std::int64_t> expires_after_sec;
  std::optional<std::int64_t> expires_after_min;
};

// Nothing when the text is not one JSON object of the right field types: a
// repeated key, a number for a text, a fraction or exponent for a lifetime,
// or anything but white space after the object. `error` receives the reason.
std::optional<AuthBody> decode_auth_body(std::string_view text, std::string* error = nullptr);

// A successful exchange.
struct TokenOk {
  std::string token;     // trimmed
  std::string message;   // for the user
  double expires_at = 0;  // epoch seconds with a fraction; 0: no lifetime given
};

using AuthResult = std::expected<TokenOk, std::string>;

// One POST of an empty body to `url` with `credential` as a bearer token.
AuthResult post_bearer(const std::string& url, std::string_view credential, const AuthOptions& options = {});

// Login key (as typed) → refresh token. Prefix checks come before any request.
AuthResult exchange_login_key(std::string_view login_key, const AuthOptions& options = {});
// Refresh token → access token. Prefix checks come before any request.
AuthResult exchange_access_token(std::string_view refresh_token, const AuthOptions& options = {});

// The local date "%Y-%m-%d" of an expiry in epoch seconds; nothing for 0 or
// less, not a number, or an instant the date library cannot represent.
std::optional<std::string> format_expire_date(double expires_at);

}  // namespace tesk_net::auth
