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
// to be free. Any thread. Requests and replies travel over a socket, the
// pixels through a region each process shares with the program: copied
// through the socket, a 256 KiB tile cost the kernel's buffers and a wake-up
// per piece.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tesk_util/image_decode.hpp"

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
};

// What a decode cost the decoder process, as its allocation cap counted it.
struct Work {
  std::uint64_t peak_bytes = 0;
  std::uint64_t allocations = 0;
};

struct Options {
  std::string program;  // the decoder executable; empty: found beside the running program
  std::size_t max_processes = 4;
  std::chrono::milliseconds time_limit{5000};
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

  // For tests: how many processes were started so far, and the ones decoding
  // now.
  std::size_t processes_started() const;
  std::vector<int> busy_pids() const;
  std::vector<int> idle_pids() const;

 private:
  struct Worker {
    int pid = -1;
    int fd = -1;
    const std::uint8_t* shared = nullptr;  // read-only, wire::kSharedBytes
  };
  struct Reply;

  std::expected<Reply, Failure> run(std::span<const std::uint8_t> body, Output output, const Limits& limits,
                                    Work* work);
  std::expected<Worker, Failure> acquire();
  void release(Worker worker);
  void discard(Worker worker);
  std::expected<Worker, Failure> spawn();
  void note(Failure failure, std::string_view detail);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Worker> idle_;
  std::vector<int> busy_;
  std::size_t live_ = 0;
  std::size_t started_ = 0;
  bool logged_[5] = {};
};

// The program's pool, made on first use and never destroyed: a detached
// fetch thread may still be decoding while the program exits. At exit the
// idle processes are ended and reaped; one still decoding ends by itself
// when the program's end closes its socket.
Pool& shared();

// Where the decoder executable is: beside the running program, else where
// the build put it.
std::string default_program();

}  // namespace tesk_util::decoder
