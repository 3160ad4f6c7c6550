// The decoder process: started on first need, reused, and replaced after a
// decode that crashed it, spun or was killed; each of those a failed decode
// of its own, the next decode fine. A process that dies idle is reaped at
// once, and at the program's end every process is. The test build of the
// decoder knows bodies that crash it, spin, or map memory past its limit.

#include "tesk_util/decoder.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "tesk_util/decoder_wire.hpp"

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

enum class Child : std::uint8_t { Running, Zombie, Reaped };

// What became of a child, looked at without reaping it: Reaped once the pid
// is no child of ours.
Child child_state(int pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD ? Child::Reaped : Child::Running;
  }
  return info.si_pid == 0 ? Child::Running : Child::Zombie;
}

bool reaped(int pid) { return child_state(pid) == Child::Reaped; }

// Whether `done` came true, asked again every 10 ms; bounded only so that a
// fault cannot hang the run.
template <class Done>
bool comes_true(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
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
  // Closed at the program's end: ended and reaped, no zombie left, and no
  // process started for a decode after it.
  const auto idle = pool.idle_pids();
  ASSERT_EQ(idle.size(), 1u);
  pool.close();
  EXPECT_TRUE(reaped(idle[0]));
  EXPECT_EQ(pool.decode_pixels(bytes_of(rgba_png(5, 3)), Output::Rgba, kLimits).error(), Failure::Closed);
  EXPECT_EQ(pool.processes_started(), 1u);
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

// The processes decoding, once one is.
std::vector<int> busy_pids_once_decoding(const Pool& pool) {
  std::vector<int> busy;
  comes_true([&] {
    busy = pool.busy_pids();
    return !busy.empty();
  });
  return busy;
}

TEST(DecoderPool, ProcessKilledMidDecodeIsAFailedDecode) {
  // A long time limit: the decode ends because the process is killed.
  Pool pool(Options{TESK_TEST_DECODER, 2, 120s});
  std::expected<image::Pixels, Failure> got = std::unexpected(Failure::NotAnImage);
  std::thread decoding([&] { got = pool.decode_pixels(bytes_of(std::string("tesk-test:spin")), Output::Rgba, kLimits); });
  const std::vector<int> busy = busy_pids_once_decoding(pool);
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

// A decoder taken over cannot shrink the sample region the program reads its
// pixels from: the program made it sealed at its size, so the reply is read
// whole and the program lives on.
TEST(DecoderPool, TheSampleRegionCannotBeShrunkUnderTheProgram) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  const auto got = pool.decode_pixels(bytes_of(std::string("tesk-test:shrink-region")), Output::Rgba, kLimits);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->samples.size(), 64u * 64 * 4);
  EXPECT_TRUE(std::all_of(got->samples.begin(), got->samples.end(), [](std::uint8_t v) { return v == 0x5a; }));
  expect_plain_png_decodes(pool);
}

// Shared memory a process holds (its part of the sample region), in KiB,
// from its status.
std::uint64_t shmem_kib(int pid) {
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
  EXPECT_GE(shmem_kib(idle[0]), 2048u * 1536 * 3 / 1024);
  expect_plain_png_decodes(pool);
  EXPECT_LE(shmem_kib(idle[0]), 4096u + 64);
}

// A line of a process's status, such as "Seccomp:", without its name.
std::string status_field(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) {
      const auto value = line.find_first_not_of(" \t", name.size());
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

// Waits until the process has died; the pool's watcher may have reaped it
// already.
void wait_dead(int pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    ASSERT_EQ(errno, ECHILD);
  }
}

