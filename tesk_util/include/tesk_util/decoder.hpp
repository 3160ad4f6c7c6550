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
// A process found dead while idle (or holding a reply nobody asked for) is
// replaced before it is handed a decode, and a decode whose request its
// process never took is tried once more on a new one. Each reply carries
// the number of its request. Requests and replies travel over a socket, the
// pixels through a region each process shares with the program: copied
// through the socket, a 256 KiB tile cost the kernel's buffers and a wake-up
// per piece.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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

enum class Failure : std::uint8_t {
  NotAnImage,   // the body is not a picture the limits allow
  OverBudget,   // it asked for more memory than its budget
  Crashed,      // the decoder process died during the decode
  TimedOut,     // it took longer than the time limit and was killed
  Unavailable,  // no decoder process could be started
  Busy,         // no decoder process came free within the wait limit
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
  // Kills and reaps the processes it holds; none may be in use.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::expected<image::Pixels, Failure> decode_pixels(std::span<const std::uint8_t> body, Output output,
                                                      const Limits& limits, Work* work = nullptr);
  std::expected<image::GifFrame, Failure> decode_gif_frame(std::span<const std::uint8_t> body, const Limits& limits,
                                                           Work* work = nullptr);

  // Ends and reaps the processes not decoding now; the pool starts new ones
  // when asked again.
  void close_idle();

  // For tests: how many processes were started so far, the callers waiting
  // for one to come free, and the ones decoding now.
  std::size_t processes_started() const;
  std::size_t callers_waiting() const;
  std::vector<int> busy_pids() const;
  std::vector<int> idle_pids() const;

 private:
  struct Worker {
    int pid = -1;
    int fd = -1;
    const std::uint8_t* shared = nullptr;  // read-only, wire::kSharedBytes
  };
  struct Reply;
  using Clock = std::chrono::steady_clock;

  std::expected<Reply, Failure> run(std::span<const std::uint8_t> body, Output output, const Limits& limits,
                                    Work* work);
  std::expected<Worker, Failure> acquire(Clock::time_point deadline);
  bool idle_alive(const Worker& worker) const;
  // Kills and reaps the process; its status, where one was left.
  static std::optional<int> end(const Worker& worker);
  void release(Worker worker);
  // Frees the place of a process that was ended.
  void discard_slot(int pid);
  std::expected<Worker, Failure> spawn();
  void note(Failure failure, std::string_view detail);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Worker> idle_;
  std::vector<int> busy_;
  std::size_t live_ = 0;
  std::size_t started_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t serial_ = 0;
  bool logged_[6] = {};
};

// Who a shared pool decodes for. Station images have processes of their
// own: a tile server whose bodies make every decoder spin must not hold up
// the station monitor's image of each second.
enum class Lane : std::uint8_t { Tiles, Stations };

// The program's pools, one a lane, made on first use and never destroyed: a
// detached fetch thread may still be decoding while the program exits. At
// exit the idle processes are ended and reaped; one still decoding ends by
// itself when the program's end closes its socket.
Pool& shared(Lane lane = Lane::Tiles);

// The decoder executable beside the running program: the only place the
// program looks, so that a copy of it elsewhere runs no stranger's file.
// Test binaries and benchmarks, which do not sit beside it, name the build's
// with use_program.
std::string default_program();

// The executable pools made from now on start when their options name none
// (the shared pools included, when called before their first use). Never
// called by the program.
void use_program(std::string program);

}  // namespace tesk_util::decoder
