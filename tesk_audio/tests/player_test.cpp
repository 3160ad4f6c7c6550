#include "tesk_audio/player.hpp"

#include "tesk_audio/audio_engine.hpp"

#include "support/log_capture.hpp"
#include "support/sdl_env.hpp"
#include "support/sound_tree.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace tesk_audio::player {
namespace {

const std::filesystem::path kData = TESK_TEST_DATA_DIR;

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Player::try_open(false, 1.0f, 1.0f);
    ASSERT_TRUE(p.has_value()) << p.error().display();
    player = std::move(*p);
  }

  test::AudioDriver driver{"dummy"};
  test::LogCapture logs;
  test::SoundTree tree;
  std::unique_ptr<Player> player;
};

TEST_F(PlayerTest, DecodesEverySupportedFormatByContent) {
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3", "tone.ogg"}) {
    // The file name says nothing: the decoder must look at the bytes.
    const auto path = tree.copy(kData / name, std::string("sound-") + name + ".bin");
    player->play_oneshot(path, Lane::Event);
    EXPECT_TRUE(player->playing(Player::kEventChannel)) << name;
  }
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_EQ(player->cached_sounds(), 4u);
  EXPECT_EQ(player->sample_rate(), 48000);
  EXPECT_EQ(player->channels(), 1);
  // 0.3 s each at 48 kHz, 16-bit mono.
  EXPECT_NEAR(static_cast<double>(player->cached_bytes()), 4 * 0.3 * 48000 * 2, 4 * 0.05 * 48000 * 2);
}

TEST_F(PlayerTest, FailuresCutThePreviousSoundAndNameThePath) {
  const auto good = tree.copy(kData / "tone.ogg", "good.ogg");
  const auto junk = tree.file("junk.ogg", "this is not audio at all, only text");
  const auto gone = tree.dir() / "gone.ogg";
  const auto fifo = tree.dir() / "fifo.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::filesystem::path path;
    std::string message_start;
  };
  const Case cases[] = {
      {junk, "play oneshot: decode audio: "},
      {gone, "play oneshot: open " + gone.string() + ": No such file or directory"},
      {tree.dir(), "play oneshot: open " + tree.dir().string() + ": Is a directory"},
      // A FIFO without a writer would block a plain open for ever.
      {fifo, "play oneshot: open " + fifo.string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    player->play_oneshot(good, Lane::Event);
    ASSERT_TRUE(player->playing(Player::kEventChannel));
    const auto before = logs.warnings().size();
    player->play_oneshot(c.path, Lane::Event);
    EXPECT_FALSE(player->playing(Player::kEventChannel)) << c.path;
    const auto w = logs.warnings();
    ASSERT_EQ(w.size(), before + 1) << c.path;
    EXPECT_EQ(w.back().target, "tesk_audio::player");
    EXPECT_TRUE(w.back().message.starts_with(c.message_start)) << w.back().message;
    EXPECT_TRUE(w.back().message.ends_with(" path=" + c.path.string())) << w.back().message;
  }
}

TEST_F(PlayerTest, UnchangedFileIsPlayedFromTheCacheWithoutDecoding) {
  // The countdown plays every second; decoding there would stall the frame.
  // Overwrite a warmed sound in place with bytes no decoder accepts and put
  // its modification time back: it still plays, so nothing was decoded.
  const auto path = tree.wav("cue.wav", 0.2);
  player->warm(path);
  player->wait_warmed();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(static_cast<std::size_t>(before.st_size), 'x');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  player->play_oneshot(path, Lane::Event);
  EXPECT_TRUE(player->playing(Player::kEventChannel));
  player->set_countdown_loop(path);
  EXPECT_TRUE(player->playing(Player::kLoopChannel));
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_EQ(player->cached_sounds(), 1u);

  // Touched (as an edited file would be): decoded again, and the junk shows.
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  player->play_oneshot(path, Lane::Event);
  EXPECT_FALSE(player->playing(Player::kEventChannel));
  EXPECT_EQ(logs.starting_with("play oneshot: decode audio: ").size(), 1u);
}

