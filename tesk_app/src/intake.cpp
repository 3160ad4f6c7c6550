#include "tesk_app/intake.hpp"

#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity_kind.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_util/num.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

namespace quorvel {

namespace {

using tesk_core::EewReport;

bool speech_on(const IntakeContext& ctx) {
  return ctx.audio_config != nullptr && ctx.audio_config->tts_enabled && !ctx.audio_config->mute;
}

// After the merge, so that what sounds is what the store shows: a report
// the store refused, or one that only repeats a stored report (sent again,
// or the same number from another feed), is remembered as heard but makes
// no sound.
void gate_audio(const EewReport& r, std::optional<tesk_core::EewMerge> merge, const IntakeContext& ctx) {
  if (ctx.audio == nullptr) return;
  if (tesk_core::origin_is_stale(r.origin_ms, *ctx.clock)) {
    ctx.audio->seed_eew_seen(r.source, r.event_id, r.serial);
    return;
  }
  if (tesk_core::agency::agency_family(r.source) != tesk_core::agency::AgencyFamily::Jma) return;
  const bool news = merge == tesk_core::EewMerge::Added || merge == tesk_core::EewMerge::Advanced;
  // During the splash remembered as heard, so it never sounds later either.
  if (!ctx.splash_over || !news) {
    ctx.audio->seed_eew_seen(r.source, r.event_id, r.serial);
    return;
  }
  const bool caution = r.intensity_kind == tesk_core::IntensityKind::Jma && !r.is_assumption && r.level > 2;
  ctx.audio->on_eew(r.source, r.event_id, r.serial, r.is_final, r.is_cancel, r.is_warning, caution);
}

void prepare_speech(const tesk_core::AppSnapshot& snapshot, const EewReport& r, const IntakeContext& ctx,
                    SpeechMemory& memory) {
  if (!speech_on(ctx) || r.is_cancel || tesk_core::origin_is_stale(r.origin_ms, *ctx.clock)) return;
  const auto entries = tesk_core::eew_sidebar_entries(snapshot.eews);
  const tesk_core::EewReport* e = nullptr;
  for (const auto& entry : entries) {
    if (entry.report != nullptr && tesk_core::same_eew_event(*entry.report, r)) {
      e = entry.report;
      break;
    }
  }
  if (e == nullptr) return;
  // Another feed's report represents the event: that one was (or will be)
  // spoken on its own arrival.
  if (e->serial != r.serial || !(std::fabs(e->magnitude - r.magnitude) < 0.05) || e->source != r.source) return;

  std::string key{tesk_core::eew_sidebar_group_key(e->source)};
  std::string text = tesk_core::tts::build_eew_tts_script(*e);
  if (auto it = memory.spoken_texts.find(key); it != memory.spoken_texts.end() && it->second == text) return;
  if (auto it = memory.spoken_reports.find(key);
      it != memory.spoken_reports.end() && !speech_worthy_change(*e, it->second)) {
    return;
  }
  // During the splash the text is recorded as spoken without being queued,
  // so it is not spoken after the splash either.
  if (ctx.splash_over && ctx.speak) ctx.speak(text);
  memory.spoken_reports.insert_or_assign(key, *e);
  memory.spoken_texts.insert_or_assign(std::move(key), std::move(text));
}

}  // namespace

bool speech_worthy_change(const EewReport& now, const EewReport& spoken) {
  // Magnitudes come as one-decimal texts: 4.8 - 4.7 is 0.09999999999999964
  // in doubles, and a tenth must count as a tenth.
  constexpr double kTenth = 0.1 - 1e-9;
  const auto whole_km = [](double km) { return tesk_util::num::saturating_cast<std::int32_t>(km); };
  return now.event_id != spoken.event_id || now.serial != spoken.serial ||
         std::fabs(now.magnitude - spoken.magnitude) >= kTenth || whole_km(now.depth_km) != whole_km(spoken.depth_km) ||
         now.level != spoken.level || now.intensity_text != spoken.intensity_text;
}

void take_event(tesk_core::AppSnapshot& snapshot, tesk_net::bus::NetEvent event, const IntakeContext& ctx,
                SpeechMemory& memory) {
  std::optional<EewReport> eew;
  if (const auto* e = event.get_if<tesk_net::bus::NetEvent::Eew>()) eew = e->report;
  const auto merge = tesk_net::apply_event_filtered(snapshot, std::move(event), ctx.filters);
  if (!eew) return;
  gate_audio(*eew, merge, ctx);
  prepare_speech(snapshot, *eew, ctx, memory);
}

std::size_t drain_events(tesk_net::NetHub& hub, tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx,
                         SpeechMemory& memory) {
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

void take_pending_record(tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx) {
  std::optional<tesk_core::EqRecord> record = std::move(snapshot.pending_record);
  snapshot.pending_record.reset();
  if (!speech_on(ctx) || !record || !ctx.splash_over || !ctx.speak) return;
  ctx.speak(tesk_core::tts::build_record_tts_script(*record));
}

}  // namespace quorvel
