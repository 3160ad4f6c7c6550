#pragma once
// A cap on what one decode may allocate, held where memory is allocated, in
// the decoder process (and in the fuzz targets that run its decode). The
// image libraries (libwebp, giflib) have no allocator hook, and what they
// allocate follows the bitstream, not the picture's size: a small body can
// make one build hundreds of megabytes of tables. So the decoder replaces its
// malloc and kin with thin wrappers that forward to the C library's allocator
// (or, in sanitizer builds, to the sanitizer's, which keeps its checks) and
// count on the thread that has a budget open. An allocation that would take
// it past its budget fails as if memory had run out. The library may give up
// cleanly or may crash on that path: in the decoder process either ends only
// the decode.
//
// The budget is a plain global, not thread-local: the decoder is a single
// thread, and a sanitizer's or fuzzer's run time calls malloc before any
// thread-local storage can be read. Only the thread that opened it is counted
// (checked by thread identity, which never allocates). Blocks allocated under
// a budget and freed after it are not counted again; blocks from before the
// budget that are freed under it lower the count.
//
// Budgets nest, the inner one never allowing more than the outer one has
// left.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace tesk_util::decode_cap {

class Budget {
 public:
  explicit Budget(std::size_t limit_bytes) noexcept;
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // An allocation was refused: whatever the call made of that, it ran short.
  bool exceeded() const { return refused_; }
  // The most this thread held at once above where it stood when the budget
  // opened.
  std::size_t peak_bytes() const { return static_cast<std::size_t>(peak_ > 0 ? peak_ : 0); }
  std::size_t limit_bytes() const { return static_cast<std::size_t>(limit_); }
  // How many allocations were asked of it, refused ones included.
  std::uint64_t allocations() const { return allocations_; }

  // Used by the allocation wrappers (any thread, for its own budget).
  bool admit(std::size_t size) noexcept;
  bool owned_by(unsigned long thread) const noexcept { return owner_ == thread; }
  void charge(std::int64_t bytes) noexcept;

 private:
  Budget* outer_;
  unsigned long owner_;
  std::int64_t outer_live_at_open_ = 0;
  std::int64_t limit_;
  std::int64_t live_ = 0;
  std::int64_t peak_ = 0;
  bool refused_ = false;
  std::uint64_t allocations_ = 0;
};

// The budget open on the calling thread, or none.
Budget* current() noexcept;

#ifdef TESK_DECODER_TEST_HOOKS
// Test build only: refuse the calling thread's n-th allocation under a
// budget and every one after it (0: none), so that tests reach each of a
// library's out-of-memory paths in turn.
void refuse_from(std::uint64_t n) noexcept;
#endif

// True when this program's allocations pass through the wrappers (checked
// once by an allocation under a tiny budget).
bool enforced() noexcept;

// Runs `call` (returning an optional) under a budget of `limit_bytes`; none
// when an allocation was refused, whatever the call returned, or when it
// threw std::bad_alloc.
template <class Call>
auto within(std::size_t limit_bytes, Call&& call) -> std::invoke_result_t<Call> {
  Budget budget(limit_bytes);
  try {
    auto result = std::forward<Call>(call)();
    if (budget.exceeded()) return std::nullopt;
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tesk_util::decode_cap
