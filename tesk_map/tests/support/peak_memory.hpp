#pragma once
// How far the process's resident memory peaks above where it stood while a
// call runs, from the kernel's high-water mark (reset through
// /proc/self/clear_refs). Counts every allocator, also those inside system
// libraries that no hook of ours sees.

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tesk_map::test {

// What a bound on resident growth is multiplied by in this build. Under
// ThreadSanitizer every byte the program touches is shadowed by two more
// (its shadow cells), and its allocator clears that shadow on every free, so
// the resident growth of a call is about three times its own; the other
// builds take their bounds as they are.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kResidentGrowthFactor = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::size_t kResidentGrowthFactor = 3;
#else
inline constexpr std::size_t kResidentGrowthFactor = 1;
#endif
#else
inline constexpr std::size_t kResidentGrowthFactor = 1;
#endif

// Kibibytes of a "Vm…:" line of /proc/self/status.
inline std::optional<std::size_t> status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

// None where the high-water mark cannot be reset.
inline std::optional<std::size_t> peak_growth_bytes(const std::function<void()>& call) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) return std::nullopt;
  }
  const auto before = status_kib("VmHWM");
  call();
  const auto after = status_kib("VmHWM");
  if (!before || !after) return std::nullopt;
  return (*after > *before ? *after - *before : 0) * 1024;
}

}  // namespace tesk_map::test
