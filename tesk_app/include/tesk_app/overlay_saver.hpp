#pragma once
// The one writer of the user overlay "settings.json" while the window runs.
// Saves are carried out one after another, in the order they were asked for,
// on a thread of their own: a window save reads the file first, which takes
// time in proportion to it, and every save waits for the disk; neither may
// hold up a frame. Saves that wait their turn fold into one, since the newest
// configuration carries every change before it (the latest geometry wins),
// and a whole save covers a window save.
//
// Owned by the application object and called on the user-interface thread;
// the saver's thread runs only the save functions and the outcome report.
// `finish` (also the destructor) carries out what was asked for, then joins.

#include "tesk_config/config.hpp"
#include "tesk_util/error.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

struct OverlaySave {
  tesk_config::AppConfig config;
  // Only the window section changes on disk; the rest of the file stays as
  // another instance may have saved it.
  bool window = false;
  // The whole configuration is written (the sidebar and legend switches).
  bool whole = false;
};

// The two kinds of save, so tests can stand in for the disk.
struct OverlayWriters {
  using Result = tesk_util::Result<std::filesystem::path>;
  using Save = std::function<Result(const tesk_config::AppConfig&)>;
  Save window = [](const tesk_config::AppConfig& c) { return c.save_window_section(); };
  Save whole = [](const tesk_config::AppConfig& c) { return c.save_user_overlay(); };
};

class OverlaySaver {
 public:
  using Result = OverlayWriters::Result;
  using Save = OverlayWriters::Save;
  using Savers = OverlayWriters;
  // Hears the outcome of every queued save, on the saver's thread.
  using Report = std::function<void(const OverlaySave&, const Result&)>;

  explicit OverlaySaver(Savers savers = {}, Report report = log_outcome);
  ~OverlaySaver();
  OverlaySaver(const OverlaySaver&) = delete;
  OverlaySaver& operator=(const OverlaySaver&) = delete;

  // Returns at once; the save follows every one asked for before it.
  void queue_window(tesk_config::AppConfig config);
  void queue_whole(tesk_config::AppConfig config);
  // Saves `config` whole after the save under way, if any, and gives the
  // outcome; saves still waiting are dropped, as this one holds their
  // changes. Blocks: for the settings window, which shows the outcome.
  Result save_now(tesk_config::AppConfig config);
  // Carries out every save asked for, then stops the thread. Idempotent.
  void finish();
  // Saves asked for and not yet begun.
  std::size_t waiting() const;

  // The log lines of a queued save: the window's at debug level on success,
  // a warning naming what was being saved on failure.
  static void log_outcome(const OverlaySave& save, const Result& result);

 private:
  struct Job {
    OverlaySave save;
    std::shared_ptr<std::promise<Result>> done;  // set for save_now
  };
  void queue(OverlaySave save);
  void run();
  Result carry_out(const OverlaySave& save) const;

  Savers savers_;
  Report report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
