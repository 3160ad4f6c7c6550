/*
 * Checks how a processor name and a memory size become a tier, a profile, a number of tile slots
 * and a Chinese report. Tests with fixed expectations pass a reader into the functions, either one
 * built by `machine` or one that parses sample text, so the computer that runs them has no
 * influence. The parser of the system texts is tested directly and then through `diagnose`. The
 * last test calls `diagnose` without a reader, so it can check only properties that do not depend
 * on the hardware.
 */
#include "tesk_util/perf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace perf = tesk_util::perf;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// The name is captured by value and copied into each result, so the reader stays valid after this
// function returns and can be called repeatedly.
perf::SystemInfoReader machine(std::string cpu, std::uint64_t memory_bytes) {
  return [cpu = std::move(cpu), memory_bytes] { return perf::SystemInfo{cpu, memory_bytes}; };
}

TEST(PerfMemory, TierBoundariesAndTileSlots) {
  struct Case {
    std::uint64_t bytes;
    const char* label;
    std::uint32_t gpu_slots;
    std::uint32_t cpu_slots;
  } const cases[] = {
      {0, "2G", 64, 64},
      {3 * kGiB - 1, "2G", 64, 64},
      {3 * kGiB, "4G", 128, 64},
      {static_cast<std::uint64_t>(5.9 * kGiB), "4G", 128, 64},
      {6 * kGiB - 1, "4G", 128, 64},
      {6 * kGiB, "8G", 256, 128},
      {12 * kGiB - 1, "8G", 256, 128},
      {12 * kGiB, "16G", 512, 256},
      {24 * kGiB - 1, "16G", 512, 256},
      {24 * kGiB, "大于16G", 800, 512},
      {32 * kGiB, "大于16G", 800, 512},
      {std::numeric_limits<std::uint64_t>::max(), "大于16G", 800, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The tier function takes GiB as a double, so the bytes are divided here. One byte under 3 GiB
    // gives 3 - 2^-30, which a double holds exactly, so that case still lands in "2G" while 3.0
    // itself is "4G".
    EXPECT_EQ(perf::memory_tier(static_cast<double>(c.bytes) / static_cast<double>(kGiB)).label, c.label);
    // The flag picks the column: at 6 GiB, false expects 256 slots and true expects 128.
    EXPECT_EQ(perf::recommended_tile_slots(false, machine("x", c.bytes)), c.gpu_slots);
    EXPECT_EQ(perf::recommended_tile_slots(true, machine("x", c.bytes)), c.cpu_slots);
  }
}

TEST(PerfDiagnose, FullReportForAStrongLaptop) {
  const auto d = perf::diagnose(machine("  Intel(R) Core(TM) i7-12700H \n", 16 * kGiB));
  EXPECT_EQ(d.cpu_name, "Intel(R) Core(TM) i7-12700H");
  EXPECT_EQ(d.gpu_name, "");
  EXPECT_EQ(d.cpu_tier, "Intel 12 代标压 i7");
  EXPECT_EQ(d.gpu_tier, "未识别显卡（按入门核显估）");
  EXPECT_EQ(d.device, "gpu");
  EXPECT_EQ(d.profile, "extreme");  // h = 0.62 x 86.84 + 0.38 x 73.814 = 81.89
  EXPECT_EQ(d.target_fps, 60u);     // 165 capped without a refresh rate
  EXPECT_DOUBLE_EQ(d.memory_gib, 16.0);
  // The whole text is compared, so any change of wording breaks this test. The scores appear
  // rounded: 86.84 as 87 and 73.814 as 74.
  EXPECT_EQ(d.report,
            "CPU：Intel(R) Core(TM) i7-12700H\n"
            "CPU 天梯：Intel 12 代标压 i7（87）\n"
            "GPU：未检测到（按 CPU 档估算）\n"
            "GPU 天梯：未识别显卡（按入门核显估）（74）\n"
            "内存：16.0 GB → 档位 16G（估分 45）\n"
            "主屏刷新率：未检测到（按 60 Hz 封顶）\n"
            "内存档 16G：OpenGL，极致模式（帧率跟主屏刷新率）。瓦片缓存 512 张（约 128MB）。\n"
            "建议：OpenGL，档位=extreme，帧率=60，瓦片缓存=512 张\n"
            "（切换渲染设备需重启；性能档位与帧率立即生效）");
}

TEST(PerfDiagnose, ProfileBands) {
  struct Case {
    const char* cpu;
    std::uint64_t memory;
    const char* profile;
    std::uint32_t fps;
    const char* advice_start;
  } const cases[] = {
      // Low memory means eco whatever the processor.
      {"Intel(R) Core(TM) i9-13900K", 2 * kGiB, "eco", 30, "内存档 2G：OpenGL + 节能。空闲约 1.5 秒一帧，瓦片缓存 64 张（约 16MB）"},
      {"Intel(R) Core(TM) i9-13900K", 4 * kGiB, "eco", 30, "内存档 4G：OpenGL + 节能"},
      {"Intel(R) Atom(TM) x5-Z8350", 16 * kGiB, "eco", 30, "内存档 16G：OpenGL + 节能"},       // h 13.2
      {"Loongson-3A5000", 8 * kGiB, "normal", 60, "内存档 8G：OpenGL，正常模式，目标约 60 帧"},  // h 33.9
      {"Intel(R) Xeon(R) Gold 6248", 8 * kGiB, "normal", 60, "内存档 8G：OpenGL，正常模式（有余量可试极致）。瓦片缓存 256 张（约 64MB）。"},
      {"Apple M3 Max", 32 * kGiB, "extreme", 60, "内存档 大于16G：OpenGL，极致模式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpu);
    const auto d = perf::diagnose(machine(c.cpu, c.memory));
    EXPECT_EQ(d.profile, c.profile);
    EXPECT_EQ(d.target_fps, c.fps);
    // The table fixes only the start of the advice; the check after it requires the report to
    // contain the full advice unchanged.
    EXPECT_TRUE(d.advice.starts_with(c.advice_start)) << d.advice;
    EXPECT_NE(d.report.find(d.advice), std::string::npos);
  }
}

TEST(PerfSystemInfo, ReadsTheFirstProcessorAndTotalMemory) {
  const char* x86 =
      "\n"
      "processor\t: 0\n"
      "vendor_id\t: GenuineIntel\n"
      "model name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\n"
      "\n"
      "processor\t: 1\n"
      "model name\t: Something Else\n";
  const char* meminfo = "MemFree:  100 kB\nMemTotal:       16318504 kB\n";
  const auto info = perf::parse_system_info(x86, meminfo);
  // The space after the colon is kept here. Trimming happens in `diagnose`, as the padded name in
  // FullReportForAStrongLaptop shows.
  EXPECT_EQ(info.cpu_brand, " Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  // A kB counts as 1024 bytes, which makes 16,710,148,096 here. The line is found by its key,
  // since MemFree comes first.
  EXPECT_EQ(info.total_memory_bytes, 16318504ull * 1024);

  // An arm64 machine lists processors without a "model name"; a later entry
  // with one is not the first processor.
  const char* arm =
      "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
      "processor\t: 1\nmodel name\t: later entry\n";
  EXPECT_EQ(perf::parse_system_info(arm, "").cpu_brand, std::nullopt);
  EXPECT_EQ(perf::parse_system_info("", "MemTotal: lots\n").total_memory_bytes, 0u);
  // The product, about 1.02e20, exceeds the 64-bit limit of about 1.84e19, so the result must
  // saturate; a wrapped value could pass for a smaller machine.
  EXPECT_EQ(perf::parse_system_info("", "MemTotal: 99999999999999999 kB\n").total_memory_bytes,
            std::numeric_limits<std::uint64_t>::max());

  // A missing name and one of only white space must end in the same placeholder. 8388608 kB is
  // exactly 8 GiB, the "8G" tier.
  for (const char* cpuinfo : {arm, "processor\t: 0\nmodel name\t:   \t\n"}) {
    const auto d = perf::diagnose([&] { return perf::parse_system_info(cpuinfo, "MemTotal: 8388608 kB\n"); });
    EXPECT_EQ(d.cpu_name, "未知 CPU");
    EXPECT_EQ(d.cpu_tier, "未识别 CPU（按入门估）");
    EXPECT_EQ(d.profile, "normal");
    EXPECT_TRUE(d.report.starts_with("CPU：未知 CPU\nCPU 天梯：未识别 CPU（按入门估）（36）\n")) << d.report;
    EXPECT_NE(d.report.find("内存：8.0 GB → 档位 8G（估分 30）"), std::string::npos);
  }

  // Bytes that are not UTF-8 do not reach the report as they are.
  const auto d = perf::diagnose(machine("Vendor \xff\xfe CPU", 8 * kGiB));
  // Each of the two bad bytes gets its own U+FFFD.
  EXPECT_EQ(d.cpu_name, "Vendor \xEF\xBF\xBD\xEF\xBF\xBD CPU");
}

TEST(PerfDiagnose, ReadsThisMachine) {
  const auto d = perf::diagnose();
  EXPECT_FALSE(d.cpu_name.empty());
  EXPECT_GT(d.memory_gib, 0.0);
  // Eight line breaks mean nine lines, the same layout as the full report above.
  EXPECT_EQ(std::count(d.report.begin(), d.report.end(), '\n'), 8);
}

}  // namespace
