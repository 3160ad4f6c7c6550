#include "tesk_audio/player.hpp"

#include "log.hpp"
#include "tesk_util/num.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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
// About 21 ms per buffer: short enough that a cue starts within a frame.
constexpr int kChunkSamples = 1024;
constexpr int kMixerChannels = 3;

int mixer_volume(float v) {
  return tesk_util::num::saturating_round<int>(tesk_util::num::clamp_nan(v, 0.0, 1.0, 0.0) * MIX_MAX_VOLUME);
}

}  // namespace

Result<std::unique_ptr<Player>> Player::try_open(bool mute, float master_volume, float countdown_volume) {
  constexpr const char* kOpenFailed = "打开默认音频输出失败（无声卡/权限？）";
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::unexpected(Error(SDL_GetError()).context(kOpenFailed));
  }
  // Decoders load on demand; a missing one only fails the files that need it.
  Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_MP3);
  // No format change allowed: SDL converts, so the cache's format is known.
  if (Mix_OpenAudioDevice(kRate, AUDIO_S16SYS, kChannels, kChunkSamples, nullptr, 0) != 0) {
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
  if (allocated <= kPreviewChannel) return std::unexpected(Error(Mix_GetError()).context("loop sink"));

  p->apply_volumes(mute, master_volume, countdown_volume);
  log::target(log::kPlayer)->info("audio output ready rate={} channels={}", p->rate_, p->channels_);
  return p;
}

Player::~Player() {
  if (!open_) return;
  Mix_HaltChannel(-1);
  for (auto& [path, c] : cache_) Mix_FreeChunk(c.chunk);
  cache_.clear();
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Player::apply_volumes(bool mute, float master_volume, float countdown_volume) {
  Mix_Volume(kEventChannel, mute ? 0 : mixer_volume(master_volume));
  Mix_Volume(kLoopChannel, mute ? 0 : mixer_volume(countdown_volume));
}

Result<Mix_Chunk*> Player::chunk_for(const std::filesystem::path& path) {
  const std::string key = path.string();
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
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  auto hit = cache_.find(key);
  if (hit != cache_.end() && hit->second.size == static_cast<std::uintmax_t>(st.st_size) &&
      hit->second.mtime_ns == mtime_ns && hit->second.inode == st.st_ino) {
    ::close(fd);
    return hit->second.chunk;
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
  Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);
  if (!chunk) return std::unexpected(Error(Mix_GetError()).context("decode audio"));

  if (hit != cache_.end()) {
    // Freeing halts any channel still playing the old sound.
    Mix_FreeChunk(hit->second.chunk);
    hit->second = Cached{chunk, static_cast<std::uintmax_t>(st.st_size), mtime_ns, st.st_ino};
  } else {
    cache_.emplace(key, Cached{chunk, static_cast<std::uintmax_t>(st.st_size), mtime_ns, st.st_ino});
  }
  return chunk;
}

void Player::play_oneshot(const std::filesystem::path& path) {
  // Cut first, so the old sound ends whatever happens next.
  Mix_HaltChannel(kEventChannel);
  auto chunk = chunk_for(path);
  if (!chunk) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", chunk.error().display(), path.string());
    return;
  }
  if (Mix_PlayChannel(kEventChannel, *chunk, 0) < 0) {
    log::target(log::kPlayer)->warn("play oneshot: {} path={}", Mix_GetError(), path.string());
  }
}

void Player::set_countdown_loop(const std::optional<std::filesystem::path>& path) {
  Mix_HaltChannel(kLoopChannel);
  if (!path) return;
  auto chunk = chunk_for(*path);
  if (!chunk) {
    log::target(log::kPlayer)->warn("countdown loop: {} path={}", chunk.error().display(), path->string());
    return;
  }
  if (Mix_PlayChannel(kLoopChannel, *chunk, -1) < 0) {
    log::target(log::kPlayer)->warn("countdown loop: {} path={}", Mix_GetError(), path->string());
  }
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
  // A failure here is reported when the sound is actually played.
  if (auto chunk = chunk_for(path); !chunk) {
    log::target(log::kPlayer)->debug("audio cache: {} path={}", chunk.error().display(), path.string());
  }
}

bool Player::playing(int channel) const { return Mix_Playing(channel) != 0; }

int Player::channel_volume(int channel) const { return Mix_Volume(channel, -1); }

std::size_t Player::cached_bytes() const {
  std::size_t total = 0;
  for (const auto& [path, c] : cache_) total += c.chunk->alen;
  return total;
}

}  // namespace tesk_audio::player
