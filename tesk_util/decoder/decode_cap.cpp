/*
 * Replaces the process's allocation functions with wrappers that hold the calling thread to an
 * open Budget. A wrapper looks up the budget with mine(), asks admit() before allocating, calls
 * the real allocator and then passes charge() the size of the block it got. Open budgets form a
 * stack: g_budget points at the innermost and outer_ links to the one around it, so they must
 * close in the reverse order of opening. Code that runs inside a wrapper must not itself allocate
 * through malloc, or it would re-enter the wrapper.
 */
#include "decode_cap.hpp"

#include <pthread.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

// [SECTION] Which allocator the wrappers forward to
//
// The sanitizers define malloc and the others as weak aliases of their own
// "__interceptor_" functions, so the definitions below take their place
// without a clash and forward to them: their checks and reports stay whole.
// Otherwise the C library exports its allocator under "__libc_" names, the
// documented way for a replacement to reach it.

#if defined(TESK_ALLOC_VIA_SANITIZER)
// Set by the build: this file is left uninstrumented in a sanitized program.
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_ALLOC_VIA_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Kept in a nested #if because a preprocessor without __has_feature could not parse these calls,
// even behind a defined() test on the same line.
#define TESK_ALLOC_VIA_SANITIZER 1
#endif
#endif

extern "C" {
#ifdef TESK_ALLOC_VIA_SANITIZER
void* __interceptor_malloc(std::size_t size);
void* __interceptor_calloc(std::size_t count, std::size_t size);
void* __interceptor_realloc(void* ptr, std::size_t size);
void __interceptor_free(void* ptr);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
int __interceptor_posix_memalign(void** out, std::size_t alignment, std::size_t size);
void* __interceptor_valloc(std::size_t size);
void* __interceptor_pvalloc(std::size_t size);
#else
// No aligned_alloc or posix_memalign is declared in this set; their real_ versions below are built
// on __libc_memalign.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void __libc_free(void* ptr);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
#endif
}

namespace {

#ifdef TESK_ALLOC_VIA_SANITIZER
// The real_ functions give the wrappers one set of names for either allocator. They must call the
// underlying symbols directly, since plain malloc here would lead back into the wrapper.
[[maybe_unused]] void* real_malloc(std::size_t size) { return __interceptor_malloc(size); }
[[maybe_unused]] void* real_calloc(std::size_t count, std::size_t size) { return __interceptor_calloc(count, size); }
[[maybe_unused]] void* real_realloc(void* ptr, std::size_t size) { return __interceptor_realloc(ptr, size); }
[[maybe_unused]] void real_free(void* ptr) { __interceptor_free(ptr); }
[[maybe_unused]] void* real_memalign(std::size_t alignment, std::size_t size) { return __interceptor_memalign(alignment, size); }
[[maybe_unused]] void* real_aligned_alloc(std::size_t alignment, std::size_t size) {
  return __interceptor_aligned_alloc(alignment, size);
}
[[maybe_unused]] int real_posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  return __interceptor_posix_memalign(out, alignment, size);
}
[[maybe_unused]] void* real_valloc(std::size_t size) { return __interceptor_valloc(size); }
[[maybe_unused]] void* real_pvalloc(std::size_t size) { return __interceptor_pvalloc(size); }
#else
[[maybe_unused]] void* real_malloc(std::size_t size) { return __libc_malloc(size); }
[[maybe_unused]] void* real_calloc(std::size_t count, std::size_t size) { return __libc_calloc(count, size); }
[[maybe_unused]] void* real_realloc(void* ptr, std::size_t size) { return __libc_realloc(ptr, size); }
[[maybe_unused]] void real_free(void* ptr) { __libc_free(ptr); }
[[maybe_unused]] void* real_memalign(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }
// As the C library's own (glibc 2.36): memalign, which rounds an alignment
// that is no power of two up to the next one.
[[maybe_unused]] void* real_aligned_alloc(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
[[maybe_unused]] void* real_valloc(std::size_t size) { return __libc_valloc(size); }
[[maybe_unused]] void* real_pvalloc(std::size_t size) { return __libc_pvalloc(size); }
[[maybe_unused]] int real_posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // Zero needs its own test because it passes the other two. With 8-byte pointers, 24 passes the
  // first test but fails the second (24 & 23 is 16), so it gives EINVAL.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
#endif

// The innermost open budget, or null. It is constant-initialised, so a malloc call made before any
// constructor has run already reads a valid null.
tesk_util::decode_cap::Budget* g_budget = nullptr;

// The budget of the calling thread: the open one if this thread opened it.
tesk_util::decode_cap::Budget* mine() noexcept {
  // Pairs with the release stores in the constructor and destructor, so a thread that sees a new
  // budget also sees its owner_ set.
  tesk_util::decode_cap::Budget* budget = __atomic_load_n(&g_budget, __ATOMIC_ACQUIRE);
  if (budget == nullptr || !budget->owned_by(static_cast<unsigned long>(pthread_self()))) return nullptr;
  return budget;
}

// The usable size can be larger than the size requested. Allocation and free both use this
// measure, so a block's charge and its release cancel out. Null counts as 0, so a failed
// allocation charges nothing.
[[maybe_unused]] std::int64_t block_size(void* ptr) { return ptr == nullptr ? 0 : static_cast<std::int64_t>(malloc_usable_size(ptr)); }

}  // namespace

