// The decoder process: started on first need, reused, and replaced after a
// decode that crashed it, spun or was killed; each of those a failed decode
// of its own, the next decode fine. The test build of the decoder knows
// bodies that crash it, spin, or map memory past its limit.

#include "tesk_util/decoder.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tesk_util::decoder {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG whose pixel (x, y) is (x, y, x + y, 255).
std::string rgba_png(std::uint32_t w, std::uint32_t h) {
  std::string rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    rows += '\0';
    for (std::uint32_t x = 0; x < w; ++x) {
      rows += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(x + y), '\xff'};
    }
  }
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
            static_cast<uLong>(rows.size()), 9);
  z.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5)) + png_chunk("IDAT", z) +
         png_chunk("IEND", "");
}

constexpr Limits kLimits{1024, std::uint64_t{32} << 20, 100};

void expect_plain_png_decodes(Pool& pool) {
  const auto px = pool.decode_pixels(bytes_of(rgba_png(5, 3)), Output::Rgba, kLimits);
  ASSERT_TRUE(px) << static_cast<int>(px.error());
  EXPECT_EQ(px->width, 5u);
  EXPECT_EQ(px->height, 3u);
  ASSERT_EQ(px->samples.size(), 5u * 3 * 4);
  const std::uint8_t* at = px->samples.data() + (2 * 5 + 4) * 4;  // (4, 2)
  EXPECT_EQ((std::vector<int>{at[0], at[1], at[2], at[3]}), (std::vector<int>{4, 2, 6, 255}));
}

// The pid is no longer a child of ours: reaped, not left a zombie.
bool reaped(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(DecoderPool, StartsOnFirstNeedAndServesDecodeAfterDecode) {
  Pool pool;
  EXPECT_EQ(pool.processes_started(), 0u);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 1u);
  // Alpha dropped for RGB; a body of the wrong kind is no image; the limits
  // travel with each request.
  const auto rgb = pool.decode_pixels(bytes_of(rgba_png(5, 3)), Output::Rgb, kLimits);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->channels, 3u);
  EXPECT_EQ(rgb->samples.size(), 5u * 3 * 3);
  EXPECT_EQ(pool.decode_gif_frame(bytes_of(rgba_png(5, 3)), kLimits).error(), Failure::NotAnImage);
  EXPECT_EQ(pool.decode_pixels(bytes_of(rgba_png(5, 3)), Output::Rgba, Limits{4, kLimits.budget_bytes, 100}).error(),
            Failure::NotAnImage);
  EXPECT_EQ(pool.decode_pixels(bytes_of(std::string("not a picture")), Output::Rgba, kLimits).error(),
            Failure::NotAnImage);
  EXPECT_EQ(pool.processes_started(), 1u);
  // Closed at the program's end: ended and reaped, no zombie left.
  const auto idle = pool.idle_pids();
  ASSERT_EQ(idle.size(), 1u);
  pool.close_idle();
  EXPECT_TRUE(reaped(idle[0]));
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 2u);
}

// Each failure is a failed decode of its kind. A process that crashed or
// spun is replaced; one that only refused stays.
TEST(DecoderPool, AFailedDecodeEndsOnlyThatDecode) {
  struct Case {
    const char* body;
    Failure failure;
    bool replaced;
  };
  const Case cases[] = {
      {"tesk-test:crash", Failure::Crashed, true},
      {"tesk-test:spin", Failure::TimedOut, true},
      // Behind the allocation cap's back: only the address-space limit holds.
      {"tesk-test:map-past-limit", Failure::OverBudget, false},
  };
  // A second is far beyond the plain decode's need even on a loaded machine:
  // what shows here is that the spinning one is stopped.
  Pool pool(Options{TESK_TEST_DECODER, 2, 2000ms});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_plain_png_decodes(pool);
    const std::size_t before = pool.processes_started();
    const auto got = pool.decode_pixels(bytes_of(c.body), Output::Rgba, kLimits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.failure);
    EXPECT_TRUE(pool.busy_pids().empty());
    expect_plain_png_decodes(pool);
    EXPECT_EQ(pool.processes_started(), before + (c.replaced ? 1 : 0));
  }
}

