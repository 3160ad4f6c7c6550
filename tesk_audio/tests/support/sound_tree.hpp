#pragma once
// A throw-away "sound" directory for one test: files created on demand and a
// catalog parsed from text. Removed with the object.

#include "tesk_audio/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tesk_audio::test {

class SoundTree {
 public:
  SoundTree() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tesk_audio_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~SoundTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SoundTree(const SoundTree&) = delete;
  SoundTree& operator=(const SoundTree&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Creates a file (with parents) holding `content`; returns its path.
  std::filesystem::path file(std::string_view rel, std::string_view content = "x") const {
    auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Copies a file into the tree.
  std::filesystem::path copy(const std::filesystem::path& from, std::string_view rel) const {
    auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing);
    return p;
  }

  // Writes a 16 kHz, 16-bit mono WAV sine tone, followed by `silence`
  // seconds of silence; returns its path.
  std::filesystem::path wav(std::string_view rel, double seconds, double hz = 440, double amplitude = 0.5,
                            double silence = 0) const {
    constexpr std::uint32_t kRate = 16000;
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i) {
      const auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * 3.14159265358979 * hz * i / kRate));
      data.push_back(static_cast<char>(v & 0xff));
      data.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    data.append(2 * static_cast<std::size_t>(silence * kRate), '\0');
    std::string out = "RIFF";
    auto u32 = [&](std::uint32_t x) { for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((x >> (8 * b)) & 0xff)); };
    auto u16 = [&](std::uint16_t x) { for (int b = 0; b < 2; ++b) out.push_back(static_cast<char>((x >> (8 * b)) & 0xff)); };
    u32(static_cast<std::uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(static_cast<std::uint32_t>(data.size()));
    out += data;
    return file(rel, out);
  }

  static catalog::SoundCatalog parse(std::string_view json) {
    auto cat = catalog::SoundCatalog::parse(json);
    EXPECT_TRUE(cat.has_value()) << (cat ? "" : cat.error().display());
    return cat ? *cat : catalog::SoundCatalog{};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tesk_audio::test
