/*
 * Walks the kernel's IPv4 TCP table row by row and turns the timer column of the first matching
 * established connection into a kind and a time in seconds.
 */
#include "support/tcp_table.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tesk_test {

namespace {

// "0100007F:1F90" → 0x1F90
std::uint16_t port_of(const std::string& address) {
  const auto colon = address.find(':');
  if (colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

}  // namespace

std::optional<TcpTimer> tcp_timer(std::uint16_t local_port, std::uint16_t remote_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (std::getline(in, line)) {
    // sl local rem st tx:rx tr:when ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer)) continue;
    if (state != "01") continue;  // ESTABLISHED
    if (port_of(remote) != remote_port) continue;
    // Both ends of a loopback connection have a row here with the ports swapped; the remote port
    // selects the end that connected to it.
    if (local_port != 0 && port_of(local) != local_port) continue;
    const auto colon = timer.find(':');
    if (colon == std::string::npos) continue;
    TcpTimer t;
    t.kind = std::stoi(timer.substr(0, colon), nullptr, 16);
    // Hexadecimal clock ticks: at 100 ticks a second, 000005DC is 1500 ticks, so 15 s.
    t.seconds = static_cast<double>(std::stoul(timer.substr(colon + 1), nullptr, 16)) / ticks_per_second;
    return t;
  }
  return std::nullopt;
}

}  // namespace tesk_test
