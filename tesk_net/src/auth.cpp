/*
 * Trades one credential for another at the authentication service, blocking the caller until the
 * reply is in or a limit is hit. Each exchange function checks the prefix of what it is given,
 * hands it to post_bearer, and checks the prefix of the token that comes back. post_bearer sends
 * an empty POST through perform_post and judges the decoded JSON. While curl runs, its callbacks
 * report through one Transfer that lives on perform_post's stack. A failure ends as a text for the
 * user, not as an exception thrown by this code.
 */
#include "tesk_net/auth.hpp"

#include <ctime>
#include <limits>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "curl_global.hpp"
#include "tesk_config/default_hosts.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/tesk_service.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::auth {

namespace {

using Clock = std::chrono::steady_clock;
namespace creds = tesk_util::credentials;

// A reply is a few hundred bytes; anything far beyond is not the service.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Texts that reach the user pass through here: server texts and client
// errors may quote what was sent, and nothing may show a credential.
std::string user_text(std::string_view text) {
  // Redaction runs last, so it sees the text in the form that will be shown.
  return tesk_util::log_sanitize::redact_secrets(tesk_util::text::sanitize_utf8(text));
}

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Wall clock time, not the steady Clock used for timeouts, since expiry times are later turned
// into calendar dates. A system clock set before 1970 counts as 0.
double now_epoch_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double secs = std::chrono::duration<double>(since).count();
  return secs > 0 ? secs : 0.0;
}

// [SECTION] the reply

template <class T>
bool take_optional(const nlohmann::json& object, const char* key, std::optional<T>& out, std::string& why) {
  // An absent key and an explicit null both succeed and leave out untouched; only a value of the
  // wrong type fails, with the reason in why.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) {
      why = fmt::format("invalid type for `{}`: expected a boolean", key);
      return false;
    }
    out = it->template get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) {
      why = fmt::format("invalid type for `{}`: expected a string", key);
      return false;
    }
    out = it->template get<std::string>();
  } else {
    static_assert(std::is_same_v<T, std::int64_t>);
    // nlohmann's is_number_integer is also true for unsigned values, so those are split off and
    // range checked: 9223372036854775807 is taken, 9223372036854775808 is refused instead of
    // wrapping to a negative number. A number stored as floating point, such as 60.0, is refused
    // too.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      out = it->template get<std::int64_t>();
    } else if (it->is_number_unsigned() &&
               it->template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(it->template get<std::uint64_t>());
    } else {
      why = fmt::format("invalid type for `{}`: expected a 64-bit integer", key);
      return false;
    }
  }
  return true;
}

// [SECTION] the request

struct Reply {
  // Stays 0 when no HTTP status was received, which post_bearer takes as having no reply at all.
  long status = 0;
  std::string body;
  bool body_complete = false;  // the whole body arrived
  // Also filled when the head arrived but the transfer broke off in the body; body_complete is
  // false then.
  std::string failure;         // set when no reply head arrived
};

// State shared by perform_post and the curl callbacks, which get it as their user pointer. The
// three flags record why a callback stopped the transfer, because curl itself reports just a
// general abort or write error.
struct Transfer {
  Clock::time_point started;
  std::optional<Clock::time_point> head_done;  // after the last header line
  std::chrono::milliseconds timeout{};
  const std::atomic<bool>* abandoned = nullptr;
  std::string body;
  bool too_large = false;
  bool timed_out = false;
  bool gave_up = false;
};

// curl calls this once per header line with the line ending included, so a length of 2 or less
// means a bare CRLF or LF. Returning anything but the full length would abort the transfer.
size_t on_header(char*, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The empty line that ends the head; the body's own clock starts here.
  if (size * count <= 2) t->head_done = Clock::now();
  return size * count;
}

// The body never grows past the limit, so the subtraction cannot wrap. With 65,000 of the 65,536
// bytes used, a chunk of 536 still fits and one of 537 is refused. Returning 0 for a non-empty
// chunk makes curl stop.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (size * count > kMaxReplyBytes - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

