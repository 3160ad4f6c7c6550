#include "tesk_util/perf.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "tesk_util/frame_rate.hpp"
#include "tesk_util/ladder.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_util::perf {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Upper bounds in GiB, first match wins; the last row has none.
struct TierRow {
  double below_gib;
  MemoryTier tier;
};
constexpr std::array<TierRow, 5> kMemoryTiers{{
    {3, {"2G", 5, 64, "16MB", true}},
    {6, {"4G", 15, 128, "32MB", true}},
    {12, {"8G", 30, 256, "64MB", false}},
    {24, {"16G", 45, 512, "128MB", false}},
    {std::numeric_limits<double>::infinity(), {"大于16G", 55, 800, "200MB", false}},
}};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits "key<TAB>: value" lines.
bool split_field(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = text::trim(line.substr(0, colon));
  value = line.substr(colon + 1);
  return true;
}

template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!f(line)) return;
  }
}

double memory_gib_of(const SystemInfo& info) { return static_cast<double>(info.total_memory_bytes) / kGiB; }

}  // namespace

SystemInfo parse_system_info(std::string_view cpuinfo, std::string_view meminfo) {
  SystemInfo info;
  // Entries are separated by blank lines; only the first processor's counts.
  bool in_entry = false;
  for_each_line(cpuinfo, [&](std::string_view line) {
    if (text::is_blank(line)) return !in_entry;
    in_entry = true;
    std::string_view key, value;
    if (split_field(line, key, value) && key == "model name") {
      info.cpu_brand = std::string(value);
      return false;
    }
    return true;
  });

  for_each_line(meminfo, [&](std::string_view line) {
    std::string_view key, value;
    if (!split_field(line, key, value) || key != "MemTotal") return true;
    value = text::trim(value);
    std::uint64_t kib = 0;
    const auto res = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (res.ec == std::errc{}) {
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      info.total_memory_bytes = kib > max / 1024 ? max : kib * 1024;
    }
    return false;
  });
  return info;
}

SystemInfo read_system_info() { return parse_system_info(read_file("/proc/cpuinfo"), read_file("/proc/meminfo")); }

MemoryTier memory_tier(double memory_gib) {
  for (const auto& row : kMemoryTiers) {
    if (memory_gib < row.below_gib) return row.tier;
  }
  return kMemoryTiers.back().tier;  // NaN
}

std::uint32_t recommended_tile_slots(bool on_cpu, const SystemInfoReader& read) {
  const double gib = memory_gib_of(read());
  for (std::size_t i = 0; i < kMemoryTiers.size(); ++i) {
    if (gib < kMemoryTiers[i].below_gib || i + 1 == kMemoryTiers.size()) {
      return on_cpu && i > 0 ? kMemoryTiers[i - 1].tier.tile_slots : kMemoryTiers[i].tier.tile_slots;
    }
  }
  return kMemoryTiers.front().tier.tile_slots;
}

std::uint32_t recommended_tile_slots(bool on_cpu) { return recommended_tile_slots(on_cpu, read_system_info); }

PerfDiagnosis diagnose(const SystemInfoReader& read) {
  const SystemInfo info = read();
  PerfDiagnosis d;
  // The brand comes from a system file: make it valid UTF-8 before it reaches the report.
  const std::string brand = info.cpu_brand ? text::sanitize_utf8(text::trim(*info.cpu_brand)) : std::string{};
  d.cpu_name = brand.empty() ? "未知 CPU" : brand;

  const ladder::Tier cpu = ladder::classify_cpu(d.cpu_name);
  // No adapter name is read: the graphics tier is the ladder's unknown entry
  // and its score an estimate from the processor.
  const ladder::Tier gpu = ladder::classify_gpu("unknown");
  const double gpu_score = 0.85 * cpu.score;

  d.memory_gib = memory_gib_of(info);
  const MemoryTier mem = memory_tier(d.memory_gib);
  const double h = 0.62 * cpu.score + 0.38 * gpu_score;

  std::uint32_t base_fps = 0;
  if (mem.low_memory || h < 32) {
    d.profile = "eco";
    base_fps = 30;
    d.advice = fmt::format(
        "内存档 {}：OpenGL + 节能。空闲约 1.5 秒一帧，瓦片缓存 {} 张（约 {}）。画面无法显示时再改 CPU 模式。", mem.label,
        mem.tile_slots, mem.cache_text);
  } else if (h < 52) {
    d.profile = "normal";
    base_fps = 60;
    d.advice = fmt::format("内存档 {}：OpenGL，正常模式，目标约 60 帧。空闲约 1 秒一帧，瓦片缓存 {} 张（约 {}）。",
                           mem.label, mem.tile_slots, mem.cache_text);
  } else if (h < 75) {
    d.profile = "normal";
    base_fps = 90;
    d.advice = fmt::format("内存档 {}：OpenGL，正常模式（有余量可试极致）。瓦片缓存 {} 张（约 {}）。", mem.label,
                           mem.tile_slots, mem.cache_text);
  } else {
    d.profile = "extreme";
    base_fps = 165;
    d.advice = fmt::format("内存档 {}：OpenGL，极致模式（帧率跟主屏刷新率）。瓦片缓存 {} 张（约 {}）。", mem.label,
                           mem.tile_slots, mem.cache_text);
  }
  // No refresh rate is read, so the recommendation is capped at 60.
  d.target_fps = frame_rate::recommend_target_fps(base_fps, std::nullopt);

  d.cpu_tier = cpu.label;
  d.gpu_tier = gpu.label;
  d.device = "gpu";
  d.report = fmt::format(
      "CPU：{}\n"
      "CPU 天梯：{}（{}）\n"
      "GPU：未检测到（按 CPU 档估算）\n"
      "GPU 天梯：{}（{}）\n"
      "内存：{} GB → 档位 {}（估分 {}）\n"
      "主屏刷新率：未检测到（按 60 Hz 封顶）\n"
      "{}\n"
      "建议：OpenGL，档位={}，帧率={}，瓦片缓存={} 张\n"
      "（切换渲染设备需重启；性能档位与帧率立即生效）",
      d.cpu_name, cpu.label, num::fixed(cpu.score, 0), gpu.label, num::fixed(gpu_score, 0),
      num::fixed(d.memory_gib, 1), mem.label, num::fixed(mem.score, 0), d.advice, d.profile, d.target_fps,
      mem.tile_slots);
  return d;
}

PerfDiagnosis diagnose() { return diagnose(read_system_info); }

}  // namespace tesk_util::perf
