// quorvel-decoder: decodes image bodies for the program that started it, one
// at a time, over the socket it was given as descriptor 3, leaving the
// samples in the region given as descriptor 4 (see tesk_util/decoder.hpp).
// A decode that crashes or spins ends this process, never the program. It
// ends by itself when the program closes the socket (or exits).
//
// Once set up it gives up every right a decode does not need: no new
// privileges, and a system-call filter that lets it read and write its
// socket, read its own memory figures, map memory (never executable) and
// end. Any other call (opening a file, a socket, starting a program) ends
// it: a body that took over an image library reaches neither the user's
// files nor the network.

#include <fcntl.h>
#include <malloc.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "decode_job.hpp"
#include "tesk_util/decoder_wire.hpp"

#ifdef TESK_DECODER_TEST_HOOKS
#include "decode_cap.hpp"
#endif

namespace {

using namespace tesk_util::decoder;

constexpr int kSocket = wire::kSocketFd;
// Room above the decode's budget for what the allocator maps around its
// blocks and the libraries map themselves; the budget itself is held
// exactly by the allocation cap.
constexpr std::uint64_t kAddressSlackBytes = std::uint64_t{24} << 20;
// CPU seconds one decode may take before the kernel ends this process. The
// program kills a late decoder long before, and every decoder at its exit;
// this ends one whose program was killed while it spun.
constexpr rlim_t kCpuSecondsPerDecode = 30;
// Above the largest block a decode within its budget may ask for.
constexpr int kLargestBlockBytes = 64 << 20;
constexpr int kHeapKeptBytes = 16 << 20;
constexpr std::size_t kBodyKeptBytes = std::size_t{4} << 20;

bool read_all(void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = ::read(kSocket, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool write_all(iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(kSocket, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Opened before the filter, which allows no open.
int statm_fd = -1;
std::uint64_t page_bytes = 4096;

// The address space this process holds now, in bytes, read through a
// descriptor kept open: one call a decode.
std::uint64_t mapped_bytes() {
  const int statm = statm_fd;
  const std::uint64_t page = page_bytes;
  char text[64];
  const ssize_t n = statm < 0 ? -1 : ::pread(statm, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long pages = 0;
  return std::sscanf(text, "%lu", &pages) == 1 ? std::uint64_t{pages} * page : 0;
}

// The calls a decode makes, traced over every kind of body: the socket and
// the memory figures, the allocator's and the libraries' memory calls, the
// per-decode limits, and the end.
bool confine() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (ctx == nullptr) return false;
  bool ok = true;
  const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (ok) {
      ok = ::seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call, static_cast<unsigned>(args.size()),
                                    args.size() == 0 ? nullptr : args.begin()) == 0;
    }
  };
  const auto fd_is = [](int fd) { return SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)); };
  const auto not_exec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  allow(SCMP_SYS(read), {fd_is(kSocket)});
  allow(SCMP_SYS(write), {fd_is(kSocket)});
  allow(SCMP_SYS(writev), {fd_is(kSocket)});
  allow(SCMP_SYS(pread64), {fd_is(statm_fd)});
  allow(SCMP_SYS(mmap), {not_exec});
  allow(SCMP_SYS(mprotect), {not_exec});
  allow(SCMP_SYS(munmap));
  allow(SCMP_SYS(mremap));
  allow(SCMP_SYS(madvise));
  allow(SCMP_SYS(brk));
  allow(SCMP_SYS(futex));
  allow(SCMP_SYS(getrusage));
  // getrlimit and setrlimit, of this process only.
  allow(SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0)});
  allow(SCMP_SYS(rt_sigreturn));
  allow(SCMP_SYS(restart_syscall));
  allow(SCMP_SYS(exit));
  allow(SCMP_SYS(exit_group));
#ifdef TESK_DECODER_TEST_HOOKS
  // The region's seal, not the filter, is what the shrinking test body
  // tries.
  allow(SCMP_SYS(ftruncate), {fd_is(wire::kSampleRegionFd)});
#endif
  ok = ok && ::seccomp_load(ctx) == 0;
  ::seccomp_release(ctx);
  return ok;
}

