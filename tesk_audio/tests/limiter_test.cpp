#include "tesk_audio/limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace tesk_audio::limiter {
namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979;

// `seconds` of a sum of sines, interleaved over `channels` (the second
// channel at half the level, so the two differ).
std::vector<float> tones(double seconds, std::initializer_list<std::pair<double, double>> hz_amplitude,
                         int channels = 1) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < frames; ++f) {
    double v = 0;
    for (const auto& [hz, amplitude] : hz_amplitude) v += amplitude * std::sin(2 * kPi * hz * f / kRate);
    for (int c = 0; c < channels; ++c) out[f * channels + c] = static_cast<float>(c == 0 ? v : v / 2);
  }
  return out;
}

// Runs the limiter over `in` in pieces of the given sizes, round robin, as
// the mixer's buffers would come.
std::vector<float> limited(std::vector<float> in, int channels, const std::vector<std::size_t>& pieces) {
  Limiter lim(kRate, channels);
  std::size_t at = 0;
  for (std::size_t k = 0; at < in.size(); ++k) {
    const std::size_t n = std::min(pieces[k % pieces.size()] * static_cast<std::size_t>(channels), in.size() - at);
    lim.process(std::span<float>(in.data() + at, n));
    at += n;
  }
  return in;
}

std::size_t beyond(const std::vector<float>& s, float level) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](float v) { return std::fabs(v) > level; }));
}

TEST(Limiter, LoudSumsStayUnderTheCeilingWhateverTheBuffers) {
  struct Case {
    const char* name;
    std::vector<float> in;
    int channels;
  };
  const Case cases[] = {
      {"two full-scale sirens in phase", tones(1.0, {{440, 1.0}, {440, 1.0}}), 1},
      {"a siren, a tsunami cue, a number and a chime", tones(1.0, {{523, 0.8}, {659, 0.8}, {180, 0.8}, {1320, 0.6}}), 1},
      {"a sudden full-scale step", std::vector<float>(kRate, 1.7f), 1},
      {"stereo frames share one gain", tones(0.5, {{300, 1.2}, {900, 0.9}}, 2), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(beyond(c.in, 1.0f), 0u) << "the case must clip unlimited";
    for (const auto& out : {limited(c.in, c.channels, {1024}), limited(c.in, c.channels, {7, 333, 1, 4096})}) {
      EXPECT_EQ(beyond(out, Limiter::kCeiling), 0u);
      // Limited, not silenced: the loud part still reaches near the ceiling.
      EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.9f * Limiter::kCeiling);
    }
  }
  // Both channels of a frame are scaled alike: their ratio survives.
  const auto stereo = limited(tones(0.5, {{300, 1.2}, {900, 0.9}}, 2), 2, {1024});
  for (std::size_t f = kRate / 10; f < stereo.size() / 2; f += 97) {
    EXPECT_NEAR(stereo[2 * f + 1], stereo[2 * f] / 2, 1e-5) << f;
  }
}

TEST(Limiter, MixUpToFullScalePassesUntouchedOnlyDelayed) {
  // A siren alone at full volume, reaching full scale but not past it: a
  // cue as loud as its file allows is what the file holds, not less.
  auto in = tones(0.5, {{440, 0.9}, {1100, 0.1}});
  in[4000] = 1.0f;
  in[4001] = -1.0f;
  float peak = 0;
  for (const float v : in) peak = std::max(peak, std::fabs(v));
  ASSERT_EQ(peak, 1.0f);
  const auto out = limited(in, 1, {1024});
  const std::size_t delay = Limiter(kRate, 1).delay_frames();
  ASSERT_GT(delay, 0u);
  ASSERT_LT(delay, static_cast<std::size_t>(kRate / 100)) << "a delay that would be heard";
  for (std::size_t i = 0; i < delay; ++i) EXPECT_EQ(out[i], 0.0f);
  for (std::size_t i = delay; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - delay]) << i;
}

