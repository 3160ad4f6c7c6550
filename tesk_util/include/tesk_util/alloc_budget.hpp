#pragma once
// A cap on what one thread may allocate while a call runs, held where memory
// is allocated. The image libraries that decode bodies from the network
// (libwebp, giflib) have no allocator hook, and what they allocate follows
// the bitstream, not the picture's size: a small body can make one build
// hundreds of megabytes of tables. So this component replaces the program's
// malloc, calloc, realloc, free and aligned allocations with thin wrappers
// that forward to the C library's allocator (or, in sanitizer builds, to the
// sanitizer's, which keeps its checks), and count on the one thread that has
// a budget open. An allocation that would take that thread past its budget
// fails as if memory had run out; the library sees a null pointer and gives
// up, which the caller turns into a failed decode.
//
// Every other allocation costs one thread-local read. Blocks allocated under
// a budget and freed after it, or on another thread, are not counted again;
// blocks from before the budget that are freed under it lower the count (it
// may go below zero). In sanitizer builds the C++ operators new and delete
// belong to the sanitizer and bypass malloc, so there only C allocations are
// counted; elsewhere new passes through malloc and counts too.
//
// A `Budget` lives on the stack of the thread that opened it and is touched
// only by that thread; budgets nest, the inner one never allowing more than
// the outer one has left.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace tesk_util::alloc_budget {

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

  // Used by the allocation wrappers (any thread, for its own budget).
  bool admit(std::size_t size) noexcept;
  void charge(std::int64_t bytes) noexcept;

 private:
  Budget* outer_;
  std::int64_t outer_live_at_open_ = 0;
  std::int64_t limit_;
  std::int64_t live_ = 0;
  std::int64_t peak_ = 0;
  bool refused_ = false;
};

// The budget open on the calling thread, or none.
Budget* current() noexcept;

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

}  // namespace tesk_util::alloc_budget
