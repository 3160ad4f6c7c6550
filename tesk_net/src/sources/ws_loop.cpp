// The connection loop: the one source file with Beast and OpenSSL in it.
//
// [SECTION] connection types and opening
// [SECTION] one open connection: read loop, periodic texts, pings, watchdog
// [SECTION] the reconnect loop

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "any_stream.hpp"
#include "failure_streak.hpp"
#include "keep_alive.hpp"
#include "log.hpp"
#include "tesk_net/blocking.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "url.hpp"

namespace tesk_net::sources::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using tesk_core::LinkState;
using tesk_util::log_sanitize::redact_secrets;
using tesk_util::log_sanitize::redact_url;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::ws";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A feed frame above this is a broken or hostile server, not data.
constexpr std::size_t kMaxFrameBytes = 32u << 20;
// What the reader is given to take bytes already in the socket before the
// watchdog judges the link silent: a few handler runs, on a machine that
// just woke up and is busy. Real time, not scaled: the reader's work does
// not shrink with a test's time scale.
constexpr std::chrono::milliseconds kReaderMoment{500};

// [SECTION] connection types and opening

// Plain and TLS connections alike: the WebSocket code is compiled once.
using detail::AnyStream;
using PlainStream = AnyStream::Impl<beast::tcp_stream>;
using SecureStream = AnyStream::Impl<ssl::stream<beast::tcp_stream>>;
using Ws = websocket::stream<AnyStream>;

struct Resolved {
  beast::error_code ec;
  tcp::resolver::results_type endpoints;
};

// The client context: verification against the system store (or the one
// file a test names). Verification is never switched off.
std::shared_ptr<ssl::context> make_tls_context(const std::string& ca_file, std::string& error) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (!ec) {
    if (ca_file.empty()) {
      ctx->set_default_verify_paths(ec);
    } else {
      ctx->load_verify_file(ca_file, ec);
    }
  }
  if (ec) {
    error = "tls context: " + ec.message();
    return nullptr;
  }
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

template <class Ws>
void prepare_handshake(Ws& ws) {
  // Opening texts go out back to back; Nagle would hold the second one until
  // the server's delayed acknowledgement (tens of milliseconds).
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
  // Beast's client suggestion: a 30 s limit on the upgrade itself and no idle
  // limit; silence is the watchdog's job.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, std::string(kPollUserAgent));
  }));
  ws.read_message_max(kMaxFrameBytes);
}

