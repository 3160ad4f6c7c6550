// The per-message and per-frame questions must not allocate: they run for
// every Wolfx message and every frame.

#include "tesk_config/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

// Every replaceable form that the standard library uses, so that memory is
// always taken and returned through the same pair.
namespace {
void* counted_alloc(std::size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tesk_config {
namespace {

TEST(NoAllocation, TypeEnabledRepaintIntervalsAndRuntimeEquality) {
  const WolfxSourceConfig w;
  const PerformanceConfig p{"CPU", "Extreme", 144};
  const AppConfig a;
  const AppConfig b;
  std::uint64_t sink = 0;
  g_allocations = 0;
  g_counting = true;
  for (const char* t : {"jma_eew", "cenc_eqlist", "heartbeat", ""}) sink += w.type_enabled(t) ? 1 : 0;
  sink += p.repaint_interval_ms() + p.idle_repaint_ms() + p.soft_repaint_ms() + p.wave_repaint_ms();
  sink += a.sources_runtime_equal(b) ? 1 : 0;
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(sink, 0U);

  // The counter itself works.
  g_counting = true;
  auto* probe = new int(1);
  g_counting = false;
  delete probe;
  EXPECT_EQ(g_allocations.load(), 1);
}

}  // namespace
}  // namespace tesk_config
