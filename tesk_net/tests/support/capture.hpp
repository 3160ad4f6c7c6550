/*
 * Gives a test both ends of one event channel: the code under test sends into tx, and the methods
 * empty rx without waiting, so events must have been sent before the call.
 */
#pragma once
// A channel whose sent events a test can take back in order.

#include <vector>

#include "tesk_net/bus.hpp"

namespace tesk_net::testing {

struct Capture {
  bus::EventSender tx;
  bus::EventReceiver rx;

  Capture() {
    auto [s, r] = bus::channel();
    tx = std::move(s);
    rx = std::move(r);
  }

  std::vector<bus::NetEvent> drain() {
    std::vector<bus::NetEvent> out;
    while (true) {
      auto r = rx.try_recv();
      if (!std::holds_alternative<bus::NetEvent>(r)) break;
      out.push_back(std::move(std::get<bus::NetEvent>(r)));
    }
    return out;
  }

  // Empties the whole channel and drops events of other kinds, so a second take for another kind
  // finds nothing; use drain when several kinds matter.
  template <class T>
  std::vector<T> take() {
    std::vector<T> out;
    for (auto& e : drain()) {
      if (auto* v = e.get_if<T>()) out.push_back(std::move(*v));
    }
    return out;
  }

  std::vector<tesk_core::EewReport> eews() {
    std::vector<tesk_core::EewReport> out;
    for (auto& e : take<bus::NetEvent::Eew>()) out.push_back(std::move(e.report));
    return out;
  }
  std::vector<tesk_core::EqRecord> records() {
    std::vector<tesk_core::EqRecord> out;
    for (auto& e : take<bus::NetEvent::Record>()) out.push_back(std::move(e.record));
    return out;
  }
};

}  // namespace tesk_net::testing
