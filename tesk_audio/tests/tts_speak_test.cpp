#include "tesk_audio/tts_speak.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace tesk_audio::tts_speak {
namespace {

using namespace std::chrono_literals;

// Runs worker_loop on its own thread with a speaker that blocks on the first
// text until released, so tests can queue texts while it is "speaking".
class BusyWorker {
 public:
  BusyWorker() {
    auto [tx, rx] = channel();
    tx_.emplace(std::move(tx));
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      worker_loop(std::move(rx), [this](const std::string& text) {
        {
          std::lock_guard lock(mutex_);
          spoken_.push_back(text);
        }
        if (first_) {
          first_ = false;
          started_.count_down();
          release_.wait();
        }
      });
    });
  }
  ~BusyWorker() {
    release();
    tx_.reset();  // the last sender gone: the loop ends
    thread_.join();
  }

  Sender& tx() { return *tx_; }
  void wait_started() { started_.wait(); }
  void release() {
    if (!released_) {
      released_ = true;
      release_.count_down();
    }
  }
  void close_and_join() {
    release();
    tx_.reset();
    thread_.join();
    thread_ = std::thread([] {});
  }
  std::vector<std::string> spoken() {
    std::lock_guard lock(mutex_);
    return spoken_;
  }

 private:
  std::optional<Sender> tx_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> spoken_;
  bool first_ = true;
  bool released_ = false;
  std::latch started_{1};
  std::latch release_{1};
};

TEST(SpeechWorker, OnlyTheNewestWaitingTextIsSpoken) {
  BusyWorker w;
  w.tx().send("first");
  w.wait_started();
  for (const char* t : {"A", "B", " \n", "C", "\t"}) w.tx().send(t);  // blanks never replace
  w.close_and_join();
  EXPECT_EQ(w.spoken(), (std::vector<std::string>{"first", "C"}));
}

TEST(SpeechWorker, SendingNeverWaitsForSpeech) {
  BusyWorker w;
  w.tx().send("first");
  w.wait_started();  // the speaker is now blocked
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(w.tx().send("text " + std::to_string(i)));
  // The speaker stays blocked until the worker is closed: a send that waited
  // for it would hang, which the generous bound tells from a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  w.close_and_join();
  EXPECT_EQ(w.spoken(), (std::vector<std::string>{"first", "text 9999"}));
}

TEST(SpeechWorker, ClosedReceiverRefusesTexts) {
  auto [tx, rx] = channel();
  { Receiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send("lost"));
}

int threads_named(const char* name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string s;
    std::getline(comm, s);
    if (s == name) ++n;
  }
  return n;
}

// The process-wide worker: one test, because it starts once per process.
TEST(SpeechWorker, ProcessWorkerStartsOnceAndLogsEachText) {
  test::LogCapture logs;
  speak_async(" \n\t　");  // blank (an ideographic space too): no thread yet
  EXPECT_EQ(threads_named("tesk-tts"), 0);

  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([] { speak_async("  地震预警 \n"); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(threads_named("tesk-tts"), 1);

  // Bursts collapse, so wait for each text to be spoken before the next: a
  // worker that starts late would otherwise take the last text with the
  // burst and speak only that one.
  const auto wait_for_line = [&logs](std::string_view prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (logs.starting_with(prefix).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  };
  wait_for_line("tts: non-windows no-op text=  地震预警");
  speak_async("最后一条");
  wait_for_line("tts: non-windows no-op text=最后一条");
  const auto lines = logs.starting_with("tts: non-windows no-op");
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 9u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.target, "tesk_audio::tts_speak");
    EXPECT_EQ(l.level, spdlog::level::debug);
  }
  // The text goes through untrimmed.
  EXPECT_EQ(lines.front().message, "tts: non-windows no-op text=  地震预警 \n");
  EXPECT_EQ(lines.back().message, "tts: non-windows no-op text=最后一条");
  EXPECT_EQ(threads_named("tesk-tts"), 1);
}

}  // namespace
}  // namespace tesk_audio::tts_speak
