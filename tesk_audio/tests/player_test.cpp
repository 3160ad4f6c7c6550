#include "tesk_audio/player.hpp"

#include "tesk_audio/audio_engine.hpp"
#include "tesk_audio/limiter.hpp"
#include "tesk_audio/limiter.hpp"

#include "support/log_capture.hpp"
#include "support/sdl_env.hpp"
#include "support/sound_tree.hpp"

#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    player->play_oneshot(path, Lane::Event, {});
    EXPECT_TRUE(player->playing(Player::kEventChannel)) << name;
  }
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_EQ(player->cached_sounds(), 4u);
  EXPECT_EQ(player->sample_rate(), 48000);
  EXPECT_EQ(player->channels(), 1);
  // 0.3 s each at 48 kHz, 32-bit float mono.
  EXPECT_NEAR(static_cast<double>(player->cached_bytes()), 4 * 0.3 * 48000 * 4, 4 * 0.05 * 48000 * 4);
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
    player->play_oneshot(good, Lane::Event, {});
    ASSERT_TRUE(player->playing(Player::kEventChannel));
    const auto before = logs.warnings().size();
    player->play_oneshot(c.path, Lane::Event, {});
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

  player->play_oneshot(path, Lane::Event, {});
  EXPECT_TRUE(player->playing(Player::kEventChannel));
  player->set_countdown_loop(path);
  EXPECT_TRUE(player->playing(Player::kLoopChannel));
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_EQ(player->cached_sounds(), 1u);

  // Touched (as an edited file would be): decoded again, and the junk shows.
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  player->play_oneshot(path, Lane::Event, {});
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
  player->play_oneshot(path, Lane::Event, {});
  EXPECT_FALSE(player->playing(Player::kEventChannel));
  EXPECT_EQ(logs.starting_with("play oneshot: open ").size(), 1u);

  // Replaced by a different sound: decoded again, not the stale copy.
  tree.wav("cue.wav", 0.6);
  player->play_oneshot(path, Lane::Event, {});
  EXPECT_TRUE(player->playing(Player::kEventChannel));
  EXPECT_EQ(player->cached_sounds(), 1u);
  EXPECT_GT(player->cached_bytes(), short_bytes);
}

// Each lane cuts only its own sound: a number or a chime right after a
// warning leaves the warning playing; an alarm cuts the chime before it (a
// report's warning is heard as the warning); two alarms at once mix. The
// sounds last far longer than the test, so none ends by itself.
TEST_F(PlayerTest, LanesCutOnlyTheirOwnSound) {
  const auto siren = tree.wav("siren.wav", 20.0);
  const auto chime = tree.wav("chime.wav", 20.0);
  const auto number = tree.wav("number.wav", 20.0);

  player->play_oneshot(chime, Lane::Event, {});
  player->play_oneshot(siren, Lane::Alarm, "quake");
  EXPECT_FALSE(player->playing(Player::kEventChannel)) << "the alarm cuts the chime";
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  player->play_oneshot(number, Lane::Count, {});
  player->play_oneshot(chime, Lane::Event, {});
  player->play_oneshot(number, Lane::Count, {});
  EXPECT_TRUE(player->playing(Player::kAlarmChannel)) << "cut by a number or a chime";
  EXPECT_TRUE(player->playing(Player::kCountChannel));
  EXPECT_TRUE(player->playing(Player::kEventChannel));

  player->play_oneshot(siren, Lane::Advisory, "other quake");
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  EXPECT_TRUE(player->playing(Player::kAlarmChannel + 1)) << "the second alarm mixes over the first";
  EXPECT_FALSE(player->playing(Player::kEventChannel)) << "an advisory cuts the chime too";
  EXPECT_TRUE(player->playing(Player::kCountChannel));
  EXPECT_TRUE(logs.warnings().empty());
}