namespace tesk_util::decode_cap {

// [SECTION] Budget

Budget::Budget(std::size_t limit_bytes) noexcept
    : outer_(mine()),
      owner_(static_cast<unsigned long>(pthread_self())),
      limit_(static_cast<std::int64_t>(
          std::min<std::size_t>(limit_bytes, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())))) {
  // An outer budget of 100 with 30 live leaves an inner request for 90 with a limit of 70. The
  // floor of 0 matters because usable sizes can carry the outer live_ past its limit.
  if (outer_ != nullptr) {
    outer_live_at_open_ = outer_->live_;
    limit_ = std::max<std::int64_t>(0, std::min(limit_, outer_->limit_ - outer_->live_));
  }
  // Published last, once the limits are final; outer_ had to be read before this, or mine() would
  // return this budget itself.
  __atomic_store_n(&g_budget, this, __ATOMIC_RELEASE);
}

Budget::~Budget() {
  // While this budget was open the outer one was charged nothing, so its figures are brought up to
  // date here. With 30 live at opening and an inner peak of 50, the outer peak becomes at least
  // 80. live_ may be negative and then lowers the outer count. refused_ is not passed on: whoever
  // opened the inner budget must read exceeded() before it closes.
  __atomic_store_n(&g_budget, outer_, __ATOMIC_RELEASE);
  if (outer_ != nullptr) {
    outer_->peak_ = std::max(outer_->peak_, outer_live_at_open_ + peak_);
    outer_->live_ += live_;
    outer_->allocations_ += allocations_;
  }
}

#ifdef TESK_DECODER_TEST_HOOKS
namespace {
std::uint64_t g_refuse_from = 0;
std::uint64_t g_asked = 0;
}  // namespace

void refuse_from(std::uint64_t n) noexcept {
  g_refuse_from = n;
  g_asked = 0;
}
#endif

bool Budget::admit(std::size_t size) noexcept {
  ++allocations_;
#ifdef TESK_DECODER_TEST_HOOKS
  // After refuse_from(3) the first two requests pass this test, and the third and later ones are
  // refused. g_asked advances only while the hook is on.
  if (g_refuse_from != 0 && ++g_asked >= g_refuse_from) {
    refused_ = true;
    return false;
  }
#endif
  // Only checks; nothing is reserved until charge(). With a limit of 100 and 60 live, 40 passes
  // and 41 does not. The first comparison keeps a negative remainder from turning into a huge
  // unsigned one, and also refuses zero-byte requests once the limit is reached.
  if (live_ < limit_ && size <= static_cast<std::size_t>(limit_ - live_)) return true;
  refused_ = true;
  return false;
}

