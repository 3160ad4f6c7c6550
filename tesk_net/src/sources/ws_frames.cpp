/*
 * Helpers for the WebSocket loop: they sort out error frames and work out how long to wait before
 * the next attempt. Frames are judged by text search, without parsing JSON. The loop asks for the
 * connection limit before the auth error, so a frame that fits both counts as the former. For the
 * wait it calls backoff_wait with the current step, then next_backoff for the following one.
 */
#include <array>
#include <algorithm>
#include <limits>
#include <span>

#include "tesk_net/sources/ws.hpp"

namespace tesk_net::sources::ws {

namespace {
bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}
}  // namespace

// Matches the pair with no space or one space after the colon, and no other spacing.
bool is_error_frame(std::string_view text) {
  return text.find(R"("type":"error")") != std::string_view::npos ||
         text.find(R"("type": "error")") != std::string_view::npos;
}

bool is_conn_limit_error(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kWords = {"连接限制", "conn_limit", "超过服务器连接",
                                                             "max_connections"};
  // The words count only within an error frame, so ordinary data that happens to contain one does
  // not end the connection.
  return is_error_frame(text) && contains_any(text, kWords);
}

bool is_auth_error(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "expired_access_token", "invalid_api_key",       "missing_api_key", "invalid_token_format",
      "invalid_refresh_token", "expired_refresh_token", R"("code":4001)",  R"("code":4002)",
      R"("code":4003)",        R"("code":4004)",        R"("code":4201)",  R"("code":4202)"};
  return is_error_frame(text) && contains_any(text, kWords);
}

// Returns the raw text between the next two quotes after the key, so {"message":"bad key"} gives
// bad key. The view points into `text` and must not outlive it; escapes are not decoded.
std::optional<std::string_view> error_message(std::string_view text) {
  constexpr std::string_view kKey = R"("message")";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kKey.size());
  const auto open = rest.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = rest.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(open + 1, close - open - 1);
}

// The same step gives the same extra, from 0 to 799 ms: 2 gives 274, and 8 gives 1096 % 800 = 296.
// Steps whose product would overflow get a fixed 415.
std::chrono::milliseconds backoff_jitter(std::uint64_t backoff_secs) {
  if (backoff_secs != 0 && backoff_secs > std::numeric_limits<std::uint64_t>::max() / 137) {
    return std::chrono::milliseconds(415);
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>((backoff_secs * 137) % 800));
}

std::chrono::milliseconds backoff_wait(std::uint64_t backoff_secs) {
  // Seconds beyond what milliseconds can hold are never reached: the cap is
  // a configured number of seconds; saturate all the same.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000 - 1);
  // The limit lies a second below the largest whole number of seconds, which leaves room for the
  // jitter. A step of 1 waits 1137 ms.
  const std::uint64_t secs = backoff_secs > kMaxSecs ? kMaxSecs : backoff_secs;
  return std::chrono::seconds(static_cast<std::int64_t>(secs)) + backoff_jitter(backoff_secs);
}

// The cap is never below 60, even if a smaller one is configured: steps go 1, 2, 4, 8, 16, 32, 60.
// A step of 0 would stay 0, and doubling saturates instead of wrapping round.
std::uint64_t next_backoff(std::uint64_t backoff_secs, std::uint64_t max_backoff_secs) {
  const std::uint64_t cap = std::max<std::uint64_t>(max_backoff_secs, 60);
  const std::uint64_t doubled =
      backoff_secs > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                     : backoff_secs * 2;
  return std::min(doubled, cap);
}

}  // namespace tesk_net::sources::ws