// Started, the decoder can gain no privileges and runs under its system-call
// filter; a body that makes it open a file or a socket ends it, which is
// a failed decode of that body only.
TEST(DecoderPool, TheDecoderIsConfinedAndAForbiddenCallEndsIt) {
  for (const char* program : {"", TESK_TEST_DECODER}) {
    SCOPED_TRACE(program);
    Pool pool(Options{program, 1, 60s});
    expect_plain_png_decodes(pool);
    const auto idle = pool.idle_pids();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(status_field(idle[0], "Seccomp:"), "2");
    EXPECT_EQ(status_field(idle[0], "NoNewPrivs:"), "1");
  }
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  expect_plain_png_decodes(pool);
  for (const char* body : {"tesk-test:open-file", "tesk-test:open-socket"}) {
    SCOPED_TRACE(body);
    const std::size_t before = pool.processes_started();
    const auto got = pool.decode_pixels(bytes_of(std::string(body)), Output::Rgba, kLimits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Failure::Crashed);
    expect_plain_png_decodes(pool);
    EXPECT_EQ(pool.processes_started(), before + 1);
  }
}

// A decoder that died while idle is not handed the next decode: the decode
// goes to a new one and succeeds. (Reaped before that as a rule; here the
// decode may come first.)
TEST(DecoderPool, ADecoderThatDiedIdleIsReplacedBeforeItGetsWork) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  expect_plain_png_decodes(pool);
  const auto idle = pool.idle_pids();
  ASSERT_EQ(idle.size(), 1u);
  ::kill(idle[0], SIGKILL);
  wait_dead(idle[0]);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 2u);
  EXPECT_TRUE(reaped(idle[0]));
}

// Every thread started while this lives fails as on a system out of threads
// (EAGAIN): the default stack is made larger than any address space.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    ::pthread_getattr_default_np(&previous_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    ::pthread_setattr_default_np(&previous_);
    ::pthread_attr_destroy(&previous_);
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

 private:
  pthread_attr_t previous_;
};