// Called about once a second while idle and more often while data flows: the
// two phase limits and the abandonment are checked here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort the transfer. A null abandoned pointer means the caller has
  // no way to give up early.
  auto* t = static_cast<Transfer*>(user);
  if (t->abandoned != nullptr && t->abandoned->load(std::memory_order_acquire)) {
    t->gave_up = true;
    return 1;
  }
  const auto now = Clock::now();
  // Each phase gets the whole timeout: with 10 s, a head that ends after 8 s leaves the body until
  // 18 s. The sum stays below curl's own total limit, which would be 22 s here.
  const auto phase_start = t->head_done.value_or(t->started);
  if (now - phase_start > t->timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Makes the one request and reports its outcome in the Reply. The status alone does not tell
// success: a caller must look at body_complete before using the body.
Reply perform_post(const std::string& url, const std::string& bearer, const AuthOptions& options) {
  Reply reply;
  if (!detail::curl_ready()) {
    reply.failure = "libcurl initialisation failed";
    return reply;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    reply.failure = "cannot create a request";
    return reply;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& h : {std::string("Authorization: Bearer ") + bearer, std::string("Accept: application/json"),
                               // An empty POST needs no form type; curl would add one.
                               std::string("Content-Type:")}) {
    // On failure curl leaves the old list as it was, and headers still owns and frees it.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) {
      reply.failure = "out of memory";
      return reply;
    }
    (void)headers.release();
    // Append returns the head of the list, which is the same node once the list is not empty.
    // Without the release before it, reset would free the list it is about to own.
    headers.reset(next);
  }
  Transfer t;
  t.started = Clock::now();
  t.timeout = options.timeout;
  t.abandoned = options.abandoned;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would affect the whole process when
  // other threads run.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The bearer credential goes to the authentication service and nowhere
  // else: no redirects, and never over plain text.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Limits curl to https, so a base address with another scheme fails before the bearer header is
  // sent.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // An explicit empty body; without this option curl would ask its read callback for data, which
  // reads stdin by default.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  // curl copies string options such as this one, so the temporary may end here. The header list
  // below is not copied and has to outlive the transfer.
  curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kAuthUserAgent).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // Connecting also counts towards the head phase, whose clock started before it.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // A backstop only: the two phase limits are enforced in on_progress.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(2 * options.timeout.count() + 2'000));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this on_progress would not run, and neither the
  // phase limits nor abandonment would work.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    // Clears any default CA directory, so certificates are checked against the given file and not
    // against that directory as well.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }

  const CURLcode rc = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
  // The reason noted by a callback comes first, as curl's own text would only say that a callback
  // stopped it. The error buffer can be empty even on failure, hence the last fallback.
  const auto error_text = [&]() -> std::string {
    if (t.gave_up) return "request abandoned";
    if (t.timed_out) return fmt::format("operation timed out after {} ms", options.timeout.count());
    if (t.too_large) return fmt::format("reply larger than {} bytes", kMaxReplyBytes);
    return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  };
  // Without a finished head, anything received is dropped and only the failure text is returned.
  if (!t.head_done || reply.status == 0) {
    reply.failure = rc == CURLE_OK ? std::string("no reply") : error_text();
    return reply;
  }
  reply.body = std::move(t.body);
  reply.body_complete = rc == CURLE_OK;
  if (!reply.body_complete) reply.failure = error_text();
  return reply;
}

}  // namespace

std::string default_auth_base() { return fmt::format("https://{}", tesk_config::hosts::kOwnApi); }

// Accepts any JSON object whose known fields have the right types; {} gives a body with every
// field empty, and what that means is left to post_bearer. Duplicate keys are refused, so a reply
// cannot state two values for one field. The error pointer may be null.
std::optional<AuthBody> decode_auth_body(std::string_view text, std::string* error) {
  std::string why;
  const auto fail = [&]() -> std::optional<AuthBody> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  auto doc = json::parse(text, json::ParseOptions{.reject_duplicate_keys = true}, &why);
  if (!doc) return fail();
  if (!doc->is_object()) {
    why = "expected an object";
    return fail();
  }
  AuthBody body;
  if (!take_optional(*doc, "ok", body.ok, why) || !take_optional(*doc, "token", body.token, why) ||
      !take_optional(*doc, "error", body.error, why) || !take_optional(*doc, "message", body.message, why) ||
      !take_optional(*doc, "expires_after_sec", body.expires_after_sec, why) ||
      !take_optional(*doc, "expires_after_min", body.expires_after_min, why)) {
    return fail();
  }
  // Kept as raw JSON because its type is not fixed; it is only dumped into the error text.
  if (const auto it = doc->find("code"); it != doc->end() && !it->is_null()) body.code = *it;
  return body;
}