// Negative for frees, which lower live_ but leave peak_ where it was.
void Budget::charge(std::int64_t bytes) noexcept {
  live_ += bytes;
  peak_ = std::max(peak_, live_);
}

Budget* current() noexcept { return mine(); }

bool enforced() noexcept {
  static const bool on = [] {
    // Through volatile pointers, so the compiler cannot drop the pair as an
    // allocation nobody uses.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    // If an outer budget is open, this one nests in it: the probe adds one to the outer allocation
    // count but does not mark it as exceeded.
    Budget tiny(64);
    void* block = allocate(4096);
    const bool refused = block == nullptr;
    release(block);
    return refused;
  }();
  return on;
}

}  // namespace tesk_util::decode_cap

// [SECTION] The process's allocation functions
//
// Each is the real one when no budget is open on the calling thread.


using tesk_util::decode_cap::Budget;

extern "C" {

void* malloc(std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_malloc(size);
  if (!budget->admit(size)) {
    // Callers see what an exhausted C library would show them: null and ENOMEM.
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_malloc(size);
  budget->charge(block_size(block));
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_calloc(count, size);
  // Must come before the product is formed: 2^60 elements of 16 bytes would wrap to 0 and be
  // admitted. This exit touches neither allocations_ nor refused_.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!budget->admit(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_calloc(count, size);
  budget->charge(block_size(block));
  return block;
}

void* realloc(void* ptr, std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_realloc(ptr, size);
  // Measured first, because real_realloc may free the old block.
  const std::int64_t before = block_size(ptr);
  // Only growth needs admission, and only for the difference: from a usable 104 bytes to 200 asks
  // for 96. Shrinking is not counted in allocations_.
  if (static_cast<std::int64_t>(size) > before && !budget->admit(size - static_cast<std::size_t>(before))) {
    errno = ENOMEM;  // the old block stays as it was
    return nullptr;
  }
  void* block = real_realloc(ptr, size);
  // The charge is the change in usable size, negative when the block shrank. A null result with a
  // nonzero size leaves the old block alive, so nothing is charged.
  if (block != nullptr) {
    budget->charge(block_size(block) - before);
  } else if (size == 0) {
    budget->charge(-before);  // realloc to nothing frees
  }
  return block;
}

void* reallocarray(void* ptr, std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    errno = ENOMEM;
    return nullptr;
  }
  // Goes through the wrapper above, which does the budget work, so the call is counted once.
  return realloc(ptr, count * size);
}

void free(void* ptr) noexcept {
  Budget* budget = mine();
  // The size has to be read before the block is released.
  if (budget != nullptr && ptr != nullptr) budget->charge(-block_size(ptr));
  real_free(ptr);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_memalign(alignment, size);
  // Admission looks at the requested size alone; any extra usable space shows up only in the
  // charge below.
  if (!budget->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_memalign(alignment, size);
  budget->charge(block_size(block));
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_aligned_alloc(alignment, size);
  if (!budget->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_aligned_alloc(alignment, size);
  budget->charge(block_size(block));
  return block;
}

void* valloc(std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_valloc(size);
  if (!budget->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_valloc(size);
  budget->charge(block_size(block));
  return block;
}

void* pvalloc(std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_pvalloc(size);
  if (!budget->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real_pvalloc(size);
  // pvalloc rounds up to whole pages, so a request for 1 byte is admitted as 1 but charged as at
  // least a page.
  budget->charge(block_size(block));
  return block;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  Budget* budget = mine();
  if (budget == nullptr) return real_posix_memalign(out, alignment, size);
  // This function reports errors through its return value, so errno is not set. The budget is
  // asked before the alignment is checked, so a refused call gives ENOMEM even when the alignment
  // is invalid.
  if (!budget->admit(size)) return ENOMEM;
  const int status = real_posix_memalign(out, alignment, size);
  // *out holds a block only on success, so it is not read otherwise.
  if (status == 0) budget->charge(block_size(*out));
  return status;
}

}  // extern "C"

