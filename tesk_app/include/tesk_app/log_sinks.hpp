#pragma once
// The two spdlog sinks installed by init_logging, and the bounded queue
// between the threads that log and the log file.
//
// FileQueue: at most `capacity` formatted lines wait for one worker thread
// ("quorvel-log") that writes them through a SafeFileWriter in order. A line
// that finds the queue full is dropped, never the lines already waiting (a
// full queue must not block a feed or the user-interface thread), and the
// drops are counted and reported in the file once there is room. Shared by
// the sink (any thread) and the worker; stop() is called by the owner of the
// log writer guard.
//
// QueuedFileSink and ConsoleSink: both apply the level filter and the line
// format; neither lets another formatter or pattern be set. Any thread.

#include "tesk_app/log_filter.hpp"
#include "tesk_app/log_writer.hpp"

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::logging {

inline constexpr std::size_t kLogQueueCapacity = 128'000;

class FileQueue {
 public:
  // Starts the worker.
  static std::shared_ptr<FileQueue> start(SafeFileWriter writer, std::size_t capacity = kLogQueueCapacity);
  ~FileQueue();
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  // False when the line was dropped: the queue was full or stopped.
  bool push(std::string line);

  // Waits until every line pushed before the call is written, at most
  // `timeout`. True when they all were.
  bool drain(std::chrono::milliseconds timeout);

  // Refuses new lines, lets the worker write out what waits and flush, and
  // waits at most `timeout` for it to end. A worker stuck on a hung disk is
  // left behind (it owns what it uses); the call returns in time anyway.
  void stop(std::chrono::milliseconds timeout);

  std::uint64_t dropped() const;

 private:
  FileQueue(SafeFileWriter writer, std::size_t capacity);
  static void run(std::shared_ptr<FileQueue> self);

  SafeFileWriter writer_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // worker: lines or a stop request
  std::condition_variable progress_; // drain/stop: lines written, worker ended
  std::vector<std::string> lines_;
  std::uint64_t pushed_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t unreported_drops_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread worker_;
};

class QueuedFileSink final : public spdlog::sinks::sink {
 public:
  QueuedFileSink(std::shared_ptr<const LevelFilter> filter, std::shared_ptr<FileQueue> queue)
      : filter_(std::move(filter)), queue_(std::move(queue)) {}
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<const LevelFilter> filter_;
  std::shared_ptr<FileQueue> queue_;
};

class ConsoleSink final : public spdlog::sinks::sink {
 public:
  ConsoleSink(std::shared_ptr<const LevelFilter> filter, SafeStderr out)
      : filter_(std::move(filter)), out_(std::move(out)) {}
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override { out_.flush(); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<const LevelFilter> filter_;
  SafeStderr out_;
};

}  // namespace quorvel::logging
