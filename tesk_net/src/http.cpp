#include "tesk_net/http.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "curl_global.hpp"
#include "keep_alive.hpp"
#include "tesk_net/blocking.hpp"
#include "tesk_net/runtime.hpp"
#include "url.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net {

struct HttpClient::Session {
  struct Cleanup {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
  };
  std::mutex mutex;  // held by the one request that uses `easy`
  std::unique_ptr<CURL, Cleanup> easy;
};

namespace {

struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  bool refused_body = false;  // stopped reading a non-2xx answer on purpose
  std::size_t max_body = 0;
  bool too_large = false;
};

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const long code = response_code(t->easy);
  if (code < 200 || code > 299) {
    // The body of an error answer is never used: stop the transfer here.
    t->refused_body = true;
    return 0;
  }
  if (size * count > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

// libcurl asks about every second while a transfer is idle, more often while
// data flows: an abandoned request ends within about a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::atomic<bool>*>(user);
  return stop->load(std::memory_order_acquire) ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Clears every option, so that no pointer into a finished request's stack
// (buffers, header list, callbacks' data) stays in the kept handle. The
// handle's connections, name cache and TLS sessions survive a reset.
struct ResetAfter {
  CURL* easy;
  ~ResetAfter() { curl_easy_reset(easy); }
};

HttpResult perform(const HttpOptions& options, HttpClient::Session& session, std::string_view url,
                   const std::atomic<bool>* stop) {
  // libcurl reads addresses by the encoded rule, which takes part of an
  // unencoded password for the host or path; it gets the address as this
  // program reads it, which the log masks by the same rule.
  auto parts = detail::split_url(url);
  if (!parts) return std::unexpected(HttpError{HttpFailure::Request, parts.error().display()});
  const std::string url_text = tesk_util::address::encoded(*parts);
  // The kept handle when it is free; a one-off handle when another request
  // (an abandoned one still running, or a second caller) holds it, so that
  // no request ever waits behind another.
  std::unique_lock kept(session.mutex, std::try_to_lock);
  std::unique_ptr<CURL, EasyDeleter> one_off;
  CURL* e = kept.owns_lock() ? session.easy.get() : nullptr;
  if (e == nullptr) {
    one_off.reset(curl_easy_init());
    e = one_off.get();
  }
  if (e == nullptr) return std::unexpected(HttpError{HttpFailure::Request, "cannot create a request"});
  curl_easy_reset(e);
  const ResetAfter reset_after{e};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : options.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) return std::unexpected(HttpError{HttpFailure::Request, "out of memory"});
    (void)headers.release();
    headers.reset(next);
  }
  Transfer t;
  t.easy = e;
  t.max_body = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // A kept connection that died while idle between polls is dropped by the
  // kernel, not found dead by the next request's time-out. (This libcurl
  // cannot set the probe count; the system's applies.)
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(detail::kKeepAliveIdle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(detail::kKeepAliveInterval.count()));
  if (!options.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (stop != nullptr) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  }

  const CURLcode rc = curl_easy_perform(e);
  const long code = response_code(e);
  const auto error_text = [&] {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return tesk_util::text::sanitize_utf8(text);
  };
  if (code != 0 && (code < 200 || code > 299)) {
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.refused_body)) {
      return HttpResponse{static_cast<int>(code), {}};
    }
  }
  if (rc != CURLE_OK) {
    // Headers of a 2xx answer arrived but the body broke off.
    const HttpFailure kind = (code >= 200 && code <= 299) ? HttpFailure::Body : HttpFailure::Request;
    if (t.too_large) {
      return std::unexpected(
          HttpError{HttpFailure::Body, fmt::format("body larger than {} bytes", options.max_body_bytes)});
    }
    return std::unexpected(HttpError{kind, error_text()});
  }
  if (options.binary_body) return HttpResponse{static_cast<int>(code), std::move(t.body)};
  return HttpResponse{static_cast<int>(code), tesk_util::text::sanitize_utf8(t.body)};
}

}  // namespace

bool detail::curl_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

tesk_util::Result<HttpClient> HttpClient::build(HttpOptions options) {
  if (!detail::curl_ready()) return tesk_util::fail("libcurl initialisation failed");
  auto session = std::make_shared<Session>();
  session->easy.reset(curl_easy_init());
  if (!session->easy) return tesk_util::fail("cannot create an HTTP handle");
  return HttpClient(std::move(options), std::move(session));
}

HttpResult HttpClient::get_blocking(std::string_view url) const { return perform(options_, *session_, url, nullptr); }

boost::asio::awaitable<HttpResult> HttpClient::get(Runtime& runtime, std::string url) const {
  // A request whose task was aborted stops early: the pool's few threads are
  // shared by every feed, and a hung list server must not keep one for the
  // whole time-out after each hub restart.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The job holds the session: an abandoned request may outlive its client.
  auto job = [options = options_, session = session_, url = std::move(url), stop] {
    return perform(options, *session, url, stop.get());
  };
  co_return co_await run_blocking(runtime.blocking(), std::move(job), stop);
}

}  // namespace tesk_net
