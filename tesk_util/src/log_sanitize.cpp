#include "tesk_util/log_sanitize.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "tesk_util/address.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/text.hpp"

// Four passes, each over the output of the one before: parameters, bearer
// tokens, prefixed credentials, the user-info of addresses. A pass that finds
// nothing copies nothing, so a text without secrets costs only the searches;
// the log writer runs every line through here.

namespace tesk_util::log_sanitize {
namespace {

constexpr std::string_view kMask = "***";

// Searched in this order; a later name also sees the masks of earlier ones.
constexpr std::array<std::string_view, 9> kParamNames = {
    "key",    "token",  "access_token", "refresh_token", "api_key",
    "apikey", "password", "secret",     "authorization",
};

constexpr char ascii_fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals_at(std::string_view s, std::size_t pos, std::string_view lower_word) {
  if (pos > s.size() || s.size() - pos < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_fold(s[pos + i]) != lower_word[i]) return false;
  }
  return true;
}

// Start of the first "{name}=" at or after `from` (case-insensitive), or npos.
// Every occurrence ends at an "=", so hunt for those with memchr and look back.
std::size_t find_param(std::string_view s, std::string_view name, std::size_t from) {
  std::size_t eq = from + name.size();
  while (eq < s.size()) {
    const void* hit = std::memchr(s.data() + eq, '=', s.size() - eq);
    if (hit == nullptr) return std::string_view::npos;
    eq = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (iequals_at(s, eq - name.size(), name)) return eq - name.size();
    ++eq;
  }
  return std::string_view::npos;
}

bool ends_param_value(char c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '#': case '&': case '\'': case '?':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> mask_param(std::string_view s, std::string_view name) {
  std::size_t at = find_param(s, name, 0);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    const std::size_t value = at + name.size() + 1;
    out.append(s.substr(from, value - from));
    out.append(kMask);
    std::size_t end = value;
    while (end < s.size() && !ends_param_value(s[end])) ++end;
    from = end;
    at = find_param(s, name, from);
  }
  out.append(s.substr(from));
  return out;
}

constexpr std::string_view kBearer = "bearer ";

std::size_t find_bearer(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i + kBearer.size() <= s.size(); ++i) {
    if ((s[i] | 0x20) == 'b' && iequals_at(s, i, kBearer)) return i;
  }
  return std::string_view::npos;
}

// Length of the character at `pos` when it ends a bearer token, else 0.
std::size_t token_stop_length(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  if (c == '"' || c == '\'' || c == ',' || c == ';') return 1;
  std::size_t next = pos;
  const char32_t cp = text::decode_next(s, next);
  return text::is_unicode_white_space(cp) ? next - pos : 0;
}

std::optional<std::string> mask_bearer(std::string_view s) {
  std::size_t at = find_bearer(s, 0);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    const std::size_t token = at + kBearer.size();
    out.append(s.substr(from, token - from));
    std::size_t end = token;
    while (end < s.size() && token_stop_length(s, end) == 0) ++end;
    if (end > token) {
      out.append(kMask);
      from = end;
    } else if (end < s.size()) {
      // Nothing to mask: keep the stop character and look further on.
      std::size_t next = end;
      text::decode_next(s, next);
      out.append(s.substr(end, next - end));
      from = next;
    } else {
      from = end;
    }
    at = find_bearer(s, from);
  }
  out.append(s.substr(from));
  return out;
}

constexpr bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool is_token_byte(char c) { return is_word_byte(c) || c == '-'; }

// Length of the credential (prefix and body) starting at `pos`, or 0.
std::size_t credential_length(std::string_view s, std::size_t pos) {
  for (std::string_view prefix : credentials::kAllPrefixes) {
    if (!iequals_at(s, pos, prefix)) continue;
    std::size_t end = pos + prefix.size();
    while (end < s.size() && is_token_byte(s[end])) ++end;
    if (end - pos - prefix.size() >= credentials::kMinTokenChars) return end - pos;
  }
  return 0;
}

// Prefixes all begin with the same letter; scan for it before trying them.
constexpr char kPrefixLead = 'q';
static_assert(credentials::kRefreshTokenPrefix[0] == kPrefixLead &&
              credentials::kAccessTokenPrefix[0] == kPrefixLead &&
              credentials::kLoginKeyPrefix[0] == kPrefixLead);
