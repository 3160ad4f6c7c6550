#include "tesk_audio/player.hpp"

#include "log.hpp"
#include "sound_library_log.hpp"
#include "tesk_audio/limiter.hpp"
#include "tesk_util/num.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tesk_audio::player {

using tesk_util::Error;
using tesk_util::Result;

namespace {

// 48 kHz mono: every pack is mono, and decoded sounds are cached in the device
// format, so a second channel would only double the cache. SDL converts to
// whatever the hardware wants.
constexpr int kRate = 48000;
constexpr int kChannels = 1;
// Floating point because the mixer clamps an integer sum at full scale,
// where nothing after it can undo the clipping; a float sum is left as it
// is for the limiter to bring down.
constexpr Uint16 kFormat = AUDIO_F32SYS;
// About 21 ms per buffer: short enough that a cue starts within a frame.
constexpr int kChunkSamples = 1024;
constexpr int kMixerChannels = Player::kAlarmChannel + Player::kAlarmChannels;

struct Decoded {
  Mix_Chunk* chunk = nullptr;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uintmax_t inode = 0;
};

// The file's identity (size, modification time, inode) and, unless the cache
// already holds this very file (`is_cached`), its decoded sound.
template <class IsCached>
Result<Decoded> open_and_decode(const std::string& key, const IsCached& is_cached) {
  // Non-blocking so that a FIFO put in a sound's place cannot hang the
  // interface thread; it is refused below as not a regular file.
  const int fd = ::open(key.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(Error(std::strerror(errno)).context(fmt::format("open {}", key)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error(std::strerror(err)).context(fmt::format("open {}", key)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char* why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return std::unexpected(Error(why).context(fmt::format("open {}", key)));
  }
  Decoded d;
  d.size = static_cast<std::uintmax_t>(st.st_size);
  d.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  d.inode = st.st_ino;
  if (is_cached(d)) {
    ::close(fd);
    return d;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error(std::strerror(err)).context(fmt::format("open {}", key)));
  }
  SDL_RWops* rw = SDL_RWFromFP(f, SDL_TRUE);  // owns f from here
  if (!rw) {
    std::fclose(f);
    return std::unexpected(Error(SDL_GetError()).context("decode audio"));
  }
  // The decoder is chosen from the content, never from the file name.
  d.chunk = Mix_LoadWAV_RW(rw, 1);
  if (!d.chunk) return std::unexpected(Error(Mix_GetError()).context("decode audio"));
  return d;
}

int mixer_volume(float v) {
  return tesk_util::num::saturating_round<int>(tesk_util::num::clamp_nan(v, 0.0, 1.0, 0.0) * MIX_MAX_VOLUME);
}

void limit_mix(void* limiter, Uint8* stream, int len) {
  const auto samples = static_cast<std::size_t>(std::max(len, 0)) / sizeof(float);
  static_cast<limiter::Limiter*>(limiter)->process(std::span<float>(reinterpret_cast<float*>(stream), samples));
}

int rank(Lane lane) { return lane == Lane::Alarm ? 1 : 0; }

}  // namespace

std::optional<std::size_t> choose_alarm_channel(std::span<const AlarmSlot> slots, Lane lane) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].sounding) return i;
    if (rank(slots[i].lane) > rank(lane)) continue;
    if (!chosen || rank(slots[i].lane) < rank(slots[*chosen].lane) ||
        (rank(slots[i].lane) == rank(slots[*chosen].lane) && slots[i].order < slots[*chosen].order)) {
      chosen = i;
    }
  }
  return chosen;
}

Player::Player() = default;