// Probes an idle connection, so that a peer gone without a reset is noticed
// by the kernel too, for feeds without pings and between polls.
void arm_keep_alive(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(detail::kKeepAliveIdle.count());
  const int interval = static_cast<int>(detail::kKeepAliveInterval.count());
  const int probes = detail::kKeepAliveProbes;
  // Best effort: a socket that refuses still works, with the system's timing.
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

std::string describe(std::string_view step, const beast::error_code& ec) {
  return std::string(step) + ": " + ec.message();
}

// The lowest layer's socket closes at once from the task's strand: that is
// how an abort or the watchdog ends operations that ignore cancellation.
template <class Ws>
std::function<void()> closer_for(Ws& ws) {
  return [&ws] {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  };
}

// The watchdog only guards an open connection, so opening needs a limit of
// its own: a peer that accepts TCP and then never answers the TLS handshake
// (or a black-holed address) would otherwise hold the link in Connecting for
// good, and it would never reconnect. Same length as Beast's limit on the
// WebSocket upgrade that follows.
constexpr std::chrono::seconds kOpenLimit{30};

// A compressed time scale (tests) shortens the limit, but a real TLS handshake
// on a busy machine still needs real time: never below two seconds.
std::chrono::steady_clock::duration open_limit(const TimeScale& ts) {
  return std::max<std::chrono::steady_clock::duration>(ts.real(kOpenLimit), std::chrono::seconds(2));
}

// Opens one connection. Errors come back as text; an abort unwinds.
asio::awaitable<std::expected<std::unique_ptr<Ws>, std::string>> open_connection(TaskScope& scope, const std::string& url,
                                                                   std::shared_ptr<ssl::context>& tls) {
  auto parts = detail::split_url(url);
  if (!parts) co_return std::unexpected(parts.error().display());
  Runtime& rt = scope.runtime();
  auto& io = rt.io();

  // getaddrinfo blocks and cannot be cancelled: it runs on the pool, and an
  // abort leaves it behind.
  auto job = [&io, host = parts->host, port = parts->port] {
    Resolved r;
    tcp::resolver resolver(io);
    r.endpoints = resolver.resolve(host, port, r.ec);
    return r;
  };
  Resolved resolved = co_await run_blocking(rt.blocking(), std::move(job));
  scope.throw_if_stopped();
  if (resolved.ec) co_return std::unexpected(describe("resolve " + parts->host, resolved.ec));

  if (!parts->tls) {
    auto plain = std::make_unique<PlainStream>(scope.strand());
    auto& tcp_stream = plain->stream;
    scope.set_closer(closer_for(tcp_stream));
    tcp_stream.expires_after(open_limit(rt.time()));
    auto [ec, ep] = co_await tcp_stream.async_connect(resolved.endpoints, kTuple);
    scope.throw_if_stopped();
    if (ec) co_return std::unexpected(describe("connect", ec));
    arm_keep_alive(tcp_stream.socket());
    tcp_stream.expires_never();
    auto ws = std::make_unique<Ws>(std::move(plain));
    prepare_handshake(*ws);
    auto [hec] = co_await ws->async_handshake(parts->host_header, parts->target, kTuple);
    scope.throw_if_stopped();
    if (hec) co_return std::unexpected(describe("websocket handshake", hec));
    co_return ws;
  }

  if (!tls) {
    std::string error;
    tls = make_tls_context(rt.options().tls_ca_file, error);
    if (!tls) co_return std::unexpected(error);
  }
  auto secure = std::make_unique<SecureStream>(scope.strand(), *tls);
  auto& stream = secure->stream;
  auto& tcp_stream = beast::get_lowest_layer(stream);
  scope.set_closer(closer_for(stream));
  if (!is_ip_literal(parts->host) && SSL_set_tlsext_host_name(stream.native_handle(), parts->host.c_str()) != 1) {
    co_return std::unexpected(std::string("tls: cannot set the server name"));
  }
  stream.set_verify_callback(ssl::host_name_verification(parts->host));
  tcp_stream.expires_after(open_limit(rt.time()));
  auto [ec, ep] = co_await tcp_stream.async_connect(resolved.endpoints, kTuple);
  scope.throw_if_stopped();
  if (ec) co_return std::unexpected(describe("connect", ec));
  arm_keep_alive(tcp_stream.socket());
  auto [tec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
  scope.throw_if_stopped();
  if (tec) co_return std::unexpected(describe("tls handshake", tec));
  tcp_stream.expires_never();
  auto ws = std::make_unique<Ws>(std::move(secure));
  prepare_handshake(*ws);
  auto [hec] = co_await ws->async_handshake(parts->host_header, parts->target, kTuple);
  scope.throw_if_stopped();
  if (hec) co_return std::unexpected(describe("websocket handshake", hec));
  co_return ws;
}

// [SECTION] one open connection: read loop, periodic texts, pings, watchdog

struct LoopIo {
  TaskScope* scope;
  const WsLoopOpts* opts;
  std::function<void(LinkState)> health;
  std::function<void(std::string_view)> frame;
  // The link's failures, and how long a connection must stay up to end them
  // (real time; see ConnState::working).
  detail::FailureStreak* streak;
  Clock::duration settle;

  void log(spdlog::level::level_enum level, std::string_view message,
           std::initializer_list<detail::LogField> extra = {}) const {
    if (scope->stopped()) return;
    detail::log_line(level, kTarget, message, with_source(extra));
  }
  void log_fields(spdlog::level::level_enum level, std::string_view message,
                  std::span<const detail::LogField> extra) const {
    if (scope->stopped()) return;
    detail::log_line(level, kTarget, message, with_source(extra));
  }
  // A failed attempt, written as the link's failure streak decides.
  void log_failure(std::string_view message, std::span<const detail::LogField> extra,
                   std::string_view identity) const {
    if (scope->stopped()) return;
    detail::log_failure(*streak, kTarget, message, with_source(extra), identity);
  }
  void log_failure(std::string_view message, std::initializer_list<detail::LogField> extra,
                   std::string_view identity) const {
    log_failure(message, std::span<const detail::LogField>(extra.begin(), extra.size()), identity);
  }
  // The link is up now: "connected" once it has stayed up long enough to
  // end a failing streak.
  void log_up() const {
    if (scope->stopped()) return;
    detail::log_recovery(*streak, kTarget, "connected", with_source({}));
  }
  // The fixed `source` field comes first in every line of the loop.
  std::vector<detail::LogField> with_source(std::span<const detail::LogField> extra) const {
    std::vector<detail::LogField> fields;
    fields.reserve(extra.size() + 4);
    fields.push_back({"source", std::string(opts->source)});
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
  }
  std::vector<detail::LogField> with_source(std::initializer_list<detail::LogField> extra) const {
    return with_source(std::span<const detail::LogField>(extra.begin(), extra.size()));
  }
  void report(LinkState state) const {
    if (!scope->stopped()) health(state);
  }
};

// Why a connection ended, as its line tells it.
struct EndReason {
  std::string message;
  std::vector<detail::LogField> fields;
};

struct ConnState {
  Clock::time_point last_activity;
  Clock::time_point opened;
  bool got_frame = false;
  bool conn_limit = false;
  bool auth_error = false;
  // Ended from our side (watchdog, failed send): the read error that follows
  // is no news.
  bool ending = false;
  // The server has shown it is there: a whole message for the feed (a text
  // frame, not an error frame), a pong to our ping, or a ping of its own.
  // The feeds' servers send no message for hours while nothing happens, so
  // answering pings is all a healthy one does. Binary frames and the bytes of
  // a frame that never completes do not count: a server stalled in a frame
  // cannot answer a ping behind it, and a frozen one answers nothing.
  bool alive = false;
  // The link works: the server showed it is there and was still heard from
  // (a message, a ping or a pong) a minute or more after the connection
  // opened. Its end is then no failure of the link; without that, it is a
  // failed attempt, however long it was open.
  //
  // Judged when something arrives, never by a timer: the watchdog's limit
  // (60 s on most feeds) is as long as the minute, and a timer at the minute
  // would race the watchdog's and could call a dead connection working the
  // instant before it is given up.
  bool working = false;
  // The first line-worthy end of the connection; none when it ended without
  // a word (end of stream).
  std::optional<EndReason> end;
  // The first opening text that could not be sent: the stream is dead from
  // then on, and this is what ended it unless something else is told.
  std::optional<std::string> send_failure;
  // The watchdog's pending wait, while there is one: the first frame can
  // shorten the limit, so it must be woken to count anew.
  asio::steady_timer* watchdog_timer = nullptr;

  void end_with(std::string message, std::vector<detail::LogField> fields = {}) {
    if (!end) end = EndReason{std::move(message), std::move(fields)};
  }

  void note_activity() {
    last_activity = Clock::now();
    const bool first = !got_frame;
    got_frame = true;
    if (first && watchdog_timer != nullptr) watchdog_timer->cancel();
  }
};

// Something arrived on the connection (`sign_of_life`: a message for the
// feed, a ping or a pong; see ConnState::alive). The first sign of life on a
// link that is not failing is written as its connection; on a failing link,
// the recovery is written once the connection works.
void heard(ConnState& st, const LoopIo& io, bool sign_of_life) {
  st.note_activity();
  if (sign_of_life && !st.alive) {
    st.alive = true;
    if (!io.streak->failing()) io.log(spdlog::level::info, "connected");
  }
  if (st.working || !st.alive || st.ending) return;
  if (st.last_activity - st.opened < io.settle) return;
  st.working = true;
  io.log_up();
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer t(co_await asio::this_coro::executor, Clock::time_point::max());
  co_await t.async_wait(kTuple);
}

// Closing the socket also ends the read and any write that ignores
// cancellation.
template <class Ws>
void end_connection(Ws& ws, ConnState& st) {
  st.ending = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

template <class Ws>
asio::awaitable<void> read_loop(Ws& ws, ConnState& st, const LoopIo& io) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, bytes] = co_await ws.async_read(buffer, kTuple);
    (void)bytes;
    if (ec) {
      // Beast answers every operation on a stream that has already failed
      // (a send broke it) with operation_aborted: that connection is ending,
      // and what broke it is told elsewhere.
      if (io.scope->stopped() || st.ending || ec == asio::error::operation_aborted) co_return;
      if (ec == websocket::error::closed) {
        st.end_with("server closed");
      } else if (!is_end_of_stream(ec)) {
        st.end_with(fmt::format("ws error: {}", redact_secrets(ec.message())));
      }
      co_return;
    }
    if (!ws.got_text()) {
      // Binary frames carry nothing for any feed and do not prove the link
      // is alive.
      buffer.consume(buffer.size());
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (is_conn_limit_error(text)) {
      st.note_activity();
      st.end_with("服务器连接数超限，请关闭其它占用同令牌或同 IP 的客户端后重试");
      io.report(LinkState::Failed);
      st.conn_limit = true;
      co_return;
    }
    if (is_auth_error(text)) {
      st.note_activity();
      const auto msg = error_message(text).value_or("auth error");
      st.end_with("鉴权失败，将换票后重连（避免无钥狂连触发 IP 封禁）", {{"message", redact_secrets(msg)}});
      io.report(LinkState::Failed);
      st.auth_error = true;
      co_return;
    }
    const bool error_frame = is_error_frame(text);
    heard(st, io, !error_frame);
    if (error_frame) {
      const auto msg = error_message(text).value_or("error");
      io.log(spdlog::level::warn, "上游 error 帧", {{"message", redact_secrets(msg)}});
      io.report(LinkState::Failed);
    }
    if (io.scope->stopped()) co_return;
    // A frame the feed's decoder cannot take is dropped like any unusable
    // text; it must not end the loop, which would silence the feed for good.
    try {
      io.frame(text);
    } catch (...) {
    }
  }
}

// What a ticking branch of the connection sends: the feed's periodic texts,
// or a ping, which asks the server for a pong so that a link with nothing to
// carry still shows activity while it lives (the watchdog judges silence).
enum class Tick { Texts, Ping };

template <class Ws>
asio::awaitable<void> tick_loop(Ws& ws, ConnState& st, const LoopIo& io, const TimeScale& ts, Tick kind) {
  const WsLoopOpts& opts = *io.opts;
  const std::uint64_t secs = kind == Tick::Ping ? opts.ping_secs : (opts.periodic.empty() ? 0 : opts.periodic_secs);
  if (secs == 0) {
    co_await wait_forever();
    co_return;
  }
  const auto period =
      ts.real(std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(secs, std::uint64_t{1} << 31))));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The first tick is due at the opening and consumed there.
  auto next = st.opened + period;
  for (;;) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec || io.scope->stopped()) co_return;
    beast::error_code failed;
    if (kind == Tick::Texts) {
      for (const auto& text : opts.periodic) {
        auto [wec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
        (void)n;
        if (io.scope->stopped()) co_return;
        if (wec) {
          failed = wec;
          break;
        }
      }
    } else {
      // Beast sends a ping beside a pending write; only pings must not
      // overlap, and this branch is their one sender.
      auto [pec] = co_await ws.async_ping({}, kTuple);
      if (io.scope->stopped()) co_return;
      failed = pec;
    }
    if (failed) {
      // A send cut short because the connection is ending anyway (the
      // watchdog gave it up, the read ended, an earlier send broke the
      // stream) is no news; any other failure means the stream cannot take a
      // frame: the link is dead, whatever the read has yet to notice.
      const asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
      if (!st.ending && cs.cancelled() == asio::cancellation_type::none && failed != asio::error::operation_aborted) {
        st.end_with(fmt::format("{} send failed: {}", kind == Tick::Texts ? "periodic" : "ping", failed.message()));
      }
      end_connection(ws, st);
      co_return;
    }
    // Ticks missed while a send was slow are skipped, not made up in a burst.
    next = std::max(next + period, Clock::now());
  }
}

