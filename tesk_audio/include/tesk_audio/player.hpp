#pragma once
// The sound player: the program's only contact with the audio device. It
// opens the default output once (SDL2_mixer over ALSA) and plays files on
// independent mixer channels, each with its own volume:
//   event channel   report, link and notice chimes, one at a time, at the
//                   master volume;
//   alarm channels  warning, caution and tsunami cues, at the master volume;
//                   two, so that an alarm coming at once after another mixes
//                   over it;
//   count channel   the countdown's spoken numbers, at the master volume;
//   loop channel    the repeating countdown sound, at the countdown volume;
//   preview channel the settings preview, at the volume it was started with,
//                   so restoring the live settings never touches it.
// A warning reaches the user together with the first number of its
// countdown and often with another feed's report: each lane cuts only its
// own sound, so neither a number nor a chime cuts a warning cue. A third
// alarm takes the channel of the one that matters least, and never that of
// one that matters more than itself. The channels are mixed in floating
// point and limited, so that sounds coming together never clip.
// Decoded sounds are cached by path so that a cue never decodes at the moment
// it must sound; every play still opens the file, and a file that changed on
// disk is decoded again.
//
// SoundOutput is what the engine needs of an output; tests use a recording
// fake. Player is the real one: at most one per process (the mixer is global),
// created and used on the user-interface thread; the library's own output
// thread mixes the channels.

#include "tesk_util/error.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

struct Mix_Chunk;

namespace tesk_audio::limiter {
class Limiter;
}

namespace tesk_audio::player {

// The one-shot channel a cue plays on, and for alarms how much it matters.
enum class Lane : std::uint8_t {
  Event,     // cuts the chime playing before it
  Advisory,  // an alarm that matters less: a forecast's caution, a tsunami
             // advisory's or forecast's cue, a tsunami notice ending
  Alarm,     // a warning's siren, a tsunami warning's cue
  Count,     // cuts only the number said before it
};
// Both alarm lanes cut the chime (a report's warning is heard as the
// warning) and mix over an alarm still sounding.
constexpr bool is_alarm(Lane lane) { return lane == Lane::Advisory || lane == Lane::Alarm; }

// One alarm channel as the choice of a channel sees it.
struct AlarmSlot {
  bool sounding = false;
  Lane lane = Lane::Advisory;  // of the sound it was last given
  std::uint64_t order = 0;     // when that sound started, in the player's own count
};

// The alarm channel (an index into `slots`) a new alarm of `lane` takes: a
// quiet one, else the one whose sound matters least, the one started first
// among equals; none when every channel sounds an alarm that matters more
// than the new one.
std::optional<std::size_t> choose_alarm_channel(std::span<const AlarmSlot> slots, Lane lane);

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Effective volumes: 0 on both channels when muted, else master on the
  // event channel and countdown on the loop channel. Acts on sounds already
  // playing.
  virtual void apply_volumes(bool mute, float master_volume, float countdown_volume) = 0;
  // Cuts what the lane cuts, then plays the file once on the lane. An alarm
  // is played for `event` (empty: for none), so that it can be cut for it.
  virtual void play_oneshot(const std::filesystem::path& path, Lane lane, std::string_view event) = 0;
  // Cuts the alarms still sounding for `event` (its warning is cancelled).
  virtual void cut_alarms(std::string_view event) = 0;
  // Stops the loop; with a path, starts it repeating from its beginning.
  virtual void set_countdown_loop(const std::optional<std::filesystem::path>& path) = 0;
  // Plays the file once on the preview channel at the given volume.
  virtual void play_preview(const std::filesystem::path& path, float volume) = 0;
  // Decodes the file into the cache ahead of its first play.
  virtual void warm(const std::filesystem::path& path) = 0;
};

class Player final : public SoundOutput {
 public:
  // Mixer channel numbers.
  static constexpr int kEventChannel = 0;
  static constexpr int kLoopChannel = 1;
  static constexpr int kPreviewChannel = 2;
  static constexpr int kCountChannel = 3;
  static constexpr int kAlarmChannel = 4;  // and the next one
  static constexpr int kAlarmChannels = 2;

  // Opens the default output. Volumes are clamped to 0..1.
  static tesk_util::Result<std::unique_ptr<Player>> try_open(bool mute, float master_volume,
                                                             float countdown_volume);
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void apply_volumes(bool mute, float master_volume, float countdown_volume) override;
  void play_oneshot(const std::filesystem::path& path, Lane lane, std::string_view event) override;
  void cut_alarms(std::string_view event) override;
  void set_countdown_loop(const std::optional<std::filesystem::path>& path) override;
  void play_preview(const std::filesystem::path& path, float volume) override;
  // Queues the file for decoding on the player's own thread, so that start-up
  // and a pack change never wait for dozens of decodes. A cue played before
  // its file is warm is decoded on the spot, as without a cache.
  void warm(const std::filesystem::path& path) override;
  // Waits until every queued file is decoded (tests, benchmarks).
  void wait_warmed();

  // Whether a channel is sounding now; whether any alarm channel is.
  bool playing(int channel) const;
  bool alarm_playing() const;
  // The file the alarm channel `index` (0 or 1) was last given.
  std::filesystem::path alarm_sound(int index) const;
  // The mixer volume (0..128) a channel carries now.
  int channel_volume(int channel) const;
  // Bytes of decoded audio held by the cache, and the number of sounds.
  std::size_t cached_bytes() const;
  std::size_t cached_sounds() const;
  // The output format the device was opened with.
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }

 private:
  struct Cached {
    Mix_Chunk* chunk = nullptr;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uintmax_t inode = 0;
  };

  // What an alarm channel was last given. User-interface thread.
  struct Alarm {
    Lane lane = Lane::Advisory;
    std::uint64_t order = 0;
    std::string event;
    std::filesystem::path path;
  };

  Player();
  // The decoded sound of a file: opens it, reuses the cache when the file is
  // unchanged, else decodes it. Errors: "open {path}" or "decode audio".
  // User-interface thread.
  tesk_util::Result<Mix_Chunk*> chunk_for(const std::filesystem::path& path);
  void warm_loop();

  // Shared with the warming thread; `mutex_` guards the cache and the queue.
  // Only the user-interface thread replaces or frees a cached chunk; the
  // warming thread only adds sounds that are not cached yet.
  mutable std::mutex mutex_;
  std::condition_variable warm_changed_;
  std::deque<std::filesystem::path> warm_queue_;
  bool warm_busy_ = false;
  bool stopping_ = false;
  std::thread warmer_;
  std::map<std::string, Cached, std::less<>> cache_;
  // The loop sound that failed and was reported since the loop last stopped
  // or played: the countdown restarts its loop every second, and one report
  // a countdown says it all. User-interface thread.
  std::optional<std::string> loop_failure_reported_;
  std::array<Alarm, kAlarmChannels> alarms_;
  // Counts alarms started: their order, which start times in milliseconds
  // cannot give when two start within one.
  std::uint64_t alarms_started_ = 0;
  // Run by the output thread after every mix, from the device's opening to
  // its closing.
  std::unique_ptr<limiter::Limiter> limiter_;
  int rate_ = 0;
  int channels_ = 0;
  bool open_ = false;
};

}  // namespace tesk_audio::player