// Which alarm channel a third alarm takes. "W" is a warning's alarm (a
// siren, a tsunami warning's cue), "a" one that matters less (a forecast's
// caution, an advisory's chime).
TEST(AlarmChannel, ChoiceForEachPairAndTriple) {
  constexpr std::optional<std::size_t> kNone;
  const auto slot = [](bool sounding, char rank, std::uint64_t order) {
    return AlarmSlot{sounding, rank == 'W' ? Lane::Alarm : Lane::Advisory, order};
  };
  const auto lane = [](char rank) { return rank == 'W' ? Lane::Alarm : Lane::Advisory; };
  struct Case {
    const char* name;
    std::vector<AlarmSlot> slots;
    char incoming;
    std::optional<std::size_t> expect;
  };
  const Case cases[] = {
      // The first alarm, and a second one beside it.
      {"first alarm", {slot(false, 'a', 0), slot(false, 'a', 0)}, 'W', 0},
      {"a then W", {slot(true, 'a', 1), slot(false, 'a', 0)}, 'W', 1},
      {"W then a", {slot(true, 'W', 1), slot(false, 'a', 0)}, 'a', 1},
      {"W then W", {slot(true, 'W', 1), slot(false, 'a', 0)}, 'W', 1},
      {"a then a", {slot(true, 'a', 1), slot(false, 'a', 0)}, 'a', 1},
      {"a quiet first channel is taken again", {slot(false, 'W', 1), slot(true, 'W', 2)}, 'a', 0},
      // Three: the one that matters least goes, the oldest among equals.
      {"W W + W", {slot(true, 'W', 1), slot(true, 'W', 2)}, 'W', 0},
      {"W W + a", {slot(true, 'W', 1), slot(true, 'W', 2)}, 'a', kNone},
      {"W a + W", {slot(true, 'W', 1), slot(true, 'a', 2)}, 'W', 1},
      {"W a + a", {slot(true, 'W', 1), slot(true, 'a', 2)}, 'a', 1},
      {"a W + W", {slot(true, 'a', 1), slot(true, 'W', 2)}, 'W', 0},
      {"a W + a", {slot(true, 'a', 1), slot(true, 'W', 2)}, 'a', 0},
      {"a a + W", {slot(true, 'a', 1), slot(true, 'a', 2)}, 'W', 0},
      {"a a + a", {slot(true, 'a', 1), slot(true, 'a', 2)}, 'a', 0},
      // The order is the player's count, not the channel number.
      {"the second channel holds the older", {slot(true, 'W', 7), slot(true, 'W', 4)}, 'W', 1},
      {"the older advisory of two", {slot(true, 'a', 9), slot(true, 'a', 8)}, 'W', 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_alarm_channel(c.slots, lane(c.incoming)), c.expect) << c.name;
  }
}

// The same choices made by the player itself: the file each alarm channel
// holds after three alarms, every one of which lasts far longer than the
// test.
TEST_F(PlayerTest, ThirdAlarmTakesTheChannelOfTheOneThatMattersLeast) {
  const std::filesystem::path sound[] = {tree.wav("first.wav", 20.0), tree.wav("second.wav", 20.0),
                                         tree.wav("third.wav", 20.0)};
  struct Case {
    Lane lanes[3];
    const char* expect[2];  // the file on each alarm channel afterwards
  };
  const Case cases[] = {
      {{Lane::Alarm, Lane::Alarm, Lane::Alarm}, {"third.wav", "second.wav"}},
      {{Lane::Alarm, Lane::Alarm, Lane::Advisory}, {"first.wav", "second.wav"}},
      {{Lane::Alarm, Lane::Advisory, Lane::Alarm}, {"first.wav", "third.wav"}},
      {{Lane::Advisory, Lane::Alarm, Lane::Advisory}, {"third.wav", "second.wav"}},
      {{Lane::Advisory, Lane::Advisory, Lane::Alarm}, {"third.wav", "second.wav"}},
  };
  for (const auto& c : cases) {
    const std::string events[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) player->play_oneshot(sound[i], c.lanes[i], events[i]);
    for (int ch = 0; ch < Player::kAlarmChannels; ++ch) {
      EXPECT_EQ(player->alarm_sound(ch).filename(), c.expect[ch]) << c.expect[0] << " " << c.expect[1];
      EXPECT_TRUE(player->playing(Player::kAlarmChannel + ch));
    }
    for (const auto& e : events) player->cut_alarms(e);
    EXPECT_FALSE(player->alarm_playing());
  }
}

