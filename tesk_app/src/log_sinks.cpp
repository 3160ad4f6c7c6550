/*
 * Carries log lines from the logging threads to the file and the console. The file sink filters
 * and formats a line, then pushes it onto a bounded queue; one worker thread takes the lines in
 * batches and writes them, while the console sink writes directly. One mutex guards the queue's
 * lines, counters and flags, and the worker releases it during file output. Stopping refuses new
 * lines but lets the worker finish those already queued.
 */
#include "tesk_app/log_sinks.hpp"

#include "tesk_app/log_format.hpp"

#include <pthread.h>

namespace quorvel::logging {

namespace {

std::string_view module_of(const spdlog::details::log_msg& msg) {
  if (msg.logger_name.size() == 0) return kRootModule;
  return {msg.logger_name.data(), msg.logger_name.size()};
}

std::string drop_report(std::uint64_t count) {
  const std::string message =
      with_fields("log queue full, lines dropped", {number("count", count)});
  // The record only refers to the message text, so message must outlive it.
  const spdlog::details::log_msg msg(spdlog::log_clock::now(), spdlog::source_loc{}, "quorvel::logging",
                                     spdlog::level::warn, message);
  std::string line;
  append_line(line, msg, false);
  return line;
}

}  // namespace

// [queue]

FileQueue::FileQueue(SafeFileWriter writer, std::size_t capacity) : writer_(std::move(writer)), capacity_(capacity) {}

std::shared_ptr<FileQueue> FileQueue::start(SafeFileWriter writer, std::size_t capacity) {
  std::shared_ptr<FileQueue> q(new FileQueue(std::move(writer), capacity));
  // The worker holds its own reference, so the queue outlives a stop that timed out. It also keeps
  // the queue alive until stop ends the loop.
  q->worker_ = std::thread(&FileQueue::run, q);
  return q;
}

FileQueue::~FileQueue() {
  // Only the worker's own last reference can end here while it runs.
  if (worker_.joinable()) {
    // A thread cannot join itself.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

bool FileQueue::push(std::string line) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the line rather than making the logging thread wait for the disk.
    if (stopping_ || lines_.size() >= capacity_) {
      ++dropped_;
      ++unreported_drops_;
      return false;
    }
    was_empty = lines_.empty();
    lines_.push_back(std::move(line));
    ++pushed_;
  }
  // The worker sleeps only on an empty queue: one wake per batch is enough.
  if (was_empty) wake_.notify_one();
  return true;
}

void FileQueue::run(std::shared_ptr<FileQueue> self) {
  ::pthread_setname_np(::pthread_self(), "quorvel-log");
  FileQueue& q = *self;
  std::vector<std::string> batch;
  std::unique_lock lock(q.mutex_);
  while (true) {
    q.wake_.wait(lock, [&] { return !q.lines_.empty() || q.stopping_; });
    // Leaves only once the queue is empty, so lines accepted before the stop still get written.
    if (q.lines_.empty() && q.stopping_) break;
    // Swapping empties the queue in one step and hands it the cleared batch's capacity.
    batch.swap(q.lines_);
    const std::uint64_t drops = q.unreported_drops_;
    q.unreported_drops_ = 0;
    lock.unlock();

    // Failures are counted by the writer and reported once it works again.
    for (const auto& line : batch) (void)q.writer_.write(line);
    if (drops > 0) (void)q.writer_.write(drop_report(drops));
    const auto done = batch.size();
    batch.clear();

    lock.lock();
    // Flushes only when no more lines wait, so a steady stream is not slowed by a flush per batch.
    if (q.lines_.empty()) {
      lock.unlock();
      (void)q.writer_.flush();
      lock.lock();
    }
    // Counted after the write and flush, and also when they failed: a drain waits for lines to be
    // handled, not for proof that they reached the disk.
    q.written_ += done;
    q.progress_.notify_all();
  }
  // Lines refused during the last batch have not been reported yet.
  if (q.unreported_drops_ > 0) {
    const auto drops = q.unreported_drops_;
    q.unreported_drops_ = 0;
    lock.unlock();
    (void)q.writer_.write(drop_report(drops));
    lock.lock();
  }
  lock.unlock();
  (void)q.writer_.flush();
  lock.lock();
  q.ended_ = true;
  q.progress_.notify_all();
}

bool FileQueue::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Fixes the goal at entry: with 10 pushed and 7 written it waits for 10, and later lines do not
  // prolong it.
  const auto target = pushed_;
  return progress_.wait_for(lock, timeout, [&] { return written_ >= target || ended_; }) && written_ >= target;
}

void FileQueue::stop(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    // A repeated stop has nothing left to do once the worker was joined or detached.
    if (stopping_ && !worker_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_one();
  bool ended = false;
  {
    std::unique_lock lock(mutex_);
    ended = progress_.wait_for(lock, timeout, [&] { return ended_; });
  }
  if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id()) return;
  if (ended) {
    worker_.join();
  } else {
    // Past the timeout the caller goes on, and the worker finishes on its own reference.
    worker_.detach();
  }
}

std::uint64_t FileQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// [sinks]

void QueuedFileSink::log(const spdlog::details::log_msg& msg) {
  if (!filter_->allows(module_of(msg), msg.level)) return;
  std::string line;
  line.reserve(msg.payload.size() + 64);
  append_line(line, msg, false);
  queue_->push(std::move(line));
}

void ConsoleSink::log(const spdlog::details::log_msg& msg) {
  // Checked again by the writer; here it saves formatting a discarded line.
  if (!CONSOLE_ENABLED.load()) return;
  if (!filter_->allows(module_of(msg), msg.level)) return;
  thread_local std::string line;
  line.clear();
  append_line(line, msg, true);
  (void)out_.write(line);
}

}  // namespace quorvel::logging
