#pragma once
// The one writer of the user overlay "settings.json" while the window runs.
// Saves are carried out one after another, in the order they were asked for,
// on a thread of their own: a window save reads the file first, which takes
// time in proportion to it, and every save waits for the disk; neither may
// hold up a frame. Saves that wait their turn fold into one, since the newest
// configuration carries every change before it (the latest geometry wins),
// and a whole save covers a window save. A window save that finds the file
// being edited by hand (it does not read as a JSON object, or its window
// section is in a form no window takes) leaves it alone and is tried again
// until the file reads, or a whole save has written it.
//
// Owned by the application object and called on the user-interface thread;
// the saver's thread runs only the save functions and the outcome report.
// `finish` (also the destructor) carries out what was asked for, then joins.

#include "tesk_config/config.hpp"
#include "tesk_util/error.hpp"

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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
  using Result = tesk_util::Result<tesk_config::OverlaySaved>;
  using WindowResult = tesk_util::Result<tesk_config::WindowSectionSave>;
  using Save = std::function<Result(const tesk_config::AppConfig&)>;
  using SaveWindow = std::function<WindowResult(const tesk_config::AppConfig&)>;
  SaveWindow window = [](const tesk_config::AppConfig& c) { return c.save_window_section(); };
  Save whole = [](const tesk_config::AppConfig& c) { return c.save_user_overlay_outcome(); };
};

// What a queued save came to.
struct OverlayOutcome {
  OverlayWriters::Result result;
  // A window save found "settings.json" being edited and left it alone;
  // `result` holds why.
  bool left_alone = false;
};

class OverlaySaver {
 public:
  using Result = OverlayWriters::Result;
  using Save = OverlayWriters::Save;
  using Savers = OverlayWriters;
  // Hears the outcome of queued saves, on the saver's thread: every one,
  // except that a window save left alone is heard once, not again while
  // the file stays so.
  using Report = std::function<void(const OverlaySave&, const OverlayOutcome&)>;
  // How often a window save left alone is tried again while nothing else is
  // asked for: a read and a failed parse of the file, on this thread, and
  // the window's place is saved within that time of the file reading again.
  static constexpr std::chrono::milliseconds kLeftAloneRetry{2000};

  explicit OverlaySaver(Savers savers = {}, Report report = log_outcome,
                        std::chrono::milliseconds left_alone_retry = kLeftAloneRetry);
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
  // Carries out every save asked for (and tries a window save left alone
  // once more), then stops the thread. Idempotent.
  void finish();
  // Saves asked for and not yet begun.
  std::size_t waiting() const;

  // The log lines of a queued save: the window's at debug level on success,
  // a warning naming what was being saved on failure, and one when a window
  // save leaves the file alone.
  static void log_outcome(const OverlaySave& save, const OverlayOutcome& outcome);

 private:
  struct Job {
    OverlaySave save;
    std::shared_ptr<std::promise<Result>> done;  // set for save_now
  };
  void queue(OverlaySave save);
  void run();
  OverlayOutcome carry_out(const OverlaySave& save) const;

  Savers savers_;
  Report report_;
  std::chrono::milliseconds left_alone_retry_;
  // The latest window save left alone, until a save reaches the file.
  // Saver thread only.
  std::optional<tesk_config::AppConfig> left_alone_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