TEST(DecoderPool, ProcessKilledMidDecodeIsAFailedDecode) {
  // A long time limit: the decode ends because the process is killed.
  Pool pool(Options{TESK_TEST_DECODER, 2, 120s});
  std::expected<image::Pixels, Failure> got = std::unexpected(Failure::NotAnImage);
  std::thread decoding([&] { got = pool.decode_pixels(bytes_of(std::string("tesk-test:spin")), Output::Rgba, kLimits); });
  std::vector<int> busy;
  // Bounded only so that a fault cannot hang the run.
  for (int i = 0; i < 3000 && busy.empty(); ++i) {
    busy = pool.busy_pids();
    if (busy.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(busy.size(), 1u);
  ::kill(busy[0], SIGKILL);
  decoding.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Failure::Crashed);
  EXPECT_TRUE(reaped(busy[0]));
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 2u);
}

TEST(DecoderPool, MissingProgramIsUnavailable) {
  Pool pool(Options{"/nonexistent/quorvel-decoder", 2, 2000ms});
  for (int i = 0; i < 3; ++i) {
    const auto got = pool.decode_pixels(bytes_of(rgba_png(2, 2)), Output::Rgba, kLimits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Failure::Unavailable);
  }
  EXPECT_EQ(pool.processes_started(), 0u);
}

// Eight fetch threads decode at once through a few processes.
TEST(DecoderPool, ManyThreadsShareAFewProcesses) {
  Pool pool(Options{{}, 3, 60s});
  std::vector<std::thread> threads;
  std::atomic<int> decoded{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const auto px = pool.decode_pixels(bytes_of(rgba_png(static_cast<std::uint32_t>(16 + t), 9)), Output::Rgba,
                                           kLimits);
        // Each reply is this thread's picture, read from its own process's
        // region: the last pixel of row 8 is (w - 1, 8, w + 7, 255).
        const std::uint32_t w = 16 + static_cast<std::uint32_t>(t);
        if (!px || px->width != w || px->samples.size() != std::size_t{w} * 9 * 4) continue;
        const std::uint8_t* at = px->samples.data() + (8 * w + w - 1) * 4;
        if (at[0] == w - 1 && at[1] == 8 && at[2] == w + 7 && at[3] == 255) ++decoded;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(decoded.load(), 40);
  EXPECT_LE(pool.processes_started(), 3u);
  EXPECT_GE(pool.processes_started(), 1u);
}

// A decoder taken over cannot shrink the region the program reads its
// pixels from: the program made it sealed at its size, so the reply is read
// whole and the program lives on.
TEST(DecoderPool, TheSharedRegionCannotBeShrunkUnderTheProgram) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  const auto got = pool.decode_pixels(bytes_of(std::string("tesk-test:shrink-region")), Output::Rgba, kLimits);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->samples.size(), 64u * 64 * 4);
  EXPECT_TRUE(std::all_of(got->samples.begin(), got->samples.end(), [](std::uint8_t v) { return v == 0x5a; }));
  expect_plain_png_decodes(pool);
}

// Shared memory a process holds, in KiB, from its status.
std::uint64_t shared_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssShmem:", 0) == 0) return std::stoull(line.substr(9));
  }
  return 0;
}

// The largest station picture fills most of the region once; its pages are
// given back with the next decode, not held for the process's life.
TEST(DecoderPool, ALargeReplysPagesAreGivenBack) {
  Pool pool(Options{{}, 1, 60s});
  const Limits big{2048, std::uint64_t{40} << 20, 0};
  const auto px = pool.decode_pixels(bytes_of(rgba_png(2048, 1536)), Output::Rgb, big);
  ASSERT_TRUE(px) << static_cast<int>(px.error());
  ASSERT_EQ(px->samples.size(), std::size_t{2048} * 1536 * 3);
  const auto idle = pool.idle_pids();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_GE(shared_kib(idle[0]), 2048u * 1536 * 3 / 1024);
  expect_plain_png_decodes(pool);
  EXPECT_LE(shared_kib(idle[0]), 4096u + 64);
}

}  // namespace
}  // namespace tesk_util::decoder
