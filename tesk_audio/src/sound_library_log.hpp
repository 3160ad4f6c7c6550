#pragma once
// The sound library (ALSA, under SDL) writes its complaints to the error
// stream by default: a machine without a sound card gets a screenful of
// "ALSA lib … Unknown PCM default" at every start, beside the one warning
// that says the same in the log. Its messages go to the log instead.

namespace tesk_audio::player {

// Routes the sound library's messages to the log at debug level, target
// "tesk_audio::player", each distinct message once: looking for a device it
// walks its configuration several times and says the same each time.
// Installs once per process; any thread, and the library may call the route
// from any thread (its output thread included).
void route_sound_library_messages();

}  // namespace tesk_audio::player