TEST_F(PlayerTest, CachedSoundStillNeedsItsFileAndFollowsChanges) {
  const auto path = tree.wav("cue.wav", 0.2);
  player->warm(path);
  player->wait_warmed();
  ASSERT_EQ(player->cached_sounds(), 1u);
  const auto short_bytes = player->cached_bytes();

  // Deleted after it was cached: nothing plays, the path is named.
  std::filesystem::remove(path);
  player->play_oneshot(path, Lane::Event);
  EXPECT_FALSE(player->playing(Player::kEventChannel));
  EXPECT_EQ(logs.starting_with("play oneshot: open ").size(), 1u);

  // Replaced by a different sound: decoded again, not the stale copy.
  tree.wav("cue.wav", 0.6);
  player->play_oneshot(path, Lane::Event);
  EXPECT_TRUE(player->playing(Player::kEventChannel));
  EXPECT_EQ(player->cached_sounds(), 1u);
  EXPECT_GT(player->cached_bytes(), short_bytes);
}

// Each lane cuts only its own sound: a number or a chime right after a
// warning leaves the warning playing; an alarm cuts the chime before it (a
// report's warning is heard as the warning); two alarms at once mix, a
// third cuts the one that started first.
TEST_F(PlayerTest, LanesCutOnlyTheirOwnSound) {
  const auto siren = tree.wav("siren.wav", 2.0);
  const auto chime = tree.wav("chime.wav", 1.0);
  const auto number = tree.wav("number.wav", 0.5);

  player->play_oneshot(chime, Lane::Event);
  player->play_oneshot(siren, Lane::Alarm);
  EXPECT_FALSE(player->playing(Player::kEventChannel)) << "the alarm cuts the chime";
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  player->play_oneshot(number, Lane::Count);
  player->play_oneshot(chime, Lane::Event);
  player->play_oneshot(number, Lane::Count);
  EXPECT_TRUE(player->playing(Player::kAlarmChannel)) << "cut by a number or a chime";
  EXPECT_TRUE(player->playing(Player::kCountChannel));
  EXPECT_TRUE(player->playing(Player::kEventChannel));

  player->play_oneshot(siren, Lane::Alarm);
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  EXPECT_TRUE(player->playing(Player::kAlarmChannel + 1)) << "the second alarm mixes over the first";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto third = tree.wav("third.wav", 0.2);
  player->play_oneshot(third, Lane::Alarm);
  // The first alarm's channel now plays the short third one, which ends
  // long before the second's two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(player->playing(Player::kAlarmChannel));
  EXPECT_TRUE(player->playing(Player::kAlarmChannel + 1));
  EXPECT_TRUE(player->alarm_playing());
  EXPECT_TRUE(logs.warnings().empty());
}

TEST_F(PlayerTest, LoopRepeatsUntilStoppedAndRestarts) {
  const auto path = tree.copy(kData / "tone.wav", "loop.wav");
  player->set_countdown_loop(std::nullopt);  // nothing playing: nothing happens
  EXPECT_TRUE(logs.lines().size() <= 1);  // only "audio output ready"

  player->set_countdown_loop(path);
  // The tone lasts 0.3 s; a loop is still going well after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(player->playing(Player::kLoopChannel));
  player->set_countdown_loop(path);
  EXPECT_TRUE(player->playing(Player::kLoopChannel));
  player->set_countdown_loop(std::nullopt);
  EXPECT_FALSE(player->playing(Player::kLoopChannel));

  player->set_countdown_loop(tree.dir() / "none.wav");
  EXPECT_FALSE(player->playing(Player::kLoopChannel));
  EXPECT_EQ(logs.starting_with("countdown loop: open ").size(), 1u);
}

// The countdown restarts its loop every second: a loop sound that is missing
// or damaged is reported once per countdown, not once a second.
TEST_F(PlayerTest, BrokenLoopSoundIsReportedOncePerCountdown) {
  const auto good = tree.copy(kData / "tone.wav", "good.wav");
  const auto junk = tree.file("junk.wav", "this is not audio at all, only text");
  const auto gone = tree.dir() / "gone.wav";
  for (const auto& path : {junk, gone}) {
    SCOPED_TRACE(path.string());
    const auto before = logs.starting_with("countdown loop: ").size();
    // One countdown: a start on every new second, then the stop.
    for (int second = 30; second > 0; --second) player->set_countdown_loop(path);
    player->set_countdown_loop(std::nullopt);
    EXPECT_EQ(logs.starting_with("countdown loop: ").size(), before + 1);
    // The next countdown reports it again.
    player->set_countdown_loop(path);
    player->set_countdown_loop(path);
    player->set_countdown_loop(std::nullopt);
    EXPECT_EQ(logs.starting_with("countdown loop: ").size(), before + 2);
  }
  // Within one countdown, another broken file (a pack changed) is reported
  // too, and so is the same file again once it has played in between.
  const auto before = logs.starting_with("countdown loop: ").size();
  player->set_countdown_loop(junk);
  player->set_countdown_loop(gone);
  player->set_countdown_loop(good);
  EXPECT_TRUE(player->playing(Player::kLoopChannel));
  player->set_countdown_loop(junk);
  player->set_countdown_loop(std::nullopt);
  EXPECT_EQ(logs.starting_with("countdown loop: ").size(), before + 3);
}