template <class Ws>
asio::awaitable<void> watchdog(Ws& ws, ConnState& st, const LoopIo& io, const TimeScale& ts) {
  const std::uint64_t stale = io.opts->stale_secs;
  if (stale == 0) {
    co_await wait_forever();
    co_return;
  }
  const std::uint64_t capped = std::min<std::uint64_t>(stale, std::uint64_t{1} << 31);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  struct Registration {
    ConnState& st;
    ~Registration() { st.watchdog_timer = nullptr; }
  } registration{st};
  st.watchdog_timer = &timer;
  // The activity for which the reader was already given its moment.
  std::optional<Clock::time_point> waited_for_reader;
  for (;;) {
    // Before the first frame the limit is kept within 20..90 s: a server may
    // take a while to say anything, but a dead one must not hold us long.
    const std::uint64_t limit = st.got_frame ? capped : std::clamp<std::uint64_t>(capped, 20, 90);
    const auto deadline = st.last_activity + ts.real(std::chrono::seconds(static_cast<std::int64_t>(limit)));
    const auto now = Clock::now();
    beast::error_code unread_ec;
    if (now >= deadline && waited_for_reader != st.last_activity &&
        beast::get_lowest_layer(ws).socket().available(unread_ec) > 0 && !unread_ec) {
      // After the program was stopped past the limit (a laptop's sleep), the
      // timer and what the server sent meanwhile come due together, and the
      // timer may be served first: what has arrived is read before the
      // silence is judged. Once for each activity, so that binary frames,
      // which show no life, cannot keep a dead feed's link.
      waited_for_reader = st.last_activity;
      timer.expires_after(kReaderMoment);
      auto [ec] = co_await timer.async_wait(kTuple);
      if (io.scope->stopped()) co_return;
      if (ec) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!(ec == asio::error::operation_aborted && state.cancelled() == asio::cancellation_type::none)) co_return;
      }
      continue;
    }
    if (now >= deadline) {
      const auto secs = [&](Clock::time_point from) {
        const auto nominal = ts.nominal(now - from);
        return std::to_string(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(nominal).count()));
      };
      st.end_with("watchdog stale → reconnect", {{"age_s", secs(st.last_activity)}, {"open_s", secs(st.opened)}});
      end_connection(ws, st);
      co_return;
    }
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (io.scope->stopped()) co_return;
    if (ec) {
      // Woken by the first frame (not cancelled with the connection): count
      // again with the limit that now applies.
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (ec == asio::error::operation_aborted && state.cancelled() == asio::cancellation_type::none) continue;
      co_return;
    }
  }
}