// A cancellation cuts its own warning's siren, and nothing else.
TEST_F(PlayerTest, CuttingAnEventsAlarmsLeavesTheOthers) {
  const auto siren = tree.wav("siren.wav", 20.0);
  const auto chime = tree.wav("chime.wav", 20.0);
  player->play_oneshot(siren, Lane::Alarm, "A");
  player->play_oneshot(siren, Lane::Alarm, "B");
  player->play_oneshot(chime, Lane::Event, {});
  player->cut_alarms({});
  player->cut_alarms("C");
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  EXPECT_TRUE(player->playing(Player::kAlarmChannel + 1));
  player->cut_alarms("A");
  EXPECT_FALSE(player->playing(Player::kAlarmChannel));
  EXPECT_TRUE(player->playing(Player::kAlarmChannel + 1));
  EXPECT_TRUE(player->playing(Player::kEventChannel));
  // The channel it left is the next alarm's, even before B's, which is older.
  player->play_oneshot(siren, Lane::Alarm, "D");
  player->cut_alarms("B");
  EXPECT_TRUE(player->playing(Player::kAlarmChannel));
  EXPECT_FALSE(player->playing(Player::kAlarmChannel + 1));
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
  player->play_oneshot(path, Lane::Event, {});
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

// The samples SDL's disk driver wrote: the mix as the device gets it, in
// 32-bit floats, where 1.0 is full scale.
// From the `from`th sample on, where given.
std::vector<float> read_samples(const std::filesystem::path& raw, std::size_t from = 0) {
  std::ifstream f(raw, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(from * sizeof(float)));
  std::vector<float> samples;
  float v = 0;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
  return samples;
}

// Under SDL's disk driver the mixed output lands in a file, so a test can
// check what was actually heard. Runs `act` on an engine over the shipped
// packs, waits until the event channel is quiet and returns the samples.
// Everything `act` asks is asked at once, so the samples do not depend on
// the pace of the mixing: the driver writes a buffer of 21 ms every
// millisecond, some twenty times faster than it would be heard.
std::vector<float> mix_on_disk(const std::function<void(AudioEngine&)>& act, float master_volume = 1.0f) {
  test::SoundTree tree;
  const auto out = tree.dir() / "mixed.raw";
  ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);
  test::AudioDriver driver{"disk"};
  const std::filesystem::path root = TESK_BUILD_RESOURCE_ROOT;
  {
    auto e = AudioEngine::from_catalog(root / "media/sound/catalog.json", root / "media/sound", "kova", "countdown",
                                       master_volume, 1.0f, false);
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
  ::unsetenv("SDL_DISKAUDIODELAY");
  ::unsetenv("SDL_DISKAUDIOFILE");

  return read_samples(out);
}

bool loud(float v) { return std::fabs(v) > 0.1f; }  // above -20 dBFS

std::size_t audible(const std::vector<float>& samples) {
  return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), loud));
}