TEST_F(PlayerTest, VolumesMuteAndPreviewChannel) {
  const auto path = tree.copy(kData / "tone.wav", "a.wav");
  player->play_oneshot(path, Lane::Event);
  player->set_countdown_loop(path);
  // Every one-shot lane carries the master volume, the loop the countdown's.
  const int master_channels[] = {Player::kEventChannel, Player::kCountChannel, Player::kAlarmChannel,
                                 Player::kAlarmChannel + 1};
  player->apply_volumes(false, 0.0f, 1.0f);
  for (const int ch : master_channels) EXPECT_EQ(player->channel_volume(ch), 0) << ch;
  EXPECT_EQ(player->channel_volume(Player::kLoopChannel), 128);

  player->apply_volumes(true, 0.5f, 0.25f);
  for (const int ch : master_channels) EXPECT_EQ(player->channel_volume(ch), 0) << ch;
  EXPECT_EQ(player->channel_volume(Player::kLoopChannel), 0);
  // Unmuting restores both without restarting anything.
  player->apply_volumes(false, 0.5f, 0.25f);
  for (const int ch : master_channels) EXPECT_EQ(player->channel_volume(ch), 64) << ch;
  EXPECT_EQ(player->channel_volume(Player::kLoopChannel), 32);
  EXPECT_TRUE(player->playing(Player::kLoopChannel));

  // The preview keeps its own volume whatever the live settings do next.
  player->play_preview(path, 0.75f);
  player->apply_volumes(true, 1.0f, 1.0f);
  EXPECT_TRUE(player->playing(Player::kPreviewChannel));
  EXPECT_EQ(player->channel_volume(Player::kPreviewChannel), 96);
}

TEST(PlayerOpen, NoDeviceGivesTheErrorAndAnEngineWithoutOutput) {
  test::AudioDriver driver{"no-such-driver"};
  test::LogCapture logs;
  auto p = Player::try_open(false, 1.0f, 1.0f);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "打开默认音频输出失败（无声卡/权限？）");
  EXPECT_EQ(p.error().chain().size(), 2u);

  const std::filesystem::path root = TESK_BUILD_RESOURCE_ROOT;
  auto e = AudioEngine::from_catalog(root / "media/sound/catalog.json", root / "media/sound", "kova", "countdown",
                                     0.8f, 1.0f, false);
  ASSERT_TRUE(e.has_value()) << e.error().display();
  EXPECT_FALSE(e->has_output());
  const auto w = logs.warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].target, "tesk_audio");
  EXPECT_TRUE(w[0].message.starts_with("audio device unavailable, mute mode: 打开默认音频输出失败（无声卡/权限？）: "))
      << w[0].message;
  EXPECT_EQ(logs.starting_with("audio catalog loaded version=1 routing={\"default_eew\": \"kova\"}").size(), 1u);
}

// The 16-bit samples SDL's disk driver wrote.
std::vector<std::int16_t> read_samples(const std::filesystem::path& raw) {
  std::ifstream f(raw, std::ios::binary);
  std::vector<std::int16_t> samples;
  std::int16_t v = 0;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
  return samples;
}

// Under SDL's disk driver the mixed output lands in a file, so a test can
// check what was actually heard. Runs `act` on an engine over the shipped
// packs, waits until the event channel is quiet and returns the samples.
std::vector<std::int16_t> mix_on_disk(const std::function<void(AudioEngine&)>& act) {
  test::SoundTree tree;
  const auto out = tree.dir() / "mixed.raw";
  ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  test::AudioDriver driver{"disk"};
  const std::filesystem::path root = TESK_BUILD_RESOURCE_ROOT;
  {
    auto e = AudioEngine::from_catalog(root / "media/sound/catalog.json", root / "media/sound", "kova", "countdown",
                                       1.0f, 1.0f, false);
    EXPECT_TRUE(e.has_value() && e->has_output());
    if (!e || !e->has_output()) return {};
    act(*e);
    auto* player = dynamic_cast<Player*>(e->output());
    const auto sounding = [&] {
      return player->playing(Player::kEventChannel) || player->playing(Player::kCountChannel) ||
             player->alarm_playing();
    };
    // Generous: a loaded machine may mix the few seconds slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sounding() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(sounding());
  }  // closing the device flushes the file
  ::unsetenv("SDL_DISKAUDIOFILE");

  return read_samples(out);
}