// Without a watchdog nothing else ends a quiet connection, and nothing may
// arrive after its first sign of life for hours: there the minute itself
// decides whether a connection whose server showed it is there works. Never
// ends the connection.
asio::awaitable<void> settle_watch(ConnState& st, const LoopIo& io) {
  if (io.opts->stale_secs != 0) {
    co_await wait_forever();
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto room = Clock::time_point::max() - st.opened;
  timer.expires_at(io.settle >= room ? Clock::time_point::max() : st.opened + io.settle);
  auto [ec] = co_await timer.async_wait(kTuple);
  if (ec || io.scope->stopped()) co_return;
  if (!st.working && st.alive && !st.ending) {
    st.working = true;
    io.log_up();
  }
  co_await wait_forever();
}

template <class Ws>
asio::awaitable<ConnState> run_connection(Ws& ws, const LoopIo& io, const TimeScale& ts) {
  ConnState st;
  ws.control_callback([&st, &io](websocket::frame_type kind, beast::string_view) {
    // Beast answers a ping with a pong of the same payload by itself.
    if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) heard(st, io, true);
  });
  for (const auto& text : io.opts->on_open) {
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
    (void)n;
    io.scope->throw_if_stopped();
    // Only the first failure is news: it broke the stream, and Beast fails
    // every later send at once with operation_aborted.
    if (ec && ec != asio::error::operation_aborted && !st.send_failure) {
      st.send_failure = fmt::format("on_open send failed: {}", ec.message());
    }
  }
  st.opened = Clock::now();
  st.last_activity = st.opened;
  // Whichever ends first ends the connection; the others are cancelled. The
  // watchdog and a failed send close the socket on their way out, so a write
  // or read that ignores cancellation still finishes at once.
  co_await (read_loop(ws, st, io) || tick_loop(ws, st, io, ts, Tick::Texts) ||
            tick_loop(ws, st, io, ts, Tick::Ping) || watchdog(ws, st, io, ts) || settle_watch(st, io));
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  ws.control_callback();
  co_return st;
}