// The lines logged while this lives, "module|level|message" each.
class LogLines {
 public:
  LogLines() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n|%l|%v");
    auto logger = std::make_shared<spdlog::logger>("root", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogLines() { spdlog::set_default_logger(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> containing(std::string_view part) const {
    std::vector<std::string> found;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
};

// A watcher that cannot start (no thread to be had) costs no decode: it is
// logged once, with the reason; a process that dies idle meanwhile is
// replaced when it is next needed, as without a watcher; and the next
// process started, once threads can be had again, brings the watcher up.
TEST(DecoderPool, AWatcherThatCannotStartIsLoggedOnceAndDecodesGoOn) {
  LogLines logs;
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  {
    const ThreadsRefused refused;
    expect_plain_png_decodes(pool);
    const auto idle = pool.idle_pids();
    ASSERT_EQ(idle.size(), 1u);
    ::kill(idle[0], SIGKILL);
    wait_dead(idle[0]);
    EXPECT_FALSE(reaped(idle[0])) << "no watcher, yet the dead process was reaped";
    expect_plain_png_decodes(pool);
    EXPECT_EQ(pool.processes_started(), 2u);
    EXPECT_TRUE(reaped(idle[0]));
  }
  const auto lines = logs.containing("watcher");
  ASSERT_EQ(lines.size(), 1u) << "logged once for both processes started without it";
  EXPECT_EQ(lines[0],
            "tesk_util::decoder|warning|image decoder watcher cannot start; a decoder that dies idle is replaced when "
            "next needed error=\"Resource temporarily unavailable\" code=11");

  const auto dead = pool.idle_pids();
  ASSERT_EQ(dead.size(), 1u);
  ::kill(dead[0], SIGKILL);
  wait_dead(dead[0]);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 3u);
  const auto idle = pool.idle_pids();
  ASSERT_EQ(idle.size(), 1u);
  ::kill(idle[0], SIGKILL);
  EXPECT_TRUE(comes_true([&] { return reaped(idle[0]); })) << "the watcher did not start with the next process";
}

// This process's children, running or dead but unreaped, from /proc: the
// pid and the state letter ('Z' for a zombie).
std::vector<std::pair<int, char>> children() {
  std::vector<std::pair<int, char>> found;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == self) found.emplace_back(std::stoi(name), state);
  }
  return found;
}

std::string listed(const std::vector<std::pair<int, char>>& children) {
  std::string text;
  for (const auto& [pid, state] : children) text += std::to_string(pid) + " in state " + state + "; ";
  return text;
}

// A process that goes wrong while idle (killed, or saying what nobody asked)
// is ended and reaped at once, not left a zombie until the next decode.
TEST(DecoderPool, AnIdleDecoderGoneWrongIsReapedWithoutADecode) {
  struct Case {
    const char* name;
    std::string body;  // the decode that leaves it idle
    bool kill;
  };
  const Case cases[] = {
      {"killed", rgba_png(5, 3), true},
      {"a second answer after its reply", "tesk-test:reply-twice", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
    (void)pool.decode_pixels(bytes_of(c.body), Output::Rgba, kLimits);
    ASSERT_EQ(pool.processes_started(), 1u);
    if (c.kill) {
      const auto idle = pool.idle_pids();
      ASSERT_EQ(idle.size(), 1u);
      ::kill(idle[0], SIGKILL);
    }
    EXPECT_TRUE(comes_true([] { return children().empty(); })) << listed(children());
    EXPECT_TRUE(pool.idle_pids().empty());
    EXPECT_EQ(pool.processes_started(), 1u);
  }
}

// Closing ends the process under a decode and reaps it before it returns;
// that decode and a caller waiting for a process both fail as Closed, and
// later decodes fail so without starting a process.
TEST(DecoderPool, ClosingFailsTheDecodesUnderWayAndReapsTheirProcesses) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 120s, 120s});
  std::expected<image::Pixels, Failure> spun = std::unexpected(Failure::NotAnImage);
  std::expected<image::Pixels, Failure> waited = std::unexpected(Failure::NotAnImage);
  std::thread spinning([&] { spun = pool.decode_pixels(bytes_of(std::string("tesk-test:spin")), Output::Rgba, kLimits); });
  const std::vector<int> busy = busy_pids_once_decoding(pool);
  ASSERT_EQ(busy.size(), 1u);
  std::thread waiting([&] { waited = pool.decode_pixels(bytes_of(rgba_png(2, 2)), Output::Rgba, kLimits); });
  ASSERT_TRUE(comes_true([&] { return pool.callers_waiting() == 1; }));
  pool.close();
  EXPECT_TRUE(children().empty()) << listed(children());
  EXPECT_TRUE(reaped(busy[0])) << static_cast<int>(child_state(busy[0]));
  spinning.join();
  waiting.join();
  ASSERT_FALSE(spun);
  EXPECT_EQ(spun.error(), Failure::Closed);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), Failure::Closed);
  EXPECT_TRUE(pool.busy_pids().empty());
  EXPECT_EQ(pool.decode_pixels(bytes_of(rgba_png(2, 2)), Output::Rgba, kLimits).error(), Failure::Closed);
  EXPECT_EQ(pool.processes_started(), 1u);
}

// The program's end, played by a child of this test: a tile decoder spins
// on a body, a station decoder sits idle, and the child ends. This process
// adopts what the child leaves behind, so a decoder still running or left
// dead but unreaped shows here as a child of ours; one the child reaped is
// no child of anyone's.
TEST(DecoderPool, AtTheProgramsEndEveryDecoderEndsAndIsReaped) {
  struct Ending {
    const char* name;
    void (*end)(int status);
  };
  const Ending endings[] = {
      {"exit, through its hooks", [](int status) { std::exit(status); }},
      // The program's main, when a fetch thread stays stuck past its wait.
      {"the lanes closed, then out without the hooks",
       [](int status) {
         close_lane_pools();
         std::_Exit(status);
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      int pids[2] = {-1, -1};
      if (lane_pool(Lane::Stations).decode_pixels(bytes_of(rgba_png(4, 4)), Output::Rgba, kLimits)) {
        const auto idle = lane_pool(Lane::Stations).idle_pids();
        if (idle.size() == 1) pids[0] = idle[0];
      }
      std::thread([] {
        (void)lane_pool(Lane::Tiles).decode_pixels(bytes_of(std::string("tesk-test:spin")), Output::Rgba, kLimits);
      }).detach();
      const auto busy = busy_pids_once_decoding(lane_pool(Lane::Tiles));
      if (busy.size() == 1) pids[1] = busy[0];
      const bool told = ::write(pipe_fds[1], pids, sizeof pids) == static_cast<ssize_t>(sizeof pids);
      ending.end(told ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    int pids[2] = {-1, -1};
    const ssize_t got = ::read(pipe_fds[0], pids, sizeof pids);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof pids));
    for (const int pid : pids) {
      ASSERT_GT(pid, 0);
      int decoder_status = 0;
      const pid_t left = ::waitpid(pid, &decoder_status, WNOHANG);
      EXPECT_TRUE(left < 0 && errno == ECHILD) << pid << (left == 0 ? " still runs" : " was left unreaped");
      if (left == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &decoder_status, 0);
      }
    }
  }
}

