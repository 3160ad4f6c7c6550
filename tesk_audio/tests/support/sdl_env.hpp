#pragma once
// Chooses SDL's audio driver for one test. SDL reads the variables when the
// audio subsystem starts, so they must be set before a Player opens.

#include <cstdlib>
#include <string>

namespace tesk_audio::test {

class AudioDriver {
 public:
  explicit AudioDriver(const char* driver) {
    if (const char* old = std::getenv("SDL_AUDIODRIVER")) previous_ = old;
    ::setenv("SDL_AUDIODRIVER", driver, 1);
  }
  ~AudioDriver() {
    if (previous_.empty()) {
      ::unsetenv("SDL_AUDIODRIVER");
    } else {
      ::setenv("SDL_AUDIODRIVER", previous_.c_str(), 1);
    }
  }
  AudioDriver(const AudioDriver&) = delete;
  AudioDriver& operator=(const AudioDriver&) = delete;

 private:
  std::string previous_;
};

}  // namespace tesk_audio::test