float peak_of(const std::vector<float>& samples) {
  float peak = 0;
  for (const float v : samples) peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(PlayerDisk, IssueCueProducesAudibleSamples) {
  const auto samples = mix_on_disk([](AudioEngine& e) { e.on_eew(1, 1, false, false, false, false); });
  ASSERT_GT(samples.size(), 48000u / 2) << "less than half a second was mixed";
  EXPECT_GT(peak_of(samples), 0.5f) << "peak below -6 dBFS";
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

  const std::vector<float> samples = read_samples(out);
  // Where the tone starts after at least 50 ms of quiet.
  std::vector<std::size_t> onsets;
  std::size_t quiet = 2400;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (loud(samples[i])) {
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
double heard_span_s(const std::vector<float>& samples) {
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

// The sound `path` decodes to in the device's format, read while a player
// holds the device open (so the mixer converts it as it does for playing).
std::vector<float> decoded(const std::filesystem::path& path) {
  Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
  EXPECT_NE(chunk, nullptr) << path << ": " << Mix_GetError();
  if (!chunk) return {};
  std::vector<float> out(chunk->alen / sizeof(float));
  std::memcpy(out.data(), chunk->abuf, out.size() * sizeof(float));
  Mix_FreeChunk(chunk);
  return out;
}

// A player on SDL's disk driver that mixes some twenty times faster than it
// would be heard (a buffer of 21 ms written every millisecond), and what it
// has written. Its checks count samples, not time; with no wait at all the
// driver would spin and mix silence as fast as it can.
class DiskPlayer {
 public:
  DiskPlayer() {
    ::setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    auto p = Player::try_open(false, 1.0f, 1.0f);
    EXPECT_TRUE(p.has_value()) << p.error().display();
    if (p) player_ = std::move(*p);
  }
  ~DiskPlayer() {
    player_.reset();
    ::unsetenv("SDL_DISKAUDIODELAY");
    ::unsetenv("SDL_DISKAUDIOFILE");
  }
  DiskPlayer(const DiskPlayer&) = delete;
  DiskPlayer& operator=(const DiskPlayer&) = delete;

  bool open() const { return player_ != nullptr; }
  Player& player() { return *player_; }

  // Samples written so far, and those from `from` on.
  std::size_t written() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(out_, ec);
    return ec ? 0 : static_cast<std::size_t>(bytes / sizeof(float));
  }
  std::vector<float> since(std::size_t from) const { return read_samples(out_, from); }

  // Waits until `more` samples are written beyond what is now; bounded only
  // against a hang.
  void wait_written(std::size_t more) const {
    const std::size_t want = written() + more;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written() < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(written(), want) << "the device stopped writing";
  }
  // Waits until no one-shot sounds; then lets out what is still in the
  // limiter's look-ahead.
  void wait_quiet() const {
    const auto sounding = [&] { return player_->playing(Player::kEventChannel) || player_->alarm_playing(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sounding() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(sounding());
    wait_written(3 * 1024);
  }
  // Lets the limiter's gain come back from whatever it last lowered.
  void settle() const {
    wait_written(static_cast<std::size_t>(limiter::Limiter::kSettleSeconds * player_->sample_rate()));
  }

  // Plays `file` alone and checks that the device got it exactly as it
  // decodes, only delayed, with silence before and after it.
  void expect_played_as_decoded(const std::filesystem::path& file) {
    const std::vector<float> want = decoded(file);
    ASSERT_FALSE(want.empty());
    const std::size_t from = written();
    player_->play_oneshot(file, Lane::Event, {});
    ASSERT_NO_FATAL_FAILURE(wait_quiet());
    const std::vector<float> got = since(from);
    const auto first_want = std::find_if(want.begin(), want.end(), [](float v) { return v != 0.0f; }) - want.begin();
    const auto first_got = std::find_if(got.begin(), got.end(), [](float v) { return v != 0.0f; }) - got.begin();
    ASSERT_GE(first_got, first_want);
    const auto start = static_cast<std::size_t>(first_got - first_want);
    ASSERT_GE(got.size(), start + want.size()) << "the sound was cut";
    std::size_t differ = 0;
    std::size_t first_differ = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (got[start + i] != want[i] && differ++ == 0) first_differ = i;
    }
    EXPECT_EQ(differ, 0u) << "of " << want.size() << " samples; first at " << first_differ << ": "
                          << got[start + first_differ] << " for " << want[first_differ] << "; decoded peak "
                          << peak_of(want);
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(start + want.size()), got.end(),
                            [](float v) { return v == 0.0f; }));
  }

 private:
  test::SoundTree tree_;
  std::filesystem::path out_ = tree_.dir() / "mixed.raw";
  test::AudioDriver driver_{"disk"};
  std::unique_ptr<Player> player_;
};

// Every sound we ship, played alone at full volume, reaches the device
// exactly as it decodes, only delayed: no limiting, no clipping, no
// conversion on the way. Only a mix that would pass full scale is lowered,
// and only while it lasts: the player first limits two warnings sounding
// together, and once its gain has settled every sound after them is heard as
// its file has it.
TEST(PlayerDisk, EveryShippedSoundAloneAtFullVolumeIsPlayedAsItsFileHasIt) {
  const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/sound";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sound)) {
    if (entry.path().extension() == ".ogg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u);
  DiskPlayer disk;
  ASSERT_TRUE(disk.open());
  disk.player().play_oneshot(sound / "eew/warn.ogg", Lane::Alarm, "a");
  disk.player().play_oneshot(sound / "kova/warn.ogg", Lane::Alarm, "b");
  ASSERT_NO_FATAL_FAILURE(disk.wait_quiet());
  ASSERT_NO_FATAL_FAILURE(disk.settle());
  for (const auto& file : files) {
    SCOPED_TRACE(std::filesystem::relative(file, sound).string());
    disk.expect_played_as_decoded(file);
    // Past full scale the device would clip a lone sound, or the limiter
    // lower it: the shipped files leave room for their decoding.
    EXPECT_LE(peak_of(decoded(file)), 1.0f);
  }
}

// What the limiter must do to sounds that come together, heard at the
// device: two tones that sum 4 dB past full scale come out at most at full
// scale and still the same tone, turned down rather than clipped (clipped,
// a sixth of it would be harmonics); the gain then comes back to exactly
// unity, and a tone alone plays as its file has it.
TEST(PlayerDisk, SoundsComingTogetherAreTurnedDownNotClippedAndOnlyWhileTheyLast) {
  test::SoundTree tree;
  // 375 Hz: a buffer of 1,024 samples at 48 kHz holds eight whole periods,
  // so the two tones add up in phase in whichever buffers they start.
  constexpr double kHz = 375;
  const auto tone = tree.wav("tone.wav", 2.0, kHz, 0.8);
  DiskPlayer disk;
  ASSERT_TRUE(disk.open());
  const int rate = disk.player().sample_rate();
  // Decoded beforehand, so that the second starts right after the first.
  disk.player().warm(tone);
  disk.player().wait_warmed();
  const std::size_t from = disk.written();
  disk.player().play_oneshot(tone, Lane::Alarm, "a");
  disk.player().play_oneshot(tone, Lane::Alarm, "b");
  ASSERT_NO_FATAL_FAILURE(disk.wait_quiet());
  const std::vector<float> got = disk.since(from);
  EXPECT_LE(peak_of(got), 1.0f);

  // 0.4 s near the end of the first, while both sound even where the
  // second started some buffers later: the best-fitting tone and what is
  // left over.
  const auto onset = static_cast<std::size_t>(std::find_if(got.begin(), got.end(), loud) - got.begin());
  const std::size_t begin = onset + static_cast<std::size_t>(1.5 * rate);
  const std::size_t end = begin + static_cast<std::size_t>(0.4 * rate);  // 150 whole periods
  ASSERT_LE(end, got.size());
  double in_phase = 0;
  double quadrature = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double w = 2 * 3.14159265358979 * kHz * static_cast<double>(i) / rate;
    in_phase += got[i] * std::sin(w);
    quadrature += got[i] * std::cos(w);
  }
  const double n = static_cast<double>(end - begin);
  in_phase *= 2 / n;
  quadrature *= 2 / n;
  double residual = 0;
  double signal = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double w = 2 * 3.14159265358979 * kHz * static_cast<double>(i) / rate;
    const double r = got[i] - in_phase * std::sin(w) - quadrature * std::cos(w);
    residual += r * r;
    signal += static_cast<double>(got[i]) * got[i];
  }
  const double amplitude = std::hypot(in_phase, quadrature);
  EXPECT_GT(amplitude, 0.9) << "turned down further than the ceiling needs";
  EXPECT_LE(amplitude, 1.0);
  EXPECT_LT(std::sqrt(residual / signal), 0.01) << "distortion above -40 dB; amplitude " << amplitude;

  ASSERT_NO_FATAL_FAILURE(disk.settle());
  disk.expect_played_as_decoded(tree.wav("alone.wav", 0.5, 523, 0.6));
}

// A major tsunami cue (1.95 s) followed at once by a warning's Update.
TEST(PlayerDisk, ATsunamiCueIsHeardWholeUnderAChime) {
  const auto samples = mix_on_disk([](AudioEngine& e) {
    e.play(cue::AudioCue::tsunami(3, cue::TsunamiCueKind::Issue));
    e.play(cue::AudioCue::of(cue::CueKind::Update));
  });
  EXPECT_GT(heard_span_s(samples), 1.7) << "the tsunami cue was cut";
}

// The shipped sounds that come together never clip: two warnings of two
// quakes at once at full volume, and a warning under a major tsunami cue, a
// number and a chime at the default volume, sum far past full scale in the
// mixer. Kept under it by clamping, each loud cycle would sit at full scale
// for a stretch (15 to 30 samples in a row here); turned down, the sound
// touches it at single peaks.
TEST(PlayerDisk, SoundsComingTogetherNeverClip) {
  struct Case {
    const char* name;
    float master_volume;
    std::function<void(AudioEngine&)> act;
  };
  const Case cases[] = {
      {"two warnings", 1.0f,
       [](AudioEngine& e) {
         e.on_eew(21, 1, false, false, true, false);
         e.on_eew(22, 1, false, false, true, false);
       }},
      {"a warning, a major tsunami cue, a number and a chime", 0.8f,
       [](AudioEngine& e) {
         e.on_eew(21, 1, false, false, true, false);
         e.play(cue::AudioCue::tsunami(3, cue::TsunamiCueKind::Issue));
         e.tick_countdown(8);
         e.tick_countdown(std::nullopt);  // the number stays, the loop goes
         e.play(cue::AudioCue::of(cue::CueKind::UiNotify));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = mix_on_disk(c.act, c.master_volume);
    EXPECT_GT(heard_span_s(samples), 2.0) << "the warning was cut";
    // Full scale itself is still in range; past it the device would clip.
    EXPECT_LE(peak_of(samples), 1.0f);
    std::size_t run = 0;
    std::size_t longest = 0;
    for (const float v : samples) {
      run = std::fabs(v) >= 0.9999f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 3u) << "samples in a row at full scale, of " << audible(samples) << " audible";
  }
}

}  // namespace
}  // namespace tesk_audio::player