// Replies are tied to their requests: a second answer to one request is
// never taken for the next one's, and an answer under another number ends
// the process.
TEST(DecoderPool, RepliesAnswerOnlyTheirOwnRequest) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 60s});
  EXPECT_EQ(pool.decode_pixels(bytes_of(std::string("tesk-test:reply-twice")), Output::Rgba, kLimits).error(),
            Failure::NotAnImage);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 2u);
  EXPECT_EQ(pool.decode_pixels(bytes_of(std::string("tesk-test:wrong-serial")), Output::Rgba, kLimits).error(),
            Failure::OutOfLine);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 3u);
  // A second answer that comes only after the next request is that
  // request's answer no more: the body goes to a new process and decodes.
  EXPECT_EQ(pool.decode_pixels(bytes_of(std::string("tesk-test:reply-twice-late")), Output::Rgba, kLimits).error(),
            Failure::NotAnImage);
  expect_plain_png_decodes(pool);
  EXPECT_EQ(pool.processes_started(), 4u);
}

// A caller waits for a free decoder only up to the wait limit; the decode
// holding it is not disturbed.
TEST(DecoderPool, AWaitForAFreeDecoderHasADeadline) {
  Pool pool(Options{TESK_TEST_DECODER, 1, 120s, 100ms});
  std::expected<image::Pixels, Failure> spun = std::unexpected(Failure::NotAnImage);
  std::thread spinning([&] { spun = pool.decode_pixels(bytes_of(std::string("tesk-test:spin")), Output::Rgba, kLimits); });
  const std::vector<int> busy = busy_pids_once_decoding(pool);
  ASSERT_EQ(busy.size(), 1u);
  const auto waited = pool.decode_pixels(bytes_of(rgba_png(2, 2)), Output::Rgba, kLimits);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), Failure::Busy);
  EXPECT_EQ(pool.callers_waiting(), 0u);
  EXPECT_EQ(pool.busy_pids(), busy);
  ::kill(busy[0], SIGKILL);
  spinning.join();
  EXPECT_EQ(spun.error(), Failure::Crashed);
  expect_plain_png_decodes(pool);
}

