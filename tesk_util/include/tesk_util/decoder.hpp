#pragma once
// Image bodies from the network (map tiles, station images) are decoded in a
// process of the program's own, `quorvel-decoder`, never in the program: the
// image libraries' least tested paths (out of memory, corrupt streams) can
// crash or spin, and there that ends one decode, not the program. Each
// decoder process serves one decode at a time under an address-space limit
// and a per-decode allocation cap (the `Limits`), and the program stops
// waiting for it after a time limit. A decode that crashes, overruns or times
// out is a failed decode; the process is killed if it still runs, reaped, and
// a new one started for the next decode.
//
// A `Pool` starts processes on first need, up to a few at once so that the
// tile fetch threads decode side by side; a caller past that waits for one
// to be free, up to a deadline. Any thread, but a decode blocks its caller
// for up to the wait and time limits: feed tasks hand it to a blocking pool.
// A process that dies while idle (or says something nobody asked for) is
// ended and reaped at once by the pool's watcher thread, so that no zombie
// waits for the next decode; one found so when it is handed out is replaced,
// and a decode whose request its process never took is tried once more on a
// new one. Each reply carries the number of its request. Requests and
// replies travel over a socket, the pixels through a sample region each
// process shares with the program: copied through the socket, a 256 KiB tile
// cost the kernel's buffers and a wake-up per piece.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "tesk_util/image.hpp"

namespace tesk_util::decoder {

// What the decode hands back: RGBA of any format a tile server sends
// (WebP, PNG, JPEG, GIF); RGB of a PNG; or the first frame of a GIF as
// palette indices.
enum class Output : std::uint32_t { Rgba = 1, Rgb = 2, GifFrame = 3 };

// The largest side any request may allow.
inline constexpr std::uint32_t kMaxSide = 2048;

struct Limits {
  std::uint32_t max_side = 0;       // both sides within 1..max_side; at most kMaxSide
  std::uint64_t budget_bytes = 0;   // all the decode may allocate, its output included
  std::uint32_t max_jpeg_scans = 0;
};

// Why a decode failed, each value from one step of it: getting a process
// (Unavailable, Busy), the exchange of the body for a reply (Crashed,
// TimedOut), the check of that reply (OutOfLine) and the process's verdict on
// the body (NotAnImage, OverBudget); Closed from either of the first two.
// After a verdict the process serves the next decode; after a failed
// exchange or check it is ended.
enum class Failure : std::uint8_t {
  NotAnImage,   // verdict: the body is not a picture the limits allow
  OverBudget,   // verdict: it asked for more memory than its budget
  Crashed,      // exchange: the decoder process died during the decode
  TimedOut,     // exchange: it took longer than the time limit and was killed
  Unavailable,  // getting a process: none could be started
  Busy,         // getting a process: none came free within the wait limit
  OutOfLine,    // check: the reply answered another request, or told of a picture past the limits
  Closed,       // the pool was closed (the program is ending) before or during the decode
};

// What a decode cost the decoder process, as its allocation cap counted it.
struct Work {
  std::uint64_t peak_bytes = 0;
  std::uint64_t allocations = 0;
};

struct Options {
  std::string program;  // the decoder executable; empty: default_program()
  std::size_t max_processes = 4;
  std::chrono::milliseconds time_limit{5000};
  // How long a caller waits for a process to come free. Every busy process
  // ends its decode within the time limit, so twice that leaves room for a
  // queue as deep as the pool before a caller gives up.
  std::chrono::milliseconds wait_limit{10000};
};

class Pool {
 public:
  explicit Pool(Options options = {});
  // Closes the pool; no call of it may be under way.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::expected<image::Pixels, Failure> decode_pixels(std::span<const std::uint8_t> body, Output output,
                                                      const Limits& limits, Work* work = nullptr);
  std::expected<image::GifFrame, Failure> decode_gif_frame(std::span<const std::uint8_t> body, const Limits& limits,
                                                           Work* work = nullptr);

  // Ends every process, idle or decoding, and reaps it before returning: a
  // decode under way fails as Closed, so does a caller waiting for a
  // process, and every later decode fails so at once without starting one.
  // For the program's end; any thread but the callers' own, more than once.
  void close();

  // For tests: how many processes were started so far, the callers waiting
  // for one to come free, and the ones decoding now.
  std::size_t processes_started() const;
  std::size_t callers_waiting() const;
  std::vector<int> busy_pids() const;
  std::vector<int> idle_pids() const;

