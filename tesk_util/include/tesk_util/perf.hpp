#pragma once
// Hardware diagnosis: reads the processor model name and the installed memory,
// places the machine on the processor ladder (the graphics adapter is not read
// and is estimated from the processor), and recommends a performance profile,
// a frame rate and a map tile cache size, with a report in Simplified Chinese.
// Runs on the caller's thread (the user-interface thread) and reads the system
// information afresh on every call; the reader can be injected for tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_util::perf {

// What the platform tells about the machine.
struct SystemInfo {
  std::optional<std::string> cpu_brand;  // model name of the first processor, as read
  std::uint64_t total_memory_bytes = 0;
};
using SystemInfoReader = std::function<SystemInfo()>;

// From the texts of /proc/cpuinfo and /proc/meminfo: the "model name" of the
// first processor entry (none when that entry has no such line) and MemTotal.
SystemInfo parse_system_info(std::string_view cpuinfo, std::string_view meminfo);
// The same from the files themselves; an unreadable file counts as empty.
SystemInfo read_system_info();

// One row of the memory ladder.
struct MemoryTier {
  std::string_view label;
  double score;
  std::uint32_t tile_slots;
  std::string_view cache_text;
  bool low_memory;
};
MemoryTier memory_tier(double memory_gib);

struct PerfDiagnosis {
  std::string cpu_name;
  std::string gpu_name;  // always empty: no graphics adapter name is read
  std::string cpu_tier;
  std::string gpu_tier;
  std::string advice;
  std::string device;   // always "gpu"
  std::string profile;  // "eco", "normal" or "extreme"
  std::string report;
  double memory_gib = 0;
  std::uint32_t target_fps = 0;
};

PerfDiagnosis diagnose();
PerfDiagnosis diagnose(const SystemInfoReader& read);

// Tile cache slots for the memory of this machine; rendering on the CPU takes
// the next smaller size (never below 64).
std::uint32_t recommended_tile_slots(bool on_cpu);
std::uint32_t recommended_tile_slots(bool on_cpu, const SystemInfoReader& read);

}  // namespace tesk_util::perf
