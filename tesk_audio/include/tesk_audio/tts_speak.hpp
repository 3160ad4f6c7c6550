#pragma once
// The speech worker: takes spoken announcements off the user-interface
// thread. Texts go into an unbounded queue served by one detached thread,
// "tesk-tts", started on first use; when several texts wait, only the newest
// is spoken, so a burst of updates is spoken once with the latest content.
// This platform has no speech output: speaking writes one debug line.
//
// speak_async: any thread (the user-interface thread in practice), never
// waits on speech. speak_blocking: the worker thread only.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_audio::tts_speak {

// An unbounded multi-producer, single-consumer queue of texts; thread-safe.
// The receiver's end closes when its last Receiver handle is gone; the
// senders' end closes when the last Sender is gone.
class SpeechQueue {
 public:
  // False when the receiver is gone (the text is dropped).
  bool send(std::string text);
  // Waits for a text; none once every sender is gone and nothing is left.
  std::optional<std::string> recv();
  // A waiting text without blocking.
  std::optional<std::string> try_recv();

  void add_sender();
  void drop_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;
  int senders_ = 0;
  bool receiver_open_ = true;
};

// A sending end; copies count as separate senders.
class Sender {
 public:
  explicit Sender(std::shared_ptr<SpeechQueue> q);
  Sender(const Sender& other);
  Sender& operator=(const Sender& other);
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept;
  ~Sender();
  bool send(std::string text) const { return q_->send(std::move(text)); }

 private:
  std::shared_ptr<SpeechQueue> q_;
};

// The receiving end, owned by the worker thread.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<SpeechQueue> q) : q_(std::move(q)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver();
  std::optional<std::string> recv() const { return q_->recv(); }
  std::optional<std::string> try_recv() const { return q_->try_recv(); }

 private:
  std::shared_ptr<SpeechQueue> q_;
};

// A new queue's two ends.
std::pair<Sender, Receiver> channel();

// The worker loop: waits for a text, then takes every text already waiting,
// keeping the newest non-blank one, and speaks it; returns when every sender
// is gone.
void worker_loop(Receiver rx, const std::function<void(const std::string&)>& speak);

// Queues a text for speaking; blank texts are dropped before any thread exists.
void speak_async(std::string text);
// The process-wide sending end, starting the worker on first use; none when
// the thread cannot be started.
std::optional<Sender> ensure_worker();
// Speaks a text and returns when done (on this platform: one debug line).
void speak_blocking(std::string_view text);

}  // namespace tesk_audio::tts_speak