// The program's checks of what a decoder says, against lying replies: sizes
// past the limits or zero, samples that do not match the picture, products
// that would overflow 32 bits, a GIF frame outside its picture, a palette
// index past the palette, and the wrong kind of answer.
TEST(DecoderWire, RepliesThatLieAreRefused) {
  using wire::ReplyHeader;
  const Limits limits{1024, 1 << 20, 10};
  const auto rgba = [](std::uint32_t w, std::uint32_t h) {
    ReplyHeader r;
    r.output = static_cast<std::uint32_t>(Output::Rgba);
    r.width = w;
    r.height = h;
    r.channels = 4;
    r.sample_bytes = std::uint64_t{w} * h * 4;
    return r;
  };
  const auto gif = [](std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    ReplyHeader r;
    r.output = static_cast<std::uint32_t>(Output::GifFrame);
    r.screen_width = 100;
    r.screen_height = 80;
    r.left = left;
    r.top = top;
    r.width = w;
    r.height = h;
    r.channels = 1;
    r.sample_bytes = std::uint64_t{w} * h;
    return r;
  };
  struct Case {
    const char* name;
    ReplyHeader reply;
    Output output;
    bool ok;
  };
  std::vector<Case> cases = {
      {"a true RGBA reply", rgba(256, 256), Output::Rgba, true},
      {"a side of the limit", rgba(1024, 1), Output::Rgba, true},
      {"a true GIF frame", gif(10, 20, 90, 60), Output::GifFrame, true},
      {"width past the limit", rgba(1025, 1), Output::Rgba, false},
      {"height past the largest side", rgba(1, kMaxSide + 1), Output::Rgba, false},
      {"zero width", rgba(0, 16), Output::Rgba, false},
      {"asked for RGB", rgba(16, 16), Output::Rgb, false},
      {"frame past the picture's right", gif(11, 0, 90, 60), Output::GifFrame, false},
      {"frame whose left wraps 32 bits", gif(0xFFFFFFF0u, 0, 32, 60), Output::GifFrame, false},
      {"frame whose top wraps 32 bits", gif(0, 0xFFFFFFFFu, 90, 2), Output::GifFrame, false},
  };
  {
    auto r = rgba(16, 16);
    r.sample_bytes += 1;
    cases.push_back({"samples one byte long", r, Output::Rgba, false});
    r = rgba(65535, 65537);
    cases.push_back({"a product past 32 bits", r, Output::Rgba, false});
    r = rgba(16, 16);
    r.sample_bytes = std::numeric_limits<std::uint64_t>::max();
    cases.push_back({"samples of the largest count", r, Output::Rgba, false});
    r = rgba(16, 16);
    r.channels = 3;
    cases.push_back({"three channels as RGBA", r, Output::Rgba, false});
    r = rgba(16, 16);
    r.status = static_cast<std::uint32_t>(wire::Status::NotAnImage);
    cases.push_back({"no picture", r, Output::Rgba, false});
    r = rgba(16, 16);
    r.output = static_cast<std::uint32_t>(Output::Rgb);
    cases.push_back({"says it is another kind", r, Output::Rgba, false});
    r = gif(0, 0, 10, 10);
    r.transparent = 256;
    cases.push_back({"transparent index past the palette", r, Output::GifFrame, false});
    r = gif(0, 0, 10, 10);
    r.transparent = -2;
    cases.push_back({"transparent index below -1", r, Output::GifFrame, false});
    r = gif(0, 0, 10, 10);
    r.screen_width = 2048;
    cases.push_back({"picture past the limit", r, Output::GifFrame, false});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(wire::reply_ok(c.reply, c.output, limits), c.ok) << c.name;
  }
}

TEST(DecoderWire, OnlyWellFormedRequestsAreServed) {
  const auto request = [] {
    wire::RequestHeader r;
    r.output = static_cast<std::uint32_t>(Output::Rgba);
    r.max_side = 256;
    r.body_bytes = 100;
    return r;
  };
  struct Case {
    const char* name;
    void (*change)(wire::RequestHeader&);
    bool ok;
  };
  const Case cases[] = {
      {"as made", [](wire::RequestHeader&) {}, true},
      {"largest side and body", [](wire::RequestHeader& r) { r.max_side = kMaxSide, r.body_bytes = wire::kMaxBodyBytes; }, true},
      {"another magic", [](wire::RequestHeader& r) { r.magic ^= 1; }, false},
      {"output 0", [](wire::RequestHeader& r) { r.output = 0; }, false},
      {"output 4", [](wire::RequestHeader& r) { r.output = 4; }, false},
      {"side 0", [](wire::RequestHeader& r) { r.max_side = 0; }, false},
      {"side past the largest", [](wire::RequestHeader& r) { r.max_side = kMaxSide + 1; }, false},
      {"empty body", [](wire::RequestHeader& r) { r.body_bytes = 0; }, false},
      {"body past the largest", [](wire::RequestHeader& r) { r.body_bytes = wire::kMaxBodyBytes + 1; }, false},
  };
  for (const Case& c : cases) {
    auto r = request();
    c.change(r);
    EXPECT_EQ(wire::request_ok(r), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace tesk_util::decoder
