/*
 * Draws the about page in one pass, top to bottom: an optional logo, the version, a short
 * description and five blocks of heading and text. Nothing is kept between calls; the body texts
 * go through i18n::t on each draw, so a language change shows the next time the page is drawn.
 */
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/i18n_keys.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;

namespace {

constexpr std::string_view kVersion = "1.5.1";

// Expects both strings already translated, since it hands them to text_wrapped as they are.
void block(Context& ctx, std::string_view heading, std::string_view body) {
  const SettingsChrome& c = CHROME;
  text_wrapped(ctx, heading, 13.0F, c.text, true);
  text_wrapped(ctx, body, 12.0F, c.text_dim);
}

}  // namespace

void draw_about(Context& ctx, std::optional<ImTextureID> logo) {
  const SettingsChrome& c = CHROME;
  // Without a logo the gap below it is left out too, so the section starts at the top.
  if (logo) {
    ImGui::Image(*logo, ImVec2(64.0F, 64.0F));
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
  }
  section(ctx, "Quorvel · devov", "ⓘ", [&] {
    // The version replaces the braces after translation, giving "版本 Beta 1.5.1" in the source
    // language.
    text_wrapped(ctx, i18n::fill(i18n::t("版本 Beta {}"), kVersion), 14.0F, c.text);
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    text_wrapped(ctx,
                 i18n::t("跨平台地震预警与速报视监客户端。聚合多源实时情报，在地图上展示震中、走时波圈与测站烈度，"
                         "并提供本机倒计时与音效播报。"),
                 13.0F, c.text);
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    block(ctx, i18n::t("数据源"), i18n::t(i18n::keys::kAboutDataSources));
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    block(ctx, i18n::t("致谢"), i18n::t(i18n::keys::kAboutCredits));
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    block(ctx, i18n::t("参考软件"), i18n::t(i18n::keys::kAboutReferencePrograms));
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    block(ctx, i18n::t("版权声明"), i18n::t(i18n::keys::kAboutSourceReferences));
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    block(ctx, i18n::t("免责声明"),
          i18n::t("本软件仅供信息展示与学习研究，不构成官方预警渠道。请以各国气象/地震主管部门发布为准；紧急情况下请遵从"
                  "当地防灾指引。开发者不保证数据的实时性、完整性与准确性。"));
    ImGui::Dummy(ImVec2(0.0F, 18.0F));
  });
}

}  // namespace tesk_ui::settings