rlim_t hard_limit(int resource) {
  rlimit lim{};
  ::getrlimit(resource, &lim);
  return lim.rlim_max;
}

void set_soft_limit(int resource, rlim_t soft) {
  static const rlim_t as_max = hard_limit(RLIMIT_AS);
  static const rlim_t cpu_max = hard_limit(RLIMIT_CPU);
  const rlim_t max = resource == RLIMIT_AS ? as_max : cpu_max;
  const rlimit lim{std::min(soft, max), max};
  ::setrlimit(resource, &lim);
}

// The decode may map what the process holds now, its budget and some slack;
// a mapping past that fails, whoever asks for it.
void limit_address_space(std::uint64_t budget_bytes) {
  const std::uint64_t now = mapped_bytes();
  if (now == 0) return;
  set_soft_limit(RLIMIT_AS, now + budget_bytes + kAddressSlackBytes);
}

void lift_address_limit() { set_soft_limit(RLIMIT_AS, RLIM_INFINITY); }

void limit_cpu() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  const auto used = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1;
  set_soft_limit(RLIMIT_CPU, used + kCpuSecondsPerDecode);
}

#ifdef TESK_DECODER_TEST_HOOKS
// Bodies that only the test build of the decoder knows: a crash, a decode
// that never ends, one that maps memory past the limit behind the
// allocation cap's back, and a decoder taken over that shrinks the sample
// region under a reply of 64 × 64 pixels. A body behind
// "tesk-test:refuse-from:N:" is decoded with its N-th allocation and every
// later one refused.
std::optional<JobResult> test_hook(std::span<const std::uint8_t> body, Output output, const Limits& limits) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  constexpr std::string_view kRefuse = "tesk-test:refuse-from:";
  if (text.starts_with(kRefuse)) {
    const std::string_view rest = text.substr(kRefuse.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : rest.substr(0, colon)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    tesk_util::decode_cap::refuse_from(n);
    JobResult r = run_job(body.subspan(kRefuse.size() + colon + 1), output, limits);
    tesk_util::decode_cap::refuse_from(0);
    return r;
  }
  if (text == "tesk-test:crash") ::raise(SIGSEGV);
  // A decoder taken over: what it must not be able to reach.
  if (text == "tesk-test:open-file" || text == "tesk-test:open-socket") {
    const int fd = text == "tesk-test:open-file" ? ::open("/etc/hostname", O_RDONLY | O_CLOEXEC)
                                                  : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    JobResult r;
    r.header.status = static_cast<std::uint32_t>(fd >= 0 ? wire::Status::NotAnImage : wire::Status::OverBudget);
    return r;
  }
  if (text == "tesk-test:spin") {
    volatile std::uint64_t turns = 0;
    for (;;) turns = turns + 1;
  }
  if (text == "tesk-test:map-past-limit") {
    JobResult r;
    constexpr std::size_t kHuge = std::size_t{1} << 30;
    void* p = ::mmap(nullptr, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      r.header.status = static_cast<std::uint32_t>(wire::Status::OverBudget);
      return r;
    }
    ::munmap(p, kHuge);
    r.header.status = static_cast<std::uint32_t>(wire::Status::NotAnImage);
    return r;
  }
  if (text == "tesk-test:shrink-region") {
    JobResult r;
    r.header.status = static_cast<std::uint32_t>(wire::Status::Ok);
    r.header.width = 64;
    r.header.height = 64;
    r.header.channels = 4;
    r.header.sample_bytes = 64 * 64 * 4;
    r.samples.assign(r.header.sample_bytes, 0x5a);
    (void)::ftruncate(wire::kSampleRegionFd, 0);
    return r;
  }
  return std::nullopt;
}
#endif

}  // namespace