// [SECTION] the reconnect loop

// The end of a working connection is written as it is; the end of any other
// is a failed attempt of the link, silent end of stream and watchdog
// included, and folds into the link's streak.
void log_end(const LoopIo& io, const ConnState& ended) {
  if (ended.working) {
    if (ended.end) io.log_fields(spdlog::level::warn, ended.end->message, ended.end->fields);
    return;
  }
  EndReason reason;
  if (ended.end) {
    reason = *ended.end;
  } else if (ended.send_failure) {
    reason.message = *ended.send_failure;
  } else {
    reason.message = "connection dropped";
  }
  std::string identity = reason.message;
  for (const auto& field : reason.fields) identity += " " + field.value;
  io.log_failure(reason.message, reason.fields, detail::failure_identity(identity));
}

struct CloserReset {
  TaskScope* scope;
  ~CloserReset() { scope->clear_closer(); }
};

// What one loop owns for its whole life.
struct LoopArgs {
  WsLoopOpts opts;
  std::function<void(LinkState)> health;
  std::function<void(std::string_view)> frame;
};

// Takes ownership of `raw`. Coroutines here take no class-type parameters by
// value: g++ 12 has mishandled their copies into the coroutine frame.
asio::awaitable<void> run_loop(TaskScope& scope, LoopArgs* raw) {
  const std::unique_ptr<LoopArgs> args(raw);
  WsLoopOpts& opts = args->opts;
  Runtime& rt = scope.runtime();
  const TimeScale& ts = rt.time();
  std::shared_ptr<ssl::context> tls;
  std::uint64_t backoff = 1;
  // Attempts that fail before a connection opens, and connections that end
  // before they have stayed up for a while: a link that only ever connects
  // briefly fails like one that never connects.
  detail::FailureStreak streak(ts.real(detail::FailureStreak::kRemindEvery),
                               ts.real(detail::FailureStreak::kSettleAfter));
  LoopIo io{&scope, &opts, std::move(args->health), std::move(args->frame), &streak,
            ts.real(detail::FailureStreak::kSettleAfter)};

  const auto sleep_nominal = [&](std::chrono::milliseconds nominal) -> asio::awaitable<void> {
    if (rt.options().wait_observer && !scope.stopped()) rt.options().wait_observer(opts.source, nominal);
    co_await sleep_until_deadline(Clock::now(), ts.real(nominal));
    scope.throw_if_stopped();
  };
  const auto wait_and_grow = [&]() -> asio::awaitable<void> {
    co_await sleep_nominal(backoff_wait(backoff));
    backoff = next_backoff(backoff, opts.max_backoff_secs);
  };

  for (;;) {
    scope.throw_if_stopped();
    io.report(LinkState::Connecting);

    std::string url;
    if (opts.resolve_url) {
      std::expected<std::string, std::string> got;
      std::optional<std::string> join_failure;
      try {
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        auto job = [f = opts.resolve_url, abandoned] { return (*f)(*abandoned); };
        got = co_await run_blocking(rt.blocking(), std::move(job), abandoned);
      } catch (const std::exception& e) {
        if (scope.stopped()) throw;
        join_failure = e.what();
      } catch (...) {
        if (scope.stopped()) throw;
        join_failure = "unknown failure";
      }
      scope.throw_if_stopped();
      if (join_failure) {
        const std::string message = fmt::format("resolve url join: {}", redact_secrets(*join_failure));
        io.log_failure(message, {}, detail::failure_identity(message));
        io.report(LinkState::Failed);
        co_await sleep_nominal(std::chrono::seconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(backoff, 5), std::uint64_t{1} << 31))));
        backoff = next_backoff(backoff, opts.max_backoff_secs);
        continue;
      }
      if (!got) {
        std::string error = redact_secrets(got.error());
        const std::string identity = "resolve url failed " + detail::failure_identity(error);
        io.log_failure("resolve url failed", {{"error", std::move(error)}}, identity);
        io.report(LinkState::Failed);
        backoff = std::max<std::uint64_t>(backoff, 15);
        co_await wait_and_grow();
        continue;
      }
      url = std::move(*got);
    } else {
      url = opts.url;
    }

    // While attempts keep failing, their failure line tells the story.
    io.log(streak.failing() ? spdlog::level::debug : spdlog::level::info, "connecting", {{"url", redact_url(url)}});
    CloserReset closer_reset{&scope};
    auto conn = co_await open_connection(scope, url, tls);
    if (!conn) {
      scope.clear_closer();
      const std::string message = fmt::format("connect failed: {}", redact_secrets(conn.error()));
      io.log_failure(message, {}, detail::failure_identity(message));
      io.report(LinkState::Failed);
      co_await wait_and_grow();
      continue;
    }
    io.report(LinkState::Connected);
    // Open is not yet working: "connected" is written once the server shows
    // it is there, with a message or an answer to a ping (or, on a failing
    // link, once the connection works; see heard). A server that lets us in
    // and never answers writes no more than one that refuses.
    io.log(spdlog::level::debug, "connection open");
    // Starts the link's spell up (when it is failing), so that an end before
    // it works counts as a brief connection.
    io.log_up();
    backoff = 1;

    ConnState ended = co_await run_connection(**conn, io, ts);
    scope.throw_if_stopped();
    log_end(io, ended);
    if (ended.conn_limit) backoff = std::max<std::uint64_t>(backoff, 45);
    if (ended.auth_error) backoff = std::max<std::uint64_t>(backoff, 20);
    io.report(LinkState::Connecting);
    // Dropped without a close frame: the socket is already shut.
    scope.clear_closer();
    conn->reset();
    co_await wait_and_grow();
  }
}

}  // namespace

