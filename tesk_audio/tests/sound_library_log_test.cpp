#include "tesk_audio/player.hpp"

#include "support/log_capture.hpp"
#include "support/sdl_env.hpp"
#include "support/sound_tree.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <alsa/asoundlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tesk_audio::player {
namespace {

// What the test's error stream receives while `act` runs.
template <class Act>
std::string error_stream_during(const test::SoundTree& tree, const Act& act) {
  const auto path = tree.dir() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(saved, 0);
  EXPECT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  act();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On a machine without a sound card the sound library explains its failure
// in many lines, most of them several times; once a player was opened they
// go to the log, each once, whatever device the machine has, so the test
// asks the library twice for a device that exists nowhere.
TEST(SoundLibraryMessages, GoToTheLogNotTheErrorStream) {
  test::LogCapture logs;
  test::SoundTree tree;
  {
    test::AudioDriver driver{"dummy"};
    ASSERT_TRUE(Player::try_open(true, 1.0f, 1.0f).has_value());
  }
  // A name of its own each run: a message once logged is not logged again.
  const std::string device = "quorvel_no_such_device_" + std::to_string(std::random_device{}());
  const std::string printed = error_stream_during(tree, [&] {
    for (int i = 0; i < 2; ++i) {
      snd_pcm_t* pcm = nullptr;
      EXPECT_LT(snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    }
    snd_config_update_free_global();
  });
  EXPECT_EQ(printed, "");
  const auto lines = logs.starting_with("sound library");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.back().target, "tesk_audio::player");
  EXPECT_EQ(lines.back().level, spdlog::level::debug);
  EXPECT_NE(lines.back().message.find("Unknown PCM " + device), std::string::npos) << lines.back().message;
  EXPECT_NE(lines.back().message.find("function=snd_pcm_open_noupdate"), std::string::npos) << lines.back().message;
}

}  // namespace
}  // namespace tesk_audio::player
