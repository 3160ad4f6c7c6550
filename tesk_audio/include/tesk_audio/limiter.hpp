#pragma once
// The output's peak limiter. The mixer adds its channels without headroom:
// two sirens of two quakes, or a siren under a tsunami cue, a number and a
// chime, sum past full scale, and a clipped siren is a distorted one. The mix
// is made in floating point, which the mixer does not clamp, and this brings
// each frame under the ceiling with a gain that falls before a peak arrives
// and recovers slowly after it, so what was loud stays clean rather than
// clipped. A mix that stays within full scale passes untouched, only
// delayed by the look-ahead, once the gain is back from the last louder mix
// (`kSettleSeconds`): a sound alone, at any volume, is heard as its file has
// it.
//
// Owned by the player; `process` runs on the audio library's output thread
// only (the mixer's post-mix step). Allocates only when made.

#include <cstddef>
#include <span>
#include <vector>

namespace tesk_audio::limiter {

class Limiter {
 public:
  // Full scale: a lone sound that reaches it is not a clip to be lowered.
  // The mix is at the rate the device was opened at; only hardware running
  // at another rate has SDL convert it after this, where a peak at full
  // scale can ring a fraction of a decibel past it.
  static constexpr float kCeiling = 1.0f;
  // How far ahead the gain falls: long enough that the fall is a smooth
  // slope rather than a step, short enough not to be heard as a delay.
  static constexpr double kLookaheadSeconds = 0.002;
  // How fast the gain comes back once the peaks are gone: slow enough not
  // to follow a siren's own waveform.
  static constexpr double kReleaseSeconds = 0.25;
  // How long after the last peak the gain is back at exactly unity, whatever
  // the peak: its distance from unity falls by e every `kReleaseSeconds`, and
  // below 2^-25 the gain is 1 in float (25 ln 2 release times, 4.33 s), with
  // the look-ahead on top.
  static constexpr double kSettleSeconds = 4.4;

  // `channels` samples a frame, interleaved, at `rate` frames a second.
  Limiter(int rate, int channels);

  // Limits interleaved frames in place. Frames may come split across calls
  // in any way; a partial frame at the end is left as it is. A sample that is
  // not a number or infinite is taken as silence.
  void process(std::span<float> samples);

  // Frames by which the output trails the input.
  std::size_t delay_frames() const { return lookahead_; }

 private:
  std::size_t channels_;
  std::size_t lookahead_;  // frames
  double release_;         // share of the gain's distance below unity kept per frame
  // The last `lookahead_` input frames, interleaved; the oldest leaves next.
  std::vector<float> delay_;
  std::size_t delay_pos_ = 0;  // frame index into `delay_`
  // The held gains of the last `lookahead_ + 1` frames, whose mean is the
  // gain applied: each held gain is at most what its own frame needs for as
  // long as the window reaches back to that frame, so the mean is too.
  std::vector<float> window_;
  std::size_t window_pos_ = 0;
  double window_sum_ = 0;
  // How far the held gain is below unity: 0 once it is back.
  double reduction_ = 0;
  std::size_t hold_ = 0;  // frames the held gain stays before it releases
};

}  // namespace tesk_audio::limiter