// Limiting is not clipping: a sine twice too loud comes out a sine, scaled,
// with almost nothing else in it (clipped, it would carry a fifth of its
// level in harmonics).
TEST(Limiter, LimitedSineStaysASine) {
  const auto in = tones(1.0, {{440, 2.0}});
  const auto out = limited(in, 1, {1024});
  const std::size_t delay = Limiter(kRate, 1).delay_frames();
  // Past the first peak: the least-squares scale of the input that best
  // matches the output, and what is left over.
  double cross = 0;
  double energy = 0;
  for (std::size_t i = kRate / 10; i < out.size(); ++i) {
    cross += static_cast<double>(out[i]) * in[i - delay];
    energy += static_cast<double>(in[i - delay]) * in[i - delay];
  }
  const double scale = cross / energy;
  double residual = 0;
  double signal = 0;
  for (std::size_t i = kRate / 10; i < out.size(); ++i) {
    const double r = out[i] - scale * in[i - delay];
    residual += r * r;
    signal += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_NEAR(scale, Limiter::kCeiling / 2.0, 0.02);
  EXPECT_LT(std::sqrt(residual / signal), 0.01) << "distortion above -40 dB";
}

TEST(Limiter, GainComesBackAfterThePeaks) {
  // A loud burst, then a quiet tone: after the release the quiet tone is
  // heard at its own level again, not ducked for ever.
  auto in = tones(0.3, {{440, 3.0}});
  const auto quiet = tones(2.0, {{440, 0.3}});
  in.insert(in.end(), quiet.begin(), quiet.end());
  const auto out = limited(in, 1, {1024});
  const std::size_t delay = Limiter(kRate, 1).delay_frames();
  const std::size_t late = in.size() - kRate / 2;
  float in_peak = 0;
  float out_peak = 0;
  for (std::size_t i = late; i < in.size(); ++i) {
    in_peak = std::max(in_peak, std::fabs(in[i - delay]));
    out_peak = std::max(out_peak, std::fabs(out[i]));
  }
  EXPECT_NEAR(out_peak, in_peak, 0.01f * in_peak);
  // Right after the burst it is still held down.
  float early_peak = 0;
  for (std::size_t i = static_cast<std::size_t>(0.3 * kRate) + delay + 10; i < static_cast<std::size_t>(0.32 * kRate); ++i) {
    early_peak = std::max(early_peak, std::fabs(out[i]));
  }
  EXPECT_LT(early_peak, 0.5f * 0.3f);
}

// And all the way back: once the limiter has settled after the last peak, a
// quiet tone comes out as it went in, sample for sample, however far down the
// peak took the gain. (Stepped towards unity in a float near 1, the gain
// stalled 3.6e-4 short of it, and every later cue played that much lower.)
TEST(Limiter, GainIsBackAtExactlyUnityOnceSettled) {
  const std::size_t delay = Limiter(kRate, 1).delay_frames();
  for (const double burst : {1.01, 2.0, 1e6}) {
    SCOPED_TRACE(burst);
    auto in = tones(0.3, {{440, burst}});
    in.resize(in.size() + static_cast<std::size_t>(Limiter::kSettleSeconds * kRate), 0.0f);
    const std::size_t quiet_from = in.size();
    const auto quiet = tones(0.5, {{440, 0.5}, {1100, 0.2}});
    in.insert(in.end(), quiet.begin(), quiet.end());
    const auto out = limited(in, 1, {1024});
    std::size_t differ = 0;
    for (std::size_t i = quiet_from + delay; i < in.size(); ++i) differ += out[i] != in[i - delay] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "of " << in.size() - quiet_from - delay << " samples; gain "
                          << out[quiet_from + delay + 100] / in[quiet_from + 100];
  }
}

TEST(Limiter, BrokenSamplesAreSilenceAndLeaveTheGainAlone) {
  auto in = tones(0.5, {{440, 0.5}});
  in[1000] = std::numeric_limits<float>::quiet_NaN();
  in[2000] = std::numeric_limits<float>::infinity();
  in[3000] = -std::numeric_limits<float>::infinity();
  const auto out = limited(in, 1, {1024});
  const std::size_t delay = Limiter(kRate, 1).delay_frames();
  for (const std::size_t at : {1000u, 2000u, 3000u}) EXPECT_EQ(out[at + delay], 0.0f) << at;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    if (i >= delay && i - delay != 1000 && i - delay != 2000 && i - delay != 3000) {
      ASSERT_EQ(out[i], in[i - delay]) << i;
    }
  }
}

}  // namespace
}  // namespace tesk_audio::limiter
