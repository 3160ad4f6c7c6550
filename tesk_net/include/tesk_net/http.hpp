#pragma once
// The HTTP helper of every feed poll: libcurl, run on the run time's blocking
// pool and awaited from the poll's coroutine.
//
// An `HttpClient` keeps one libcurl handle for its whole life, and with it the
// open connection, the resolved names and the TLS session of each server, so
// that a poll every second does not pay a new connection and handshake every
// time. Each polling task builds one client and keeps it. Copies share the
// handle. Any thread may call it; the handle serves one request at a time,
// and a request that finds it busy (an abandoned one still running, or a
// second caller) runs on a handle of its own instead of waiting. A status
// outside 200..299 is an answer, not a failure: the caller decides, and the
// body of such an answer is not read.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tesk_util/error.hpp"

namespace tesk_net {

class Runtime;

// "Quorvel/1.5.1 (+address)": the user agent of the feed polls.
inline constexpr std::string_view kPollUserAgent = "Quorvel/1.5.1 (+https://quorvel.net)";

// The standard reason phrase of an HTTP status ("Not Found"); empty for a code
// without one.
std::string_view reason_phrase(int status);
// The code and its reason phrase, "404 Not Found"; the code alone when it has
// no standard phrase.
std::string status_text(int status);

struct HttpOptions {
  std::string user_agent;  // empty: no User-Agent header at all
  std::chrono::milliseconds timeout{20'000};  // the whole request
  std::vector<std::string> headers;  // "Name: value"
  // PEM file of the only certificates to trust; empty trusts the system store.
  std::string ca_file;
  // A body beyond this is a broken or hostile server, not data: the transfer
  // stops and the request fails as an unreadable body.
  std::size_t max_body_bytes = std::size_t{32} << 20;
  // Keep the body's bytes as they came (images) instead of repairing it as
  // UTF-8 text.
  bool binary_body = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // UTF-8 (invalid sequences replaced) unless binary; empty unless 2xx
  bool success() const { return status >= 200 && status <= 299; }
};

enum class HttpFailure : unsigned char {
  Request,  // address, connection, TLS or time-out: no answer
  Body,     // a 2xx answer whose body could not be read to the end
};

struct HttpError {
  HttpFailure kind = HttpFailure::Request;
  std::string text;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  // Fails only when libcurl cannot be initialised.
  static tesk_util::Result<HttpClient> build(HttpOptions options);

  // Blocks for the whole request: never call it on a worker or the
  // user-interface thread.
  HttpResult get_blocking(std::string_view url) const;
  // The request on `runtime`'s blocking pool; cancellable like any await.
  boost::asio::awaitable<HttpResult> get(Runtime& runtime, std::string url) const;

  const HttpOptions& options() const { return options_; }

  struct Session;  // the kept handle; outlives the client while a request uses it

 private:
  HttpClient(HttpOptions options, std::shared_ptr<Session> session)
      : options_(std::move(options)), session_(std::move(session)) {}
  HttpOptions options_;
  std::shared_ptr<Session> session_;
};

}  // namespace tesk_net