// Samples above -20 dBFS.
std::size_t audible(const std::vector<std::int16_t>& samples) {
  return static_cast<std::size_t>(
      std::count_if(samples.begin(), samples.end(), [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 3277; }));
}

TEST(PlayerDisk, IssueCueProducesAudibleSamples) {
  const auto samples = mix_on_disk([](AudioEngine& e) { e.on_eew(1, 1, false, false, false, false); });
  ASSERT_GT(samples.size(), 48000u / 2) << "less than half a second was mixed";
  int peak = 0;
  for (const auto v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 16000) << "peak below -6 dBFS";
  // The issue chimes last 1.4 s; at least a quarter second is clearly audible.
  EXPECT_GT(audible(samples), 48000u / 4);
}

TEST(PlayerDisk, LoopRestartsFromItsBeginning) {
  // A one-second loop: a fifth of a second of tone, then silence. Set again
  // while in its silent part, the tone must come back at once rather than when
  // the loop would have come round by itself.
  test::SoundTree tree;
  const auto loop = tree.wav("loop.wav", 0.2, 440, 0.5, 0.8);
  const auto out = tree.dir() / "mixed.raw";
  ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  {
    test::AudioDriver driver{"disk"};
    auto p = Player::try_open(false, 1.0f, 1.0f);
    ASSERT_TRUE(p.has_value()) << p.error().display();
    (*p)->set_countdown_loop(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    (*p)->set_countdown_loop(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    (*p)->set_countdown_loop(std::nullopt);
  }
  ::unsetenv("SDL_DISKAUDIOFILE");

  const std::vector<std::int16_t> samples = read_samples(out);
  // Where the tone starts after at least 50 ms of quiet.
  std::vector<std::size_t> onsets;
  std::size_t quiet = 2400;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<int>(samples[i])) > 3277) {
      if (quiet >= 2400) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  ASSERT_GE(onsets.size(), 2u) << "the tone was heard " << onsets.size() << " times";
  const double gap_s = static_cast<double>(onsets[1] - onsets[0]) / 48000;
  EXPECT_GT(gap_s, 0.25);
  EXPECT_LT(gap_s, 0.85) << "the second start waited for the loop to come round";
}

// First and last sample above -20 dBFS, in seconds: how long something was
// heard, gaps included.
double heard_span_s(const std::vector<std::int16_t>& samples) {
  const auto loud = [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 3277; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return 0;
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  return static_cast<double>(std::distance(first, last.base())) / 48000;
}

TEST(PlayerDisk, AChimeCutsTheChimeBeforeIt) {
  // Issue (1.4 s) cut at once by Update (0.38 s): only about the update is heard.
  const auto samples = mix_on_disk([](AudioEngine& e) {
    e.play(cue::AudioCue::of(cue::CueKind::Issue));
    e.play(cue::AudioCue::of(cue::CueKind::Update));
  });
  const std::size_t heard = audible(samples);
  EXPECT_GT(heard, 48000u / 20);
  EXPECT_LT(heard_span_s(samples), 0.6);
}

// A warning 8 s out: Issue, Warn, the loop and "8" in one frame, then
// another report's Update. The warn cue (2.2 s) is heard to its end over
// the number and the chime.
TEST(PlayerDisk, AWarningIsHeardWholeUnderItsFirstNumberAndAChime) {
  const auto samples = mix_on_disk([](AudioEngine& e) {
    e.on_eew(2, 1, false, false, true, false);
    e.tick_countdown(8);
    e.on_eew(3, 1, false, false, false, false);
    e.tick_countdown(std::nullopt);  // no ticking loop in the measure
  });
  EXPECT_GT(heard_span_s(samples), 2.0) << "the warn cue was cut";
  EXPECT_GT(audible(samples), 48000u / 2);
}

// A major tsunami cue (1.95 s) followed at once by a warning's Update.
TEST(PlayerDisk, ATsunamiCueIsHeardWholeUnderAChime) {
  const auto samples = mix_on_disk([](AudioEngine& e) {
    e.play(cue::AudioCue::tsunami(3, cue::TsunamiCueKind::Issue));
    e.play(cue::AudioCue::of(cue::CueKind::Update));
  });
  EXPECT_GT(heard_span_s(samples), 1.7) << "the tsunami cue was cut";
}

}  // namespace
}  // namespace tesk_audio::player
