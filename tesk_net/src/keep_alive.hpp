#pragma once
// TCP keep-alive timing of every feed socket (WebSocket and HTTP).
//
// The system default waits two hours before the first probe, far too long to
// notice a path that died without a reset. With these values an idle
// connection whose peer is gone is dropped by the kernel about a minute after
// the last byte, in step with the watchdog of the quiet feeds. Probes go out
// only while nothing is in flight, so they guard idle links (a poll's kept
// connection, a feed between frames); a write that is never acknowledged is
// the watchdog's affair.

#include <chrono>

namespace tesk_net::detail {

inline constexpr std::chrono::seconds kKeepAliveIdle{30};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
inline constexpr int kKeepAliveProbes = 3;

}  // namespace tesk_net::detail