asio::awaitable<void> sleep_until_deadline(Clock::time_point base, Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto now = Clock::now();
  // Saturate instead of overflowing the time point.
  const auto room = Clock::time_point::max() - base;
  const auto deadline = duration >= room ? Clock::time_point::max() : base + duration;
  if (deadline <= now) co_return;
  timer.expires_at(deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> run_ws_loop(TaskScope& scope, bus::EventSender sender, WsLoopOpts opts, FrameHandler handler) {
  const std::string_view source = opts.source;
  auto shared_sender = std::make_shared<bus::EventSender>(std::move(sender));
  auto args = std::make_unique<LoopArgs>();
  args->opts = std::move(opts);
  args->health = [shared_sender, source](LinkState state) { bus::emit_health(*shared_sender, source, state); };
  args->frame = [shared_sender, feed = std::move(handler)](std::string_view text) { feed(*shared_sender, text); };
  return run_loop(scope, args.release());
}

TaskHandle spawn_ws_loop(Runtime& runtime, bus::EventSender sender, WsLoopOpts opts, FrameHandler handler) {
  std::string name = fmt::format("ws:{}", opts.source);
  // The body runs once; it hands its settings to the loop.
  return spawn_task(runtime, std::move(name),
                    [tx = std::move(sender), o = std::move(opts), h = std::move(handler)](TaskScope& scope) mutable {
                      return run_ws_loop(scope, std::move(tx), std::move(o), std::move(h));
                    });
}

}  // namespace tesk_net::sources::ws
