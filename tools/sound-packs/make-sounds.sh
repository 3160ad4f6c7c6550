#!/usr/bin/env bash
# Makes every sound of the packs under resources/media/sound from scratch with
# sox (tones, chimes, sirens) and espeak-ng (spoken countdown numbers), and the
# small fixtures of the audio tests. The output is deterministic enough to be
# reviewed by ear; rerun after changing a recipe and commit the results.
#
#   tools/sound-packs/make-sounds.sh [output-root]
#
# Sounds are mono, 48 kHz Ogg Vorbis at a low quality setting: alert cues are
# simple tones and must stay small. Every cue is shorter than 3 s.
set -euo pipefail
cd "$(dirname "$0")/../.."

root="${1:-resources/media/sound}"
fixtures="tesk_audio/tests/data"
rate=22050
quality=3

# Repeatable: sox seeds its dither and the Ogg stream numbers alike on every
# run, so a rerun rewrites only the cues whose recipe changed.
sox() { command sox -R "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# tmp: a fresh temporary WAV name in $work (callers run in subshells, so a
# counter would not survive).
tmp() { mktemp -p "$work" XXXXXXXX.wav; }

# tone <timbre> <seconds> <frequency or sweep> [extra effects...] -> path
# A short note with a soft attack and release so notes never click.
tone() {
  local timbre="$1" len="$2" freq="$3"; shift 3
  local out; out="$(tmp)"
  sox -q -n -r "$rate" -c 1 -b 16 "$out" synth "$len" "$timbre" "$freq" fade q 0.01 "$len" 0.04 "$@"
  echo "$out"
}

# chime <seconds> <note> -> path: a plucked bell-like note.
chime() {
  local out; out="$(tmp)"
  sox -q -n -r "$rate" -c 1 -b 16 "$out" synth "$1" pluck "$2" fade q 0.005 "$1" 0.15
  echo "$out"
}

gap() {
  local out; out="$(tmp)"
  sox -q -n -r "$rate" -c 1 -b 16 "$out" trim 0 "$1"
  echo "$out"
}

# The cues are made at 22,050 Hz, then stored at 48 kHz, the rate the player
# mixes at, so that nothing converts them on the way out: a 22,050 Hz cue
# normalised near full scale rings past it when the player resamples it,
# and the player would have to bring a lone cue down. Vorbis adds ripple of
# its own to sharp waveforms, so the decoded peak is checked too.
out_rate=48000
decoded_limit=0.99

# decoded_peak <file.ogg>: the peak of the decoded sound, 0..1.
decoded_peak() {
  sox "$1" -n stat 2>&1 |
    awk '/^Maximum amplitude/ { hi = $3 } /^Minimum amplitude/ { lo = -$3 } END { print (hi > lo ? hi : lo) }'
}

# finish <out.ogg> <peak dBFS> <parts...>: joins the parts, normalises the
# peak to the given level, converts them to the player's rate and writes Ogg
# Vorbis; when the decoded cue would pass `decoded_limit`, it is made again
# half a decibel quieter.
finish() {
  local out="$1" peak="$2"; shift 2
  mkdir -p "$(dirname "$out")"
  local try
  for try in 1 2 3 4 5 6; do
    sox -q "$@" -C "$quality" "$out" gain -n "$peak" rate -v "$out_rate"
    if awk -v p="$(decoded_peak "$out")" -v l="$decoded_limit" 'BEGIN { exit !(p <= l) }'; then return; fi
    peak="$(awk -v p="$peak" 'BEGIN { print p - 0.5 }')"
  done
  echo "make-sounds: $out still peaks above $decoded_limit at $peak dBFS" >&2
  exit 1
}

# loudest_db <file>: the RMS level of its loudest tenth of a second (dBFS),
# what the ear takes for the loudness of a short cue: windows of 100 ms
# every 50 ms, as the pack tests measure it.
loudest_db() {
  sox "$1" -t dat -r 48000 -c 1 - | awk '
    /^;/ { next }
    { s += $2 * $2; if (++n == 2400) { half[h++] = s; s = 0; n = 0 } }
    END {
      best = 0
      for (i = 0; i + 1 < h; i++) if (half[i] + half[i + 1] > best) best = half[i] + half[i + 1]
      print (best > 0 ? 10 * log(best / 4800) / log(10) : -200)
    }'
}

# finish_under <ceiling dBFS> <out.ogg> <peak dBFS> <parts...>: as finish,
# then, while the cue's loudest tenth of a second is above the ceiling,
# made again that much quieter.
finish_under() {
  local ceiling="$1" out="$2" peak="$3"; shift 3
  local try over
  for try in 1 2 3 4; do
    finish "$out" "$peak" "$@"
    over="$(awk -v l="$(loudest_db "$out")" -v c="$ceiling" 'BEGIN { if (l > c) print l - c + 0.05 }')"
    [[ -z "$over" ]] && return
    peak="$(awk -v p="$peak" -v o="$over" 'BEGIN { print p - o }')"
  done
  echo "make-sounds: $out is still louder than $ceiling dBFS" >&2
  exit 1
}

# make_event_pack <dir> <timbre of the alarm tones>
# Loudness ladder, by the loudest tenth of a second rather than by peak (a
# sustained siren sounds far louder than a chime of the same peak): warnings
# loudest (an overdriven siren at -1 dBFS), then tsunami issues (-2),
# cancellations and cautions (-4.5), first reports (-2, but decaying chimes),
# updates and prompts quieter (-9), so a warning is never taken for an update
# and a caution never sounds like a warning. The peaks only set the ladder
# up: each cue is then measured against the warning and made quieter where
# it comes too close (a square wave's tsunami pulses sound as loud as its
# tremolo siren at a lower peak). The pack tests want the early-warning
# cues 2 dB and the tsunami cues 1 dB under the warning; half a decibel
# more here leaves room for how decoders differ.
make_event_pack() {
  local dir="$1" t="$2"
  mkdir -p "$dir"

  # Warning: three fast rising siren sweeps, the loudest cue of the pack; the
  # overdrive fills out the waveform so it is loud, not just high in peak.
  local up; up="$(tone "$t" 0.7 500-1600 tremolo 12 30 overdrive 6 gain -3)"
  finish "$dir/warn.ogg" -1 "$up" "$(gap 0.05)" "$up" "$(gap 0.05)" "$up"
  local warn eew_under tsunami_under
  warn="$(loudest_db "$dir/warn.ogg")"
  eew_under="$(awk -v w="$warn" 'BEGIN { print w - 2.5 }')"
  tsunami_under="$(awk -v w="$warn" 'BEGIN { print w - 1.5 }')"

  # First report: three rising chimes, heard as "something new".
  finish_under "$eew_under" "$dir/issue.ogg" -2 "$(chime 0.35 E5)" "$(chime 0.35 A5)" "$(chime 0.7 E6)"

  # Update: two quiet, short level beeps.
  finish_under "$eew_under" "$dir/update.ogg" -9 "$(tone sine 0.15 880)" "$(gap 0.08)" "$(tone sine 0.15 880)"

  # Final report: a settling descent ending on a long low chime.
  finish_under "$eew_under" "$dir/final.ogg" -4 "$(chime 0.3 C6)" "$(chime 0.3 G5)" "$(chime 0.8 C5)"

  # Cancellation: the one falling pattern, two downward glides.
  finish_under "$eew_under" "$dir/cancel.ogg" -4.5 \
    "$(tone "$t" 0.6 1200-300)" "$(gap 0.1)" "$(tone "$t" 0.6 1200-300)"

  # Prompt: a single soft ping.
  finish_under "$eew_under" "$dir/prompt.ogg" -9 "$(tone sine 0.25 1000)"

  # Caution: a two-tone high-low alternation, three times.
  local hi lo
  hi="$(tone "$t" 0.18 988)"; lo="$(tone "$t" 0.18 740)"
  finish_under "$eew_under" "$dir/caution.ogg" -4.5 "$hi" "$lo" "$hi" "$lo" "$hi" "$lo"

  # Tsunami: the grade is the number of pulses.
  local g parts
  for g in 1 2 3; do
    parts=()
    for ((i = 0; i < g; i++)); do parts+=("$(tone "$t" 0.55 250-800)" "$(gap 0.1)"); done
    finish_under "$tsunami_under" "$dir/tsunami${g}_issue.ogg" -2 "${parts[@]}"
    parts=()
    for ((i = 0; i < g; i++)); do parts+=("$(tone sine 0.12 660)" "$(gap 0.1)"); done
    finish_under "$tsunami_under" "$dir/tsunami${g}_update.ogg" -9 "${parts[@]}"
    parts=()
    for ((i = 0; i < g; i++)); do parts+=("$(tone "$t" 0.45 900-250)" "$(gap 0.1)"); done
    finish_under "$tsunami_under" "$dir/tsunami${g}_cancel.ogg" -3 "${parts[@]}"
  done
}

# speak <text> -> path: Mandarin speech, silence trimmed at both ends.
speak() {
  local raw out
  raw="$(tmp)"; out="$(tmp)"
  espeak-ng -v cmn -s 200 -w "$raw" "$1"
  sox -q "$raw" -r "$rate" -c 1 -b 16 "$out" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
  echo "$out"
}

make_countdown_pack() {
  local dir="$1"
  mkdir -p "$dir"
  local words=(零 一 二 三 四 五 六 七 八 九 十)
  local s
  for s in 0 1 2 3 4 5 6 7 8 9 10; do
    finish "$dir/${s}s.ogg" -1 "$(speak "${words[$s]}")"
  done
  for s in 20 30 40 50 60; do
    finish "$dir/${s}s.ogg" -1 "$(speak "${words[$((s / 10))]}十秒")"
  done
  # The loop restarts on every new second: two ticks per second, the first
  # stronger, so the rhythm holds whichever moment it is cut.
  finish "$dir/countdown_loop.ogg" -3 "$(tone square 0.05 1800)" "$(gap 0.45)" \
    "$(tone square 0.04 1400 gain -6)" "$(gap 0.46)"
}

# Link and typhoon notices stay below the warning siren: a lost link must not
# be taken for a strong quake.
make_ui_pack() {
  local dir="$1"
  mkdir -p "$dir"
  finish "$dir/connect_ok.ogg" -6 "$(chime 0.2 C6)" "$(chime 0.4 E6)"
  finish "$dir/connect_fail.ogg" -8 "$(tone square 0.25 440)" "$(tone square 0.45 330)"
  finish "$dir/notify.ogg" -8 "$(chime 0.25 A5)" "$(chime 0.5 E6)"
}

make_event_pack "$root/kova" sawtooth
make_event_pack "$root/eew" square
make_countdown_pack "$root/countdown"
make_ui_pack "$root/ui"

# Test fixtures: one short tone in each supported format (the tests make their
# own non-audio files).
mkdir -p "$fixtures"
sox -q -n -r 16000 -c 1 -b 16 "$fixtures/tone.wav" synth 0.3 sine 440 gain -3
sox -q -n -r 16000 -c 1 -b 16 "$fixtures/tone.flac" synth 0.3 sine 523 gain -3
sox -q -n -r 16000 -c 1 -C 32 "$fixtures/tone.mp3" synth 0.3 sine 659 gain -3
sox -q -n -r 16000 -c 1 -C 0 "$fixtures/tone.ogg" synth 0.3 sine 784 gain -3

# Each cue must stay short: fail the run rather than commit a long one.
find "$root" "$fixtures" -type f \( -name '*.ogg' -o -name '*.wav' -o -name '*.flac' -o -name '*.mp3' \) -print0 |
  while IFS= read -r -d '' f; do
    d="$(soxi -D "$f")"
    if awk -v d="$d" 'BEGIN { exit !(d >= 3.0) }'; then
      echo "make-sounds: $f lasts ${d}s (limit 3 s)" >&2
      exit 1
    fi
  done
echo "make-sounds: wrote $root and $fixtures"
