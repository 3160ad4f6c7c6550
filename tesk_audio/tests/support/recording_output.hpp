#pragma once
// A sound output that records what the engine asks of it, in order.

#include "tesk_audio/player.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_audio::test {

struct OutputCall {
  enum class Kind { Volumes, Oneshot, Loop, Preview, Cut } kind;
  std::string path;  // file name only ("issue.ogg"); empty for a loop stop
  bool mute = false;
  float master = 0;
  float countdown = 0;  // for Preview: the preview volume in `master`
  player::Lane lane = player::Lane::Event;  // for Oneshot
  std::string event = {};                   // for Oneshot and Cut

  friend bool operator==(const OutputCall&, const OutputCall&) = default;
};

class RecordingOutput final : public player::SoundOutput {
 public:
  // The engine owns the output; tests keep this view of the calls.
  explicit RecordingOutput(std::vector<OutputCall>* calls, std::vector<std::string>* warmed = nullptr)
      : calls_(calls), warmed_(warmed) {}

  void apply_volumes(bool mute, float master, float countdown) override {
    calls_->push_back({OutputCall::Kind::Volumes, "", mute, master, countdown});
  }
  void play_oneshot(const std::filesystem::path& path, player::Lane lane, std::string_view event) override {
    calls_->push_back({OutputCall::Kind::Oneshot, rel(path), false, 0, 0, lane, std::string(event)});
  }
  void cut_alarms(std::string_view event) override {
    calls_->push_back({OutputCall::Kind::Cut, "", false, 0, 0, player::Lane::Event, std::string(event)});
  }
  void set_countdown_loop(const std::optional<std::filesystem::path>& path) override {
    calls_->push_back({OutputCall::Kind::Loop, path ? rel(*path) : ""});
  }
  void play_preview(const std::filesystem::path& path, float volume) override {
    calls_->push_back({OutputCall::Kind::Preview, rel(path), false, volume, 0});
  }
  void warm(const std::filesystem::path& path) override {
    if (warmed_) warmed_->push_back(rel(path));
  }

  // "pack/file.ogg": the last two path components.
  static std::string rel(const std::filesystem::path& p) {
    return (p.parent_path().filename() / p.filename()).string();
  }

 private:
  std::vector<OutputCall>* calls_;
  std::vector<std::string>* warmed_;
};

}  // namespace tesk_audio::test
