#include "tesk_audio/tts_speak.hpp"

#include "log.hpp"
#include "tesk_util/text.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace tesk_audio::tts_speak {

// ---------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------

bool SpeechQueue::send(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return false;
    texts_.push_back(std::move(text));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> SpeechQueue::recv() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !texts_.empty() || senders_ == 0; });
  if (texts_.empty()) return std::nullopt;
  std::string t = std::move(texts_.front());
  texts_.pop_front();
  return t;
}

std::optional<std::string> SpeechQueue::try_recv() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string t = std::move(texts_.front());
  texts_.pop_front();
  return t;
}

void SpeechQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void SpeechQueue::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  ready_.notify_all();
}

void SpeechQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  texts_.clear();
}

Sender::Sender(std::shared_ptr<SpeechQueue> q) : q_(std::move(q)) { q_->add_sender(); }
Sender::Sender(const Sender& other) : q_(other.q_) {
  if (q_) q_->add_sender();
}
Sender& Sender::operator=(const Sender& other) {
  if (this != &other) {
    Sender copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    if (q_) q_->drop_sender();
    q_ = std::move(other.q_);
  }
  return *this;
}
Sender::~Sender() {
  if (q_) q_->drop_sender();
}

Receiver::~Receiver() {
  if (q_) q_->close_receiver();
}

std::pair<Sender, Receiver> channel() {
  auto q = std::make_shared<SpeechQueue>();
  return {Sender(q), Receiver(q)};
}

// ---------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------

void worker_loop(Receiver rx, const std::function<void(const std::string&)>& speak) {
  while (auto first = rx.recv()) {
    std::string in_hand = std::move(*first);
    // Everything that queued up meanwhile collapses to the newest text.
    while (auto next = rx.try_recv()) {
      if (!tesk_util::text::is_blank(*next)) in_hand = std::move(*next);
    }
    if (!tesk_util::text::is_blank(in_hand)) speak(in_hand);
  }
}

namespace {

// The process-wide sending end behind its lock; empty until the first text,
// then kept for the whole run (the worker lives as long as it does).
struct TtsTx {
  std::mutex mutex;
  std::optional<Sender> tx;
};

// Never destroyed. Were the sending end dropped by the static destructors at
// exit, the worker would wake to speak whatever was still queued while the
// loggers it writes to are being torn down; texts waiting at exit are simply
// discarded with the process instead.
TtsTx& TTS_TX() {
  static TtsTx* cell = new TtsTx();
  return *cell;
}

}  // namespace

std::optional<Sender> ensure_worker() {
  TtsTx& cell = TTS_TX();
  // Held throughout, so two callers never start two workers.
  std::lock_guard lock(cell.mutex);
  if (cell.tx) return *cell.tx;
  auto [tx, rx] = channel();
  try {
    std::thread worker([rx = std::move(rx)]() mutable {
      worker_loop(std::move(rx), [](const std::string& text) { speak_blocking(text); });
    });
    pthread_setname_np(worker.native_handle(), "tesk-tts");
    worker.detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // the queue is dropped; the next text tries again
  }
  cell.tx = tx;
  return tx;
}

void speak_async(std::string text) {
  if (tesk_util::text::is_blank(text)) return;
  auto tx = ensure_worker();
  if (!tx) {
    log::target(log::kTts)->debug("tts: worker unavailable");
    return;
  }
  if (!tx->send(std::move(text))) log::target(log::kTts)->warn("tts: worker channel closed");
}

void speak_blocking(std::string_view text) {
  log::target(log::kTts)->debug("tts: non-windows no-op text={}", text);
}

}  // namespace tesk_audio::tts_speak
