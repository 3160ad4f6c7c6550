// Checks on the sound packs we ship: every cue the program can ask for is
// there, decodes, stays short, and a warning stands out from an update.
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/countdown.hpp"
#include "tesk_audio/router.hpp"

#include "support/log_capture.hpp"
#include "support/sdl_env.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace tesk_audio {
namespace {

const std::filesystem::path kSound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/sound";

struct Decoded {
  double seconds = 0;
  double rms = 0;  // 0..1 of full scale
  // The loudest 100 ms of the sound (RMS, 0..1): what the ear takes for
  // loudness in a short cue, where the average hides a strong start.
  double loudest_window = 0;
};

class ShippedPacks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cat = catalog::SoundCatalog::load(kSound / "catalog.json");
    ASSERT_TRUE(cat.has_value()) << cat.error().display();
    catalog = *cat;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_EQ(Mix_OpenAudioDevice(48000, AUDIO_S16SYS, 1, 1024, nullptr, 0), 0) << Mix_GetError();
  }
  void TearDown() override {
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  Decoded decode(const std::string& pack, const std::string& event) {
    const auto rel = catalog.event_rel_path(pack, event);
    EXPECT_TRUE(rel.has_value()) << pack << "/" << event << " not listed";
    if (!rel) return {};
    Mix_Chunk* chunk = Mix_LoadWAV((kSound / *rel).c_str());
    EXPECT_NE(chunk, nullptr) << *rel << ": " << Mix_GetError();
    if (!chunk) return {};
    const auto* s = reinterpret_cast<const std::int16_t*>(chunk->abuf);
    const std::size_t n = chunk->alen / 2;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    Decoded d{static_cast<double>(n) / 48000, n ? std::sqrt(sum / static_cast<double>(n)) / 32768 : 0};
    constexpr std::size_t kWindow = 4800;  // 100 ms at 48 kHz
    for (std::size_t start = 0; start + kWindow <= n; start += kWindow / 2) {
      double w = 0;
      for (std::size_t i = start; i < start + kWindow; ++i) w += static_cast<double>(s[i]) * s[i];
      d.loudest_window = std::max(d.loudest_window, std::sqrt(w / kWindow) / 32768);
    }
    Mix_FreeChunk(chunk);
    return d;
  }

  test::AudioDriver driver{"dummy"};
  catalog::SoundCatalog catalog;
};

TEST_F(ShippedPacks, EveryCueOfEveryPackDecodesAndIsShort) {
  std::vector<std::string> event_names = {"issue", "update", "final", "cancel", "prompt", "caution", "warn"};
  for (int g = 1; g <= 3; ++g) {
    for (const char* k : {"issue", "update", "cancel"}) event_names.push_back("tsunami" + std::to_string(g) + "_" + k);
  }
  std::vector<std::string> countdown_names = {"countdown_loop"};
  for (int s = 0; s <= 60; ++s) {
    if (countdown::is_announced(s)) countdown_names.push_back(std::to_string(s) + "s");
  }
  const std::map<std::string, std::vector<std::string>> wanted = {
      {"kova", event_names},
      {"eew", event_names},
      {"countdown", countdown_names},
      {"ui", {"connect_ok", "connect_fail", "notify"}},
  };
  for (const auto& [pack, names] : wanted) {
    const auto& def = catalog.packs.at(pack);
    EXPECT_TRUE(def.license && !def.license->empty()) << pack;
    EXPECT_TRUE(def.source && def.source->find("Quorvel") != std::string::npos) << pack;
    for (const auto& name : names) {
      const Decoded d = decode(pack, name);
      EXPECT_GT(d.seconds, 0.1) << pack << "/" << name;
      EXPECT_LT(d.seconds, 3.0) << pack << "/" << name;
      EXPECT_GT(d.rms, 0.05) << pack << "/" << name << " is too quiet";
    }
  }
  EXPECT_EQ(router::Router(kSound, "kova", "countdown").event_pack_name(catalog), "kova");
  EXPECT_EQ(catalog.routing.at("default_eew"), "kova");
}

TEST_F(ShippedPacks, WarningStandsOutFromUpdate) {
  for (const char* pack : {"kova", "eew"}) {
    const Decoded warn = decode(pack, "warn");
    const Decoded update = decode(pack, "update");
    // Louder (at least 3 dB more energy) and clearly longer.
    EXPECT_GT(warn.rms, update.rms * 1.41) << pack;
    EXPECT_GT(warn.seconds, update.seconds * 2) << pack;
    EXPECT_GT(warn.rms, 0.2) << pack;
  }
}

TEST_F(ShippedPacks, WarningIsLouderThanEveryOtherCue) {
  const auto db = [](double level) { return 20 * std::log10(level); };
  for (const char* pack : {"kova", "eew"}) {
    const double warn = decode(pack, "warn").loudest_window;
    const auto below_warn = [&](const std::string& from, const std::string& other, double margin_db) {
      const double level = decode(from, other).loudest_window;
      EXPECT_GE(db(warn) - db(level), margin_db)
          << pack << ": warn " << db(warn) << " dBFS, " << from << "/" << other << " " << db(level) << " dBFS";
    };
    // The warn cue marks the strongest shaking: nothing else of an early
    // warning may sound as loud, a caution included.
    for (const char* other : {"issue", "update", "final", "cancel", "prompt", "caution"}) below_warn(pack, other, 2);
    // Next come the tsunami cues, a step below the warning, the major
    // tsunami's three pulses included.
    for (int g = 1; g <= 3; ++g) {
      for (const char* kind : {"issue", "update", "cancel"}) {
        below_warn(pack, "tsunami" + std::to_string(g) + "_" + kind, 1);
      }
    }
    // A link or typhoon notice must not be taken for a warning either.
    for (const char* other : {"connect_ok", "connect_fail", "notify"}) below_warn("ui", other, 2);
  }
}

}  // namespace
}  // namespace tesk_audio
