#pragma once
// What the kernel holds for a loopback TCP connection of this machine, read
// from /proc/net/tcp: enough to see whether keep-alive probes are armed.

#include <cstdint>
#include <optional>

namespace tesk_test {

struct TcpTimer {
  int kind = 0;         // 0 none, 1 retransmit, 2 keep-alive, 3 TIME_WAIT, 4 window probe
  double seconds = 0;   // until it fires
};

// The pending timer of the established IPv4 connection from `local_port`
// (0: any) to `remote_port`; none when there is no such connection.
std::optional<TcpTimer> tcp_timer(std::uint16_t local_port, std::uint16_t remote_port);

}  // namespace tesk_test