AuthResult post_bearer(const std::string& url, std::string_view credential, const AuthOptions& options) {
  const std::string_view bearer = tesk_util::text::trim(credential);
  // A line break inside would end the header and let the text write headers
  // of its own.
  for (char c : bearer) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII
    // text would count as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return std::unexpected(std::string("令牌含有控制字符，未发送"));
  }
  const Reply reply = perform_post(url, std::string(bearer), options);
  if (reply.status == 0) return std::unexpected(user_text(reply.failure));

  std::optional<AuthBody> body;
  std::string decode_error;
  // A body that broke off is not decoded, even if the part that arrived would parse.
  if (reply.body_complete) body = decode_auth_body(reply.body, &decode_error);
  // With nothing decoded, a status outside 200 to 299 explains most, so it is reported before a
  // read or decode error: an HTML page sent with 502 gives the HTTP status, not a JSON complaint.
  if (!body) {
    if (reply.status < 200 || reply.status > 299) {
      return std::unexpected("HTTP " + status_text(static_cast<int>(reply.status)));
    }
    if (!reply.body_complete) return std::unexpected(user_text("error reading response body: " + reply.failure));
    return std::unexpected(user_text("error decoding response body: " + decode_error));
  }

  // A decodable reply is judged by its fields alone, whatever its status.
  if (body->ok == false) {
    std::string text = body->error ? *body->error : body->message ? *body->message : std::string("鉴权失败");
    if (body->code) text += " (code=" + body->code->dump() + ")";
    return std::unexpected(user_text(text));
  }
  // A missing token and a blank one are treated alike, as a refusal, even when ok is true.
  const std::string token(tesk_util::text::trim(body->token.value_or("")));
  if (token.empty()) {
    return std::unexpected(
        user_text(body->error ? *body->error : body->message ? *body->message : std::string("未返回令牌")));
  }
  // 0 stands for no stated lifetime. Seconds win over minutes when both are present, and negative
  // values count as 0, which means expiring now. An expires_after_min of 30 gives now + 1800.
  double expires_at = 0;
  const double now = now_epoch_secs();
  if (body->expires_after_sec) {
    expires_at = now + static_cast<double>(std::max<std::int64_t>(*body->expires_after_sec, 0));
  } else if (body->expires_after_min) {
    expires_at = now + static_cast<double>(std::max<std::int64_t>(*body->expires_after_min, 0)) * 60.0;
  }
  return TokenOk{token, "OK", expires_at};
}

// First step of the two: a login key buys the long-lived refresh token that exchange_access_token
// takes.
AuthResult exchange_login_key(std::string_view login_key, const AuthOptions& options) {
  const std::string_view key = tesk_util::text::trim(login_key);
  const std::string p_login(creds::kLoginKeyPrefix);
  if (key.empty()) return std::unexpected("请先填写 Tesk 登录密钥（邮件内 " + p_login + "…）");
  if (!has_prefix(key, creds::kLoginKeyPrefix)) {
    return std::unexpected("请填写邮件内 " + p_login + " 开头的登录密钥（约 5 分钟有效、用后作废）");
  }
  auto got = post_bearer(options.base + std::string(tesk_service::kRefreshPath), key, options);
  if (!got) return got;
  // A token of another kind is refused here, so it is not handed on as a refresh token; the
  // message names the expected prefix but does not quote the token.
  if (!has_prefix(got->token, creds::kRefreshTokenPrefix)) {
    return std::unexpected("期望 " + std::string(creds::kRefreshTokenPrefix) + " 长期 Token，收到非预期前缀");
  }
  // Only a reply without a lifetime gets the default; a stated 0 seconds has already become the
  // current time and is kept.
  if (got->expires_at <= 0) {
    got->expires_at =
        now_epoch_secs() + std::chrono::duration<double>(tesk_service::kDefaultRefreshLifetime).count();
  }
  got->message = "鉴权成功，已保存长期 Token。";
  return got;
}

// Second step: the refresh token buys an access token. Unlike the login exchange, it fills in no
// default lifetime, so callers must expect expires_at to be 0.
AuthResult exchange_access_token(std::string_view refresh_token, const AuthOptions& options) {
  const std::string_view token = tesk_util::text::trim(refresh_token);
  if (token.empty()) return std::unexpected(std::string("长期 Token 为空"));
  if (!has_prefix(token, creds::kRefreshTokenPrefix)) {
    return std::unexpected("长期 Token 须为 " + std::string(creds::kRefreshTokenPrefix) + " 开头");
  }
  auto got = post_bearer(options.base + std::string(tesk_service::kAccessPath), token, options);
  if (!got) return got;
  if (!has_prefix(got->token, creds::kAccessTokenPrefix)) {
    return std::unexpected("期望 " + std::string(creds::kAccessTokenPrefix) + " 访问令牌，收到非预期前缀");
  }
  return got;
}

std::optional<std::string> format_expire_date(double expires_at) {
  // Written as a negation so that NaN is caught along with 0 and negative values.
  if (!(expires_at > 0)) return std::nullopt;
  // Saturating keeps a huge or infinite value from being an undefined conversion; the next check
  // then drops what time_t cannot hold where it is narrower than 64 bits.
  const auto whole = tesk_util::num::saturating_cast<std::int64_t>(expires_at);
  if (whole > static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  const auto t = static_cast<std::time_t>(whole);
  std::tm local{};
  // The date is that of the local time zone. localtime_r fills the caller's own tm, so threads do
  // not share a buffer, and it returns null when the year does not fit.
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

}  // namespace tesk_net::auth
