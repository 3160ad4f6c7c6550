#pragma once
// A sound output that records what the audio engine asks of it, as
// "pack/file" names, with "loop:" and "loop stop" for the countdown loop and
// "preview:" with the volume for the settings preview.

#include "tesk_audio/player.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

class RecordingOutput final : public tesk_audio::player::SoundOutput {
 public:
  explicit RecordingOutput(std::vector<std::string>* out) : out_(out) {}
  void apply_volumes(bool, float, float) override {}
  void play_oneshot(const std::filesystem::path& path, tesk_audio::player::Lane, std::string_view) override {
    out_->push_back(name(path));
  }
  void cut_alarms(std::string_view) override {}
  void set_countdown_loop(const std::optional<std::filesystem::path>& path) override {
    out_->push_back(path ? "loop:" + name(*path) : "loop stop");
  }
  void play_preview(const std::filesystem::path& path, float volume) override {
    out_->push_back(fmt::format("preview:{}@{:.2f}", name(path), volume));
  }
  void warm(const std::filesystem::path&) override {}

 private:
  static std::string name(const std::filesystem::path& p) {
    return (p.parent_path().filename() / p.filename()).string();
  }
  std::vector<std::string>* out_;
};

}  // namespace quorvel::testing
