#include "tesk_app/intake.hpp"

#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity_kind.hpp"
#include "tesk_core/tts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

namespace {

using tesk_core::EewReport;

bool speech_on(const IntakeContext& ctx) {
  return ctx.audio_config != nullptr && ctx.audio_config->tts_enabled && !ctx.audio_config->mute;
}

// After the merge, so that what sounds is what the store shows: a report
// the store refused, or one that only repeats a stored report (sent again,
// or the same number from another feed), is remembered as heard but makes
// no sound. The engine remembers by the store's reference of the event, so
// one quake brought by two feeds sounds its first report and its warning
// once. A report the store did not keep at all belongs to no event.
void gate_audio(const EewReport& r, const tesk_core::EewTaken& taken, const IntakeContext& ctx) {
  if (ctx.audio == nullptr || taken.event_ref == tesk_core::kNoEventRef) return;
  const tesk_core::EewMerge merge = taken.merge;
  const bool warning = r.is_warning && !r.is_cancel;
  if (tesk_core::origin_is_stale(r.origin_ms, *ctx.clock)) {
    ctx.audio->seed_eew_seen(taken.event_ref, r.serial, warning);
    return;
  }
  if (tesk_core::agency::agency_family(r.source) != tesk_core::agency::AgencyFamily::Jma) return;
  // During the splash remembered as heard, its warning too, so it never
  // sounds later either.
  if (!ctx.splash_over) {
    ctx.audio->seed_eew_seen(taken.event_ref, r.serial, warning);
    return;
  }
  const bool news = merge == tesk_core::EewMerge::Added || merge == tesk_core::EewMerge::Advanced;
  // A stored number that comes again as a warning is no repeat: the engine
  // sounds the warning it has not sounded yet.
  const bool raised = merge == tesk_core::EewMerge::Resent && warning;
  if (!news && !raised) {
    ctx.audio->seed_eew_seen(taken.event_ref, r.serial);
    return;
  }
  const bool caution = r.intensity_kind == tesk_core::IntensityKind::Jma && !r.is_assumption && r.level > 2;
  ctx.audio->on_eew(taken.event_ref, r.serial, r.is_final, r.is_cancel, r.is_warning, caution);
}

// Every event is spoken on its own, whatever other quake its agency reports
// meanwhile: the memory is per event, not per agency.
void prepare_speech(const tesk_core::AppSnapshot& snapshot, const EewReport& r, tesk_core::EventRef key,
                    const IntakeContext& ctx, IntakeMemory& memory) {
  if (!speech_on(ctx) || r.is_cancel || tesk_core::origin_is_stale(r.origin_ms, *ctx.clock)) return;
  // The store keeps one report per event. When that is not this one as it
  // came (refused, or another feed's report kept), the kept report was (or
  // will be) spoken on its own arrival.
  const auto stored = std::find_if(snapshot.eews.begin(), snapshot.eews.end(),
                                   [&](const EewReport& e) { return e.event_ref == key; });
  if (stored == snapshot.eews.end() || !tesk_core::is_wave_candidate(*stored)) return;
  const EewReport& e = *stored;
  if (e.source != r.source || e.event_id != r.event_id || e.serial != r.serial ||
      !(std::fabs(e.magnitude - r.magnitude) < 0.05)) {
    return;
  }

  std::string text = tesk_core::tts::build_eew_tts_script(e);
  if (auto it = memory.spoken_texts.find(key); it != memory.spoken_texts.end() && it->second == text) return;
  if (auto it = memory.spoken_reports.find(key);
      it != memory.spoken_reports.end() && !speech_worthy_change(e, it->second)) {
    return;
  }
  // During the splash the text is recorded as spoken without being queued,
  // so it is not spoken after the splash either.
  if (ctx.splash_over && ctx.speak) ctx.speak(text);
  memory.spoken_reports.insert_or_assign(key, e);
  memory.spoken_texts.insert_or_assign(key, std::move(text));
}

}  // namespace

void forget_pruned_events(const tesk_core::AppSnapshot& snapshot, IntakeMemory& memory) {
  const auto stored = [&](tesk_core::EventRef ref) {
    return std::any_of(snapshot.eews.begin(), snapshot.eews.end(),
                       [&](const EewReport& e) { return e.event_ref == ref; });
  };
  std::erase_if(memory.spoken_reports, [&](const auto& entry) { return !stored(entry.first); });
  std::erase_if(memory.spoken_texts, [&](const auto& entry) { return !stored(entry.first); });
}

bool speech_worthy_change(const EewReport& now, const EewReport& spoken) {
  // Magnitudes come as one-decimal texts: 4.8 - 4.7 is 0.09999999999999964
  // in doubles, and a tenth must count as a tenth.
  constexpr double kTenth = 0.1 - 1e-9;
  // The depth is not said: a feed that gives none (10 km assumed) and one
  // that gives 12 km say the same.
  const auto said_intensity = [](const EewReport& r) {
    return tesk_core::tts::intensity_phrase(r.intensity_kind == tesk_core::IntensityKind::Cn, r.intensity_text,
                                            r.level);
  };
  return now.serial != spoken.serial || std::fabs(now.magnitude - spoken.magnitude) >= kTenth ||
         said_intensity(now) != said_intensity(spoken);
}

void take_event(tesk_core::AppSnapshot& snapshot, tesk_net::bus::NetEvent event, const IntakeContext& ctx,
                IntakeMemory& memory) {
  std::optional<EewReport> eew;
  if (const auto* e = event.get_if<tesk_net::bus::NetEvent::Eew>()) eew = e->report;
  const auto taken = tesk_net::apply_event_filtered(snapshot, std::move(event), ctx.filters);
  if (!eew || !taken) return;
  gate_audio(*eew, *taken, ctx);
  if (taken->event_ref != tesk_core::kNoEventRef) prepare_speech(snapshot, *eew, taken->event_ref, ctx, memory);
  // A merge prunes the store's list: a single pass over a short list.
  forget_pruned_events(snapshot, memory);
}

std::size_t drain_events(tesk_net::NetHub& hub, tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx,
                         IntakeMemory& memory) {
  std::size_t taken = 0;
  for (;;) {
    auto next = hub.try_recv();
    auto* event = std::get_if<tesk_net::bus::NetEvent>(&next);
    if (event == nullptr) break;
    take_event(snapshot, std::move(*event), ctx, memory);
    ++taken;
  }
  return taken;
}

void take_pending_records(tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx) {
  std::vector<tesk_core::EqRecord> records = std::move(snapshot.pending_records);
  snapshot.pending_records.clear();
  if (!speech_on(ctx) || !ctx.splash_over || !ctx.speak) return;
  // A list or history brings its newest quake first: said oldest first, as
  // the quakes came (the store sets aside only records with an origin).
  std::stable_sort(records.begin(), records.end(), [](const tesk_core::EqRecord& a, const tesk_core::EqRecord& b) {
    return a.origin_ms < b.origin_ms;
  });
  // One text for the frame: the speech worker keeps only the newest of the
  // texts queued while it speaks, and none of these may be lost to another.
  std::string text;
  for (const tesk_core::EqRecord& record : records) {
    if (!text.empty()) text += "。";
    text += tesk_core::tts::build_record_tts_script(record);
  }
  if (!text.empty()) ctx.speak(std::move(text));
}

}  // namespace quorvel