 private:
  // A decoder process: its socket, and the sample region it leaves its
  // pixels in, mapped read-only.
  struct Worker {
    int pid = -1;
    int fd = -1;
    const std::uint8_t* region = nullptr;  // wire::kSampleRegionBytes
  };
  // A process handed to a caller. Only the caller ends it, unless close()
  // came first: then close() killed and reaped it, and the caller only lets
  // go of its socket and region.
  struct Lent {
    int pid = -1;
    bool ended_by_close = false;
  };
  struct Ended {
    bool by_close = false;
    std::optional<int> status;  // where this call reaped it and a status was left
  };
  struct Exchange;
  struct Reply;
  using Clock = std::chrono::steady_clock;

  // The steps of a decode: the body sent and the reply's header read, on a
  // second process where the first never took the request; that header and
  // what follows it checked; then the process kept or ended.
  std::expected<Reply, Failure> run(std::span<const std::uint8_t> body, Output output, const Limits& limits,
                                    Work* work);
  std::expected<Exchange, Failure> exchange(std::span<const std::uint8_t> body, Output output, const Limits& limits);
  static std::expected<Reply, Failure> check_reply(const Exchange& exchange, Output output, const Limits& limits);
  std::expected<Reply, Failure> settle(const Worker& worker, std::expected<Reply, Failure> result,
                                       const Limits& limits);

  std::expected<Worker, Failure> acquire(Clock::time_point deadline);
  static bool idle_alive(const Worker& worker);
  // Kills and reaps a process no one else knows of, and lets go of its
  // socket and region; its status, where one was left.
  static std::optional<int> end_process(const Worker& worker);
  static void let_go(const Worker& worker);
  // Ends processes taken out of the pool's lists under `lock`, outside it;
  // close() waits for them.
  void end_unlisted(std::unique_lock<std::mutex>& lock, const std::vector<Worker>& workers);
  // A lent process back from its caller: kept for the next decode, or only
  // let go of where close() ended it meanwhile.
  void release(const Worker& worker);
  // A lent process that is not trusted again: killed and reaped, unless
  // close() did that first.
  Ended retire(const Worker& worker);
  std::expected<Worker, Failure> spawn();
  // Starts the watcher where none runs, under the lock; why it could not,
  // the first time only, for the caller to log once the lock is let go.
  std::optional<std::error_code> start_watcher();
  void watch();
  void wake_watcher() const;
  void note(Failure failure, std::string_view detail);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable settled_;  // unlisted_ fell
  std::vector<Worker> idle_;
  std::vector<Lent> lent_;
  std::size_t live_ = 0;      // processes idle, lent or being started
  std::size_t unlisted_ = 0;  // starts and endings under way outside the lock
  std::size_t started_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t serial_ = 0;
  bool closed_ = false;
  // The watcher: waits on the idle processes' sockets and on wake_fd_, which
  // a new idle process or close() makes readable.
  std::thread watcher_;
  bool watcher_failure_logged_ = false;
  const int wake_fd_;
  // One flag for every value a Failure can hold, so that no kind added to it
  // can index past the end.
  std::array<bool, std::size_t{std::numeric_limits<std::underlying_type_t<Failure>>::max()} + 1> logged_{};
};

// Who a lane's pool decodes for. Station images have processes of their
// own: a tile server whose bodies make every decoder spin must not hold up
// the station monitor's image of each second.
enum class Lane : std::uint8_t { Tiles, Stations };

// The program's pools, one a lane, made on first use and never destroyed: a
// detached fetch thread may still be decoding while the program exits. At
// exit both are closed: every process, idle or decoding, is ended and reaped.
Pool& lane_pool(Lane lane = Lane::Tiles);

// Closes both lanes' pools before the exit does: for a program end that may
// leave without running its exit hooks.
void close_lane_pools();

// The decoder executable beside the running program: the only place the
// program looks, so that a copy of it elsewhere runs no stranger's file.
// Test binaries and benchmarks, which do not sit beside it, name the build's
// with use_program.
std::string default_program();

// The executable pools made from now on start when their options name none
// (the lanes' pools included, when called before their first use). Never
// called by the program.
void use_program(std::string program);

}  // namespace tesk_util::decoder
