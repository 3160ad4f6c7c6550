/*
 * Paints a full-viewport splash through ImGui: background, logo, product name, version and a
 * status line, all faded by one opacity value. draw_splash settles first whether there is anything
 * to paint, then opens a window over the main viewport, takes the clicks and adds its layers back
 * to front. Palette colours pass through with_alpha and image tints through alpha_of, so the
 * layers fade together.
 */
#include "tesk_ui/splash.hpp"

#include "tesk_ui/i18n.hpp"
#include "tesk_ui/text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tesk_ui::splash {

namespace {

constexpr std::string_view kVersion = "1.5.1";

// Clamping comes before the cast because converting an out-of-range float to an 8-bit integer is
// undefined. The fraction is dropped: opacity 0.5 with scale 255 gives 127.
std::uint8_t alpha_of(float opacity, float scale) {
  const float a = std::clamp(opacity * scale, 0.0F, 255.0F);
  return static_cast<std::uint8_t>(a);
}

}  // namespace

theme::Color with_alpha(theme::Color color, float opacity) {
  const float o = std::isnan(opacity) ? 0.0F : std::clamp(opacity, 0.0F, 1.0F);
  const long a = std::clamp(std::lround(o * static_cast<float>(color.a)), 0L, 255L);
  if (a == 0) return {0, 0, 0, 0};
  color.a = static_cast<std::uint8_t>(a);
  return color;
}

// A non-empty text wins over any status, Failed included. The result may view basemap.text, so use
// it while basemap is unchanged.
std::string_view splash_status_line(const BasemapProgress& basemap) {
  if (!basemap.text.empty()) return basemap.text;
  switch (basemap.status) {
    case BasemapLoad::Loading:
      return i18n::t("正在加载世界底图…");
    case BasemapLoad::WorldReady:
      return i18n::t("正在加载区划…");
    case BasemapLoad::Failed:
      return i18n::t("底图加载失败");
    default:
      return i18n::t("正在启动…");
  }
}

void draw_splash(Context& ctx, brand::BrandTextures& textures, const theme::ThemePalette& palette,
                 const BasemapProgress& basemap, float opacity) {
  // NaN must be caught here: it would pass through std::clamp and also fail the comparison below,
  // so drawing would go on.
  if (std::isnan(opacity)) return;
  opacity = std::clamp(opacity, 0.0F, 1.0F);
  if (opacity <= 0.001F) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect rect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
  // A minimised window has no size to cover (and the toolkit refuses a
  // click area of none).
  if (!(rect.GetWidth() >= 1.0F && rect.GetHeight() >= 1.0F)) return;
  ImGui::SetNextWindowPos(rect.Min);
  ImGui::SetNextWindowSize(rect.GetSize());
  // Above every panel of the main window, every frame.
  ImGui::SetNextWindowFocus();
  // Zero padding puts the click-eating button at the window's corner, so it covers the whole rect.
  // Begin reads both values, hence the pop right after it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::Begin("##splash", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  // The whole screen takes the clicks, so none reaches the window below.
  ImGui::InvisibleButton("##splash_eats_clicks", rect.GetSize());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c = rect.GetCenter();
  const ImU32 tint = IM_COL32(255, 255, 255, alpha_of(opacity, 255.0F));
  if (const auto bg = textures.splash_bg_texture()) {
    // The larger ratio makes the image cover the viewport without distortion. At 1920x1080 the
    // ratios are 1.875 and about 1.81, so it is drawn 1920 wide and about 1119 high, losing some
    // 20 pixels at top and bottom.
    const float scale = std::max(rect.GetWidth() / 1024.0F, rect.GetHeight() / 597.0F);
    const ImVec2 half(512.0F * scale, 298.5F * scale);
    dl->AddImage(*bg, ImVec2(c.x - half.x, c.y - half.y), ImVec2(c.x + half.x, c.y + half.y), ImVec2(0, 0),
                 ImVec2(1, 1), tint);
    dl->AddRectFilled(rect.Min, rect.Max, IM_COL32(0, 0, 0, alpha_of(opacity, 70.0F)));
  } else {
    dl->AddRectFilled(rect.Min, rect.Max, with_alpha(palette.canvas, opacity).u32());
  }
  if (const auto logo = textures.logo_texture()) {
    dl->AddImage(*logo, ImVec2(c.x - 48.0F, c.y - 96.0F), ImVec2(c.x + 48.0F, c.y), ImVec2(0, 0), ImVec2(1, 1), tint);
  }
  text::paint(ctx, *dl, ImVec2(c.x, c.y + 28.0F), text::Anchor::CenterCenter, "Quorvel", 28.0F,
              with_alpha(palette.text, opacity).u32());
  const std::string version = i18n::fill(i18n::t("dovad  v{}"), kVersion);
  text::paint(ctx, *dl, ImVec2(c.x, c.y + 56.0F), text::Anchor::CenterCenter, version, 14.0F,
              with_alpha(palette.text_muted, opacity).u32());
  // The 40 pixels leave at least 20 free on each side of the centred line.
  const std::string status = text::fit_with_ellipsis(ctx, splash_status_line(basemap), 13.0F, rect.GetWidth() - 40.0F);
  text::paint(ctx, *dl, ImVec2(c.x, c.y + 92.0F), text::Anchor::CenterCenter, status, 13.0F,
              with_alpha(palette.text_faint, opacity).u32());
  ImGui::End();
}

}  // namespace tesk_ui::splash