static_assert(credentials::kRefreshTokenPrefix.size() == credentials::kAccessTokenPrefix.size() &&
              credentials::kAccessTokenPrefix.size() == credentials::kLoginKeyPrefix.size());
constexpr std::size_t kPrefixSize = credentials::kRefreshTokenPrefix.size();

// Next credential at or after `from` whose preceding byte is not part of a
// word (so "xqvat_…" is left alone). Returns its start and length.
std::pair<std::size_t, std::size_t> find_credential(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if ((s[i] | 0x20) != kPrefixLead) continue;
    if (i > 0 && is_word_byte(s[i - 1])) continue;
    if (const std::size_t len = credential_length(s, i); len != 0) return {i, len};
  }
  return {std::string_view::npos, 0};
}

std::optional<std::string> mask_credentials(std::string_view s) {
  auto [at, len] = find_credential(s, 0);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(s.substr(from, at + kPrefixSize - from));
    out.append(kMask);
    from = at + len;
    std::tie(at, len) = find_credential(s, from);
  }
  out.append(s.substr(from));
  return out;
}

// The user-info of an address ("wss://user:secret@host/…"), by the rule the
// connections read addresses with (tesk_util/address.hpp): it runs to the
// last "@" in the line that a host may follow. Given a whole address, the
// mask hides exactly what a connection takes as its user and password; in a
// line with more text after an address, an "@" in that text can make it
// hide more, never less. Each line is searched once from its end, whatever
// number of addresses it holds.
constexpr std::string_view kSchemeEnd = "://";

std::optional<std::string> mask_user_info(std::string_view s) {
  std::size_t sep = s.find(kSchemeEnd);
  if (sep == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // s[0, copied) is in `out`
  while (sep != std::string_view::npos) {
    const std::size_t start = sep + kSchemeEnd.size();
    std::size_t line_end = s.find_first_of("\r\n", start);
    if (line_end == std::string_view::npos) line_end = s.size();
    const std::size_t at = address::user_info_end(s.substr(start, line_end - start));
    if (at != std::string_view::npos && s.substr(start, at) != kMask) {
      if (copied == 0) out.reserve(s.size());
      out.append(s.substr(copied, start - copied));
      out.append(kMask);
      copied = start + at;
    }
    // No "@" after that one in this line ends a user-info, so no later
    // address in it has one.
    sep = s.find(kSchemeEnd, line_end);
  }
  if (copied == 0) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

// Replaces `current` by a pass's output when the pass changed something.
void apply(std::string& current, bool& owned, std::string_view& view,
           std::optional<std::string> changed) {
  if (!changed) return;
  current = std::move(*changed);
  owned = true;
  view = current;
}

// The passes over one piece of text.
std::optional<std::string> redact_piece(std::string_view text) {
  std::string current;
  bool owned = false;
  std::string_view view = text;
  if (!view.empty() && std::memchr(view.data(), '=', view.size()) != nullptr) {
    for (std::string_view name : kParamNames) apply(current, owned, view, mask_param(view, name));
  }
  apply(current, owned, view, mask_bearer(view));
  apply(current, owned, view, mask_credentials(view));
  apply(current, owned, view, mask_user_info(view));
  if (!owned) return std::nullopt;
  return current;
}

// Large texts (the old log file at start-up) are redacted in pieces that end
// just after a line feed, so each pass works on data still in cache instead
// of copying the whole text once per pass. The result is the same as one run
// over the whole text: no pattern, value, token or user-info spans a line
// feed (every pass stops at it and never removes it), and the byte before a piece's
// start is a line feed, which a prefixed credential may follow just as it
// may begin the text.
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

std::string redact_secrets(std::string_view text) {
  if (text.size() <= kPieceBytes) {
    std::optional<std::string> changed = redact_piece(text);
    return changed ? std::move(*changed) : std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.size();
    if (text.size() - from > kPieceBytes) {
      const void* lf = std::memchr(text.data() + from + kPieceBytes, '\n',
                                   text.size() - from - kPieceBytes);
      if (lf != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    const std::string_view piece = text.substr(from, end - from);
    if (std::optional<std::string> changed = redact_piece(piece)) {
      out.append(*changed);
    } else {
      out.append(piece);
    }
    from = end;
  }
  return out;
}

std::string redact_url(std::string_view text) { return redact_secrets(text); }

}  // namespace tesk_util::log_sanitize
