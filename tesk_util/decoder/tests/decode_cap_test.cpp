// The decoder's allocation cap holds where memory is allocated, for C code
// that calls malloc and its kin itself, on the thread that opened it only.

#include "decode_cap.hpp"

#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace tesk_util::decode_cap {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The allocation functions through volatile pointers, as a C library calls
// them: the compiler may not drop or merge what it cannot see.
void* (*volatile c_malloc)(std::size_t) = std::malloc;
void* (*volatile c_calloc)(std::size_t, std::size_t) = std::calloc;
void* (*volatile c_realloc)(void*, std::size_t) = std::realloc;
void (*volatile c_free)(void*) = std::free;
int (*volatile c_posix_memalign)(void**, std::size_t, std::size_t) = posix_memalign;
void* (*volatile c_aligned_alloc)(std::size_t, std::size_t) = std::aligned_alloc;
void* (*volatile c_valloc)(std::size_t) = valloc;
void* (*volatile c_pvalloc)(std::size_t) = pvalloc;

TEST(DecodeCap, IsEnforcedInThisBuild) { EXPECT_TRUE(enforced()); }

// Each function refuses what would pass the budget and grants what fits;
// freeing gives room back.
TEST(DecodeCap, EveryAllocationFunctionIsHeldToTheBudget) {
  Budget budget(4 * kMiB);
  void* big = c_malloc(5 * kMiB);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_TRUE(budget.exceeded());
  EXPECT_EQ(c_calloc(5, kMiB), nullptr);
  EXPECT_EQ(c_calloc(std::numeric_limits<std::size_t>::max() / 2, 4), nullptr);  // the product overflows
  void* aligned = nullptr;
  EXPECT_EQ(c_posix_memalign(&aligned, 64, 5 * kMiB), ENOMEM);
  EXPECT_EQ(c_aligned_alloc(64, 5 * kMiB), nullptr);
  EXPECT_EQ(c_valloc(5 * kMiB), nullptr);
  EXPECT_EQ(c_pvalloc(5 * kMiB), nullptr);

  void* a = c_malloc(3 * kMiB);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x5a, 3 * kMiB);
  EXPECT_EQ(c_malloc(2 * kMiB), nullptr);
  // Growing past the budget fails and leaves the block as it was.
  EXPECT_EQ(c_realloc(a, 5 * kMiB), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(a)[3 * kMiB - 1], 0x5a);
  // Shrinking gives room back.
  a = c_realloc(a, kMiB);
  ASSERT_NE(a, nullptr);
  void* b = c_calloc(2, kMiB);
  ASSERT_NE(b, nullptr);
  c_free(a);
  c_free(b);
  void* again = c_malloc(3 * kMiB);
  EXPECT_NE(again, nullptr);
  c_free(again);
  EXPECT_GE(budget.peak_bytes(), 3 * kMiB);
  EXPECT_LE(budget.peak_bytes(), 4 * kMiB);
}

// Page-aligned blocks count as any other, and give their room back.
TEST(DecodeCap, PageAlignedBlocksCount) {
  Budget budget(4 * kMiB);
  void* v = c_valloc(3 * kMiB);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v) % 4096, 0u);
  EXPECT_EQ(c_pvalloc(2 * kMiB), nullptr);
  c_free(v);
  void* p = c_pvalloc(3 * kMiB);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
  c_free(p);
  EXPECT_GE(budget.peak_bytes(), 3 * kMiB);
}

// aligned_alloc behaves as the C library's, with or without a budget: an
// alignment that is no power of two is not refused, so no library in the
// decoder fails where it would elsewhere.
TEST(DecodeCap, AlignedAllocAcceptsWhatTheCLibraryAccepts) {
  for (const bool capped : {false, true}) {
    std::optional<Budget> budget;
    if (capped) budget.emplace(kMiB);
    for (const std::size_t alignment : {std::size_t{16}, std::size_t{24}, std::size_t{48}, std::size_t{4096}}) {
      void* block = c_aligned_alloc(alignment, 256);
      EXPECT_NE(block, nullptr) << alignment << (capped ? " capped" : "");
      c_free(block);
    }
  }
}

// A budget counts only the thread that opened it: the program's other
// threads (drawing, feeds) allocate as they like meanwhile.
TEST(DecodeCap, OtherThreadsAreNotCounted) {
  Budget budget(kMiB);
  bool other_got_it = false;
  std::thread other([&] {
    void* block = c_malloc(16 * kMiB);
    other_got_it = block != nullptr;
    c_free(block);
  });
  other.join();
  EXPECT_TRUE(other_got_it);
  EXPECT_FALSE(budget.exceeded());
  EXPECT_EQ(c_malloc(2 * kMiB), nullptr);
}

// After the budget closes nothing is refused, and a block it granted can be
// freed anywhere.
TEST(DecodeCap, ClosingEndsTheCount) {
  void* granted = nullptr;
  {
    Budget budget(kMiB);
    granted = c_malloc(kMiB / 2);
    ASSERT_NE(granted, nullptr);
  }
  EXPECT_EQ(current(), nullptr);
  void* big = c_malloc(64 * kMiB);
  EXPECT_NE(big, nullptr);
  c_free(big);
  std::thread([&] { c_free(granted); }).join();
}

// An inner budget never allows more than the outer one has left, and what
// it held shows in the outer one's peak.
TEST(DecodeCap, BudgetsNest) {
  Budget outer(4 * kMiB);
  void* first = c_malloc(3 * kMiB);
  ASSERT_NE(first, nullptr);
  {
    Budget inner(16 * kMiB);
    EXPECT_LE(inner.limit_bytes(), kMiB);
    EXPECT_EQ(c_malloc(2 * kMiB), nullptr);
    EXPECT_TRUE(inner.exceeded());
    void* small = c_malloc(kMiB / 2);
    EXPECT_NE(small, nullptr);
    c_free(small);
  }
  EXPECT_EQ(current(), &outer);
  EXPECT_GE(outer.peak_bytes(), 3 * kMiB + kMiB / 2);
  c_free(first);
}

// `within` gives none when anything was refused, also when the call made
// do with less and returned a value.
TEST(DecodeCap, WithinGivesNoneWhenAnythingWasRefused) {
  const auto fits = within(kMiB, [] {
    void* block = c_malloc(kMiB / 2);
    c_free(block);
    return std::optional<int>(block != nullptr ? 1 : 0);
  });
  EXPECT_EQ(fits, std::optional<int>(1));
  const auto made_do = within(kMiB, [] {
    void* block = c_malloc(2 * kMiB);
    if (block == nullptr) block = c_malloc(16);
    c_free(block);
    return std::optional<int>(2);
  });
  EXPECT_EQ(made_do, std::nullopt);
}

}  // namespace
}  // namespace tesk_util::decode_cap
