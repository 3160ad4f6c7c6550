/*
 * Draws the audio page, which edits the mute, volume and speech settings of the config in place
 * and can ask for a test sound. The preview button only sets a flag; the request is built after
 * all the controls have run, so it carries the volumes as they stand in the draft, saved or not.
 */
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_ui::settings {

namespace {

// The toolkit's slider over 0..1; a value from outside (a hand-edited file,
// NaN included) is pulled into the range when it is drawn.
void volume_slider(const char* id, float& value) {
  // NaN needs its own test because std::clamp would hand it back unchanged; it becomes 0, while
  // 1.7 becomes 1.0.
  value = std::isnan(value) ? 0.0F : std::clamp(value, 0.0F, 1.0F);
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(200.0F);
  ImGui::SliderFloat(id, &value, 0.0F, 1.0F, "%.2f", ImGuiSliderFlags_AlwaysClamp);
  // Keeps the stored value within 0 to 1 whatever the slider wrote.
  value = std::clamp(value, 0.0F, 1.0F);
}

}  // namespace

void draw_audio(Context& ctx, tesk_config::AppConfig& config, ActionSlot& action) {
  tesk_config::AudioConfig& audio = config.audio;
  bool preview = false;
  ImGui::PushID("audio");
  section(ctx, "音频设置", "♪", [&] {
    control_row(ctx, "静音", "", "◎", [&] { toggle("mute", audio.mute); });
    row_divider();
    control_row(ctx, "主音量", "", "◎", [&] { volume_slider("##master_volume", audio.master_volume); });
    row_divider();
    control_row(ctx, "倒计时音量", "", "◎", [&] { volume_slider("##countdown_volume", audio.countdown_volume); });
    row_divider();
    control_row(ctx, "Windows TTS", "预警/速报语音播报（系统朗读）", "◎", [&] { toggle("tts", audio.tts_enabled); });
    row_divider();
    control_row(ctx, "试听", "按草稿音量立即试听（无需先保存）", "▶",
                [&] { preview = glass_btn(ctx, "试听首报音", true); });
  });
  ImGui::Dummy(ImVec2(0.0F, 18.0F));
  ImGui::PopID();
  if (preview) {
    // The mute state goes along with the volumes, so whoever plays the sound can take it into
    // account.
    action = PreviewAudioAction{
        .event_pack = audio.event_pack,
        .countdown_pack = audio.countdown_pack,
        .volumes = {audio.master_volume, audio.countdown_volume},
        .mute = audio.mute,
    };
  }
}

}  // namespace tesk_ui::settings
