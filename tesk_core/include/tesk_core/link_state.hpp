#pragma once
// Health of one feed link as the status bar shows it. One byte: the state
// store keeps five of them and the feed connections report changes by value.

#include <cstdint>

namespace tesk_core {

enum class LinkState : std::uint8_t { Connected = 0, Connecting = 1, Failed = 2 };

}  // namespace tesk_core
