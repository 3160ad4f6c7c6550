// quorvel-decoder: decodes image bodies for the program that started it, one
// at a time, over the socket it was given as descriptor 3 (see
// tesk_util/decoder.hpp). A decode that crashes or spins ends this process,
// never the program. It ends by itself when the program closes the socket
// (or exits).

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode_job.hpp"
#include "tesk_util/decoder_wire.hpp"

#ifdef TESK_DECODER_TEST_HOOKS
#include <sys/mman.h>

#include <string_view>
#endif

namespace {

using namespace tesk_util::decoder;

constexpr int kSocket = 3;
// Room above the decode's budget for what the allocator maps around its
// blocks and the libraries map themselves; the budget itself is held
// exactly by the allocation cap.
constexpr std::uint64_t kAddressSlackBytes = std::uint64_t{24} << 20;
// CPU seconds one decode may take before the kernel ends this process. The
// program kills a late decoder long before; this ends one whose program has
// gone while it spun.
constexpr rlim_t kCpuSecondsPerDecode = 30;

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

// The address space this process holds now, in bytes.
std::uint64_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? std::uint64_t{pages} * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The decode may map what the process holds now, its budget and some slack;
// a mapping past that fails, whoever asks for it.
void limit_address_space(std::uint64_t budget_bytes) {
  const std::uint64_t now = mapped_bytes();
  rlimit lim{};
  ::getrlimit(RLIMIT_AS, &lim);
  if (now == 0) return;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, now + budget_bytes + kAddressSlackBytes);
  ::setrlimit(RLIMIT_AS, &lim);
}

void lift_address_limit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_AS, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_AS, &lim);
}

void limit_cpu() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  rlimit lim{};
  ::getrlimit(RLIMIT_CPU, &lim);
  const auto used = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, used + kCpuSecondsPerDecode);
  ::setrlimit(RLIMIT_CPU, &lim);
}

#ifdef TESK_DECODER_TEST_HOOKS
// Bodies that only the test build of the decoder knows: a crash, a decode
// that never ends, and one that maps memory past the limit behind the
// allocation cap's back.
std::optional<JobResult> test_hook(std::span<const std::uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text == "tesk-test:crash") ::raise(SIGSEGV);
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
  return std::nullopt;
}
#endif

}  // namespace

int main() {
  // A program that went away mid-decode: the reply's write fails and the
  // next read ends the loop.
  ::signal(SIGPIPE, SIG_IGN);
  ::close_range(kSocket + 1, ~0U, 0);
  // Large blocks mapped and unmapped one by one, and the heap's free top
  // given back: what one decode freed is not held into the next, whose
  // address-space limit starts from what the process holds.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
  std::vector<std::uint8_t> body;
  for (;;) {
    wire::RequestHeader request;
    if (!read_all(&request, sizeof request)) return 0;
    if (!wire::request_ok(request)) return 2;
    body.resize(static_cast<std::size_t>(request.body_bytes));
    if (!read_all(body.data(), body.size())) return 0;
    const Output output = *wire::output_of(request.output);
    const Limits limits{request.max_side, request.budget_bytes, request.max_jpeg_scans};
    limit_cpu();
    limit_address_space(request.budget_bytes);
    JobResult result;
#ifdef TESK_DECODER_TEST_HOOKS
    if (auto hooked = test_hook(body)) {
      result = std::move(*hooked);
      result.header.output = request.output;
    } else {
      result = run_job(body, output, limits);
    }
#else
    result = run_job(body, output, limits);
#endif
    lift_address_limit();
    body.clear();
    body.shrink_to_fit();
    iovec parts[3];
    int count = 0;
    parts[count++] = {&result.header, sizeof result.header};
    if (result.header.status == static_cast<std::uint32_t>(wire::Status::Ok)) {
      if (output == Output::GifFrame) parts[count++] = {result.palette.data(), result.palette.size()};
      parts[count++] = {result.samples.data(), result.samples.size()};
    }
    if (!write_all(parts, count)) return 0;
  }
}