Result<std::unique_ptr<Player>> Player::try_open(bool mute, float master_volume, float countdown_volume) {
  constexpr const char* kOpenFailed = "打开默认音频输出失败（无声卡/权限？）";
  route_sound_library_messages();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::unexpected(Error(SDL_GetError()).context(kOpenFailed));
  }
  // Decoders load on demand; a missing one only fails the files that need it.
  Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_MP3);
  // No format change allowed: SDL converts, so the cache's format is known.
  if (Mix_OpenAudioDevice(kRate, kFormat, kChannels, kChunkSamples, nullptr, 0) != 0) {
    Error e(Mix_GetError());
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(std::move(e).context(kOpenFailed));
  }
  std::unique_ptr<Player> p(new Player());
  p->open_ = true;
  int frequency = 0;
  Uint16 format = 0;
  Mix_QuerySpec(&frequency, &format, &p->channels_);
  p->rate_ = frequency;

  const int allocated = Mix_AllocateChannels(kMixerChannels);
  if (allocated <= kEventChannel) return std::unexpected(Error(Mix_GetError()).context("event sink"));
  if (allocated < kMixerChannels) return std::unexpected(Error(Mix_GetError()).context("loop sink"));
  p->limiter_ = std::make_unique<limiter::Limiter>(p->rate_, p->channels_);
  Mix_SetPostMix(limit_mix, p->limiter_.get());

  p->apply_volumes(mute, master_volume, countdown_volume);
  log::target(log::kPlayer)->info("audio output ready rate={} channels={}", p->rate_, p->channels_);
  return p;
}

Player::~Player() {
  if (warmer_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      warm_queue_.clear();
    }
    warm_changed_.notify_all();
    warmer_.join();
  }
  if (!open_) return;
  Mix_HaltChannel(-1);
  Mix_SetPostMix(nullptr, nullptr);
  for (auto& [path, c] : cache_) Mix_FreeChunk(c.chunk);
  cache_.clear();
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Player::apply_volumes(bool mute, float master_volume, float countdown_volume) {
  const int master = mute ? 0 : mixer_volume(master_volume);
  Mix_Volume(kEventChannel, master);
  Mix_Volume(kCountChannel, master);
  for (int i = 0; i < kAlarmChannels; ++i) Mix_Volume(kAlarmChannel + i, master);
  Mix_Volume(kLoopChannel, mute ? 0 : mixer_volume(countdown_volume));
}

Result<Mix_Chunk*> Player::chunk_for(const std::filesystem::path& path) {
  const std::string key = path.string();
  const auto same_file = [](const Cached& c, const Decoded& d) {
    return c.size == d.size && c.mtime_ns == d.mtime_ns && c.inode == d.inode;
  };
  Mix_Chunk* cached = nullptr;
  auto d = open_and_decode(key, [&](const Decoded& id) {
    const std::lock_guard lock(mutex_);
    auto hit = cache_.find(key);
    if (hit != cache_.end() && same_file(hit->second, id)) cached = hit->second.chunk;
    return cached != nullptr;
  });
  if (!d) return std::unexpected(std::move(d.error()));
  if (cached != nullptr) return cached;

  const std::lock_guard lock(mutex_);
  auto hit = cache_.find(key);
  if (hit != cache_.end()) {
    // Freeing halts any channel still playing the old sound.
    Mix_FreeChunk(hit->second.chunk);
    hit->second = Cached{d->chunk, d->size, d->mtime_ns, d->inode};
  } else {
    cache_.emplace(key, Cached{d->chunk, d->size, d->mtime_ns, d->inode});
  }
  return d->chunk;
}

void Player::play_oneshot(const std::filesystem::path& path, Lane lane, std::string_view event) {
  // Cut first, so the old sound ends whatever happens next.
  int channel = kEventChannel;
  if (lane == Lane::Count) channel = kCountChannel;
  if (is_alarm(lane)) {
    std::array<AlarmSlot, kAlarmChannels> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i] = {playing(kAlarmChannel + static_cast<int>(i)), alarms_[i].lane, alarms_[i].order};
    }
    const auto chosen = choose_alarm_channel(slots, lane);
    if (!chosen) {
      log::target(log::kPlayer)->debug("alarm not played, the alarms sounding matter more path={}", path.string());
      return;
    }
    channel = kAlarmChannel + static_cast<int>(*chosen);
    alarms_[*chosen] = Alarm{lane, ++alarms_started_, std::string(event), path};
    Mix_HaltChannel(kEventChannel);
  }
  Mix_HaltChannel(channel);
  auto chunk = chunk_for(path);
  if (!chunk) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", chunk.error().display(), path.string());
    return;
  }
  if (Mix_PlayChannel(channel, *chunk, 0) < 0) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", Mix_GetError(), path.string());
  }
}