int main() {
  // A program that went away mid-decode: the reply's write fails and the
  // next read ends the loop.
  ::signal(SIGPIPE, SIG_IGN);
  ::close_range(wire::kSampleRegionFd + 1, ~0U, 0);
  // Every block from the heap, and the heap's free top kept up to what a
  // 1024 px tile needs: blocks mapped afresh for each decode cost a page
  // fault per page, which made such a tile take eight times as long. What
  // the heap holds counts in the address space the next decode's limit
  // starts from.
  ::mallopt(M_MMAP_THRESHOLD, kLargestBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kHeapKeptBytes);
  void* region = ::mmap(nullptr, wire::kSampleRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, wire::kSampleRegionFd, 0);
  if (region == MAP_FAILED) return 3;
  statm_fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  page_bytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The image libraries set nothing up on their first call that needs more
  // than the filter allows (traced); a process that cannot be confined does
  // not decode.
  if (!confine()) return 4;
  auto* samples_out = static_cast<std::uint8_t*>(region);
  std::uint64_t written = 0;
  std::vector<std::uint8_t> body;
#ifdef TESK_DECODER_TEST_HOOKS
  // A second answer held back until the next request has come, so that the
  // program cannot see it while the process sits idle.
  std::optional<wire::ReplyHeader> late_answer;
#endif
  for (;;) {
    wire::RequestHeader request;
    if (!read_all(&request, sizeof request)) return 0;
    if (!wire::request_ok(request)) return 2;
#ifdef TESK_DECODER_TEST_HOOKS
    if (late_answer) {
      iovec again[1] = {{&*late_answer, sizeof *late_answer}};
      if (!write_all(again, 1)) return 0;
      late_answer.reset();
    }
#endif
    body.resize(static_cast<std::size_t>(request.body_bytes));
    if (!read_all(body.data(), body.size())) return 0;
    // The program has read the last reply: a large one's pages are given
    // back rather than held for the life of this process.
    if (written > wire::kSampleRegionKeptBytes) {
      ::madvise(samples_out + wire::kSampleRegionKeptBytes, wire::kSampleRegionBytes - wire::kSampleRegionKeptBytes, MADV_REMOVE);
    }
    written = 0;
    const Output output = *wire::output_of(request.output);
    const Limits limits{request.max_side, request.budget_bytes, request.max_jpeg_scans};
    limit_cpu();
    limit_address_space(request.budget_bytes);
    JobResult result;
#ifdef TESK_DECODER_TEST_HOOKS
    bool reply_twice = false;
    bool reply_twice_late = false;
    std::uint64_t reply_serial = request.serial;
    if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == "tesk-test:reply-twice") {
      reply_twice = true;
    } else if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) ==
               "tesk-test:reply-twice-late") {
      reply_twice_late = true;
    } else if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) ==
               "tesk-test:wrong-serial") {
      ++reply_serial;
    }
    if (auto hooked = test_hook(body, output, limits)) {
      result = std::move(*hooked);
      result.header.output = request.output;
    } else {
      result = run_job(body, output, limits);
    }
#else
    result = run_job(body, output, limits);
#endif
    lift_address_limit();
    // A body far larger than a tile is not kept into the next decode.
    if (body.capacity() > kBodyKeptBytes) {
      body.clear();
      body.shrink_to_fit();
    }
#ifndef TESK_DECODER_TEST_HOOKS
    const std::uint64_t reply_serial = request.serial;
#endif
    result.header.serial = reply_serial;
    iovec parts[2];
    int count = 0;
    parts[count++] = {&result.header, sizeof result.header};
    if (result.header.status == static_cast<std::uint32_t>(wire::Status::Ok)) {
      if (result.samples.size() > wire::kSampleRegionBytes) {
        result = JobResult{};
        result.header.output = request.output;
        result.header.serial = reply_serial;
        result.header.status = static_cast<std::uint32_t>(wire::Status::NotAnImage);
      } else {
        std::memcpy(samples_out, result.samples.data(), result.samples.size());
        written = result.samples.size();
        if (output == Output::GifFrame) parts[count++] = {result.palette.data(), result.palette.size()};
      }
    }
    if (!write_all(parts, count)) return 0;
#ifdef TESK_DECODER_TEST_HOOKS
    if (reply_twice) {
      iovec again[1] = {{&result.header, sizeof result.header}};
      if (!write_all(again, 1)) return 0;
    }
    if (reply_twice_late) late_answer = result.header;
#endif
  }
}
