#pragma once
// A log file in memory whose writes can be made to fail, to fill up in the
// middle of a write, or to wait until released (to hold the file worker in
// the middle of a write).

#include "tesk_app/log_writer.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

class FakeLogFile final : public logging::LogFile {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> writes;
    bool failing = false;
    // Bytes the disk still takes; a write beyond them keeps what fits and
    // fails as a full disk does. None: no limit.
    std::optional<std::size_t> room;
    bool held = false;
    int waiting = 0;  // writers blocked by `held`

    std::string all() {
      std::lock_guard lock(mutex);
      std::string out;
      for (const auto& w : writes) out += w;
      return out;
    }
    void set_failing(bool on) {
      std::lock_guard lock(mutex);
      failing = on;
    }
    void set_room(std::optional<std::size_t> bytes) {
      std::lock_guard lock(mutex);
      room = bytes;
    }
    void hold(bool on) {
      {
        std::lock_guard lock(mutex);
        held = on;
      }
      cv.notify_all();
    }
    // Waits until a writer is blocked by hold(true).
    void wait_for_blocked_writer() {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return waiting > 0; });
    }
  };

  explicit FakeLogFile(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Written write_all(std::string_view bytes) override {
    std::unique_lock lock(state_->mutex);
    ++state_->waiting;
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return !state_->held; });
    --state_->waiting;
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    if (state_->failing) return {full, 0};
    if (state_->room && bytes.size() > *state_->room) {
      const std::size_t kept = *state_->room;
      if (kept > 0) state_->writes.emplace_back(bytes.substr(0, kept));
      state_->room = 0;
      return {full, kept};
    }
    if (state_->room) *state_->room -= bytes.size();
    state_->writes.emplace_back(bytes);
    return {{}, bytes.size()};
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::test