void Player::cut_alarms(std::string_view event) {
  if (event.empty()) return;
  for (std::size_t i = 0; i < alarms_.size(); ++i) {
    if (alarms_[i].event == event) Mix_HaltChannel(kAlarmChannel + static_cast<int>(i));
  }
}

void Player::set_countdown_loop(const std::optional<std::filesystem::path>& path) {
  Mix_HaltChannel(kLoopChannel);
  if (!path) {
    loop_failure_reported_.reset();
    return;
  }
  auto chunk = chunk_for(*path);
  std::string error;
  if (!chunk) {
    error = chunk.error().display();
  } else if (Mix_PlayChannel(kLoopChannel, *chunk, -1) < 0) {
    error = Mix_GetError();
  } else {
    loop_failure_reported_.reset();
    return;
  }
  if (loop_failure_reported_ == path->string()) return;
  loop_failure_reported_ = path->string();
  log::target(log::kPlayer)->warn("countdown loop: {} path={}", error, path->string());
}

void Player::play_preview(const std::filesystem::path& path, float volume) {
  Mix_HaltChannel(kPreviewChannel);
  auto chunk = chunk_for(path);
  if (!chunk) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", chunk.error().display(), path.string());
    return;
  }
  Mix_Volume(kPreviewChannel, mixer_volume(volume));
  if (Mix_PlayChannel(kPreviewChannel, *chunk, 0) < 0) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", Mix_GetError(), path.string());
  }
}

void Player::warm(const std::filesystem::path& path) {
  {
    const std::lock_guard lock(mutex_);
    warm_queue_.push_back(path);
    if (!warmer_.joinable()) warmer_ = std::thread([this] { warm_loop(); });
  }
  warm_changed_.notify_all();
}

void Player::wait_warmed() {
  std::unique_lock lock(mutex_);
  warm_changed_.wait(lock, [this] { return warm_queue_.empty() && !warm_busy_; });
}

void Player::warm_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    warm_changed_.wait(lock, [this] { return stopping_ || !warm_queue_.empty(); });
    if (stopping_) return;
    const std::string key = warm_queue_.front().string();
    warm_queue_.pop_front();
    warm_busy_ = true;
    lock.unlock();
    // A sound already cached is left alone, fresh or not: replacing a chunk
    // that may be playing is for the user-interface thread.
    auto d = open_and_decode(key, [&](const Decoded&) {
      const std::lock_guard guard(mutex_);
      return cache_.contains(key);
    });
    lock.lock();
    if (!d) {
      // Reported when the sound is actually played.
      log::target(log::kPlayer)->debug("audio cache: {} path={}", d.error().display(), key);
    } else if (d->chunk != nullptr) {
      if (cache_.contains(key)) {
        Mix_FreeChunk(d->chunk);  // never played, so freeing needs no channel
      } else {
        cache_.emplace(key, Cached{d->chunk, d->size, d->mtime_ns, d->inode});
      }
    }
    warm_busy_ = false;
    warm_changed_.notify_all();
  }
}

bool Player::playing(int channel) const { return Mix_Playing(channel) != 0; }

bool Player::alarm_playing() const {
  for (int i = 0; i < kAlarmChannels; ++i) {
    if (playing(kAlarmChannel + i)) return true;
  }
  return false;
}

std::filesystem::path Player::alarm_sound(int index) const {
  if (index < 0 || index >= kAlarmChannels) return {};
  return alarms_[static_cast<std::size_t>(index)].path;
}

int Player::channel_volume(int channel) const { return Mix_Volume(channel, -1); }

std::size_t Player::cached_sounds() const {
  const std::lock_guard lock(mutex_);
  return cache_.size();
}

std::size_t Player::cached_bytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [path, c] : cache_) total += c.chunk->alen;
  return total;
}

}  // namespace tesk_audio::player
