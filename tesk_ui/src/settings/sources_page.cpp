/*
 * Draws the page of data sources: a status list, then a section for each feed whose switches and
 * fields write straight into the config they are given. It does no network work itself;
 * draw_sources only reports that the exchange button was pressed, and the caller acts on it. The
 * rows come from a few local helpers over the shared widgets, and a saved token passes through
 * shorten_token before it is shown. Several sections draw their detail rows only while their main
 * switch is on, and hiding a row leaves its value as it was.
 */
#include "tesk_net/auth.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/i18n_keys.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"

#include <array>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;

namespace {

// A row icon, the same whether the switch is on or off.
constexpr std::string_view kOn = "⚡";
// The untranslated title is also the id of the row and its switch, so titles must differ within a
// section, while a change of language leaves the ids alone.
void toggle_row(Context& ctx, std::string_view icon, std::string_view title, std::string_view hint, bool& value) {
  control_row(ctx, title, hint, icon, [&] { toggle(title, value); });
}

// Each entry pairs a label with the value stored for it. The closed box shows `face`, which the
// caller works out, so a value that matches no entry still has a caption but no highlighted line.
void choice_box(Context& ctx, const char* id, std::string& value, std::string_view face,
                std::span<const std::pair<std::string_view, std::string_view>> entries) {
  ctx.need_glyphs(face);
  // Moves the cursor to centre the box in its row, so it has to come before the combo is placed.
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(200.0F);
  // The toolkit wants a terminated string and a view need not be one, hence the copies here and
  // for each label.
  const std::string face_text(face);
  if (ImGui::BeginCombo(id, face_text.c_str())) {
    for (const auto& [label, v] : entries) {
      const std::string label_text(label);
      if (ImGui::Selectable(label_text.c_str(), value == v)) value = std::string(v);
    }
    // Unlike EndChild, this is due only when BeginCombo returned true.
    ImGui::EndCombo();
  }
}

void token_lines(Context& ctx, const tesk_config::TeskSourceConfig& tesk) {
  const SettingsChrome& c = CHROME;
  if (!tesk.refresh_token) {
    text_wrapped(ctx, i18n::t("尚未保存长期 Token。也可设环境变量 TESK_REFRESH_TOKEN。"), 11.5F, c.text_dim);
  } else {
    std::string exp;
    // Without a date exp stays empty, and the placeholder simply vanishes from the line below.
    if (auto date = tesk_net::auth::format_expire_date(tesk.refresh_expire_at)) {
      exp = i18n::fill(i18n::t("（约至 {d}）"), {{"{d}", *date}});
    }
    const std::string short_token = shorten_token(*tesk.refresh_token);
    // One pass: a token that happens to hold "{exp}" stays as it is.
    const std::string line =
        i18n::fill(i18n::t("长期 Token：{short}{exp}"), {{"{short}", short_token}, {"{exp}", exp}});
    text_wrapped(ctx, line, 11.5F, c.text_dim);
  }
  // Only that a short-lived token is present; the token itself never shows.
  if (tesk.access_token) text_wrapped(ctx, i18n::t(i18n::keys::kAccessTokenHint), 11.5F, c.text_dim);
}

}  // namespace

// Keeps about six bytes at the front and four at the back: "abcdefghijklmnop" becomes
// "abcdef…mnop". Up to 12 bytes the text comes back whole, so a short token is shown in full.
std::string shorten_token(std::string_view token) {
  if (token.size() <= 12) return std::string(token);
  // UTF-8 continuation bytes have the form 10xxxxxx; cutting in front of one would split a
  // character.
  const auto is_cont = [&](std::size_t i) { return (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80; };
  // Head: back off to the start of the character the cut falls in.
  std::size_t head = 6;
  while (head > 0 && is_cont(head)) --head;
  // Tail: move forward to the next character start.
  std::size_t tail = token.size() - 4;
  while (tail < token.size() && is_cont(tail)) ++tail;
  // From 13 bytes on, the head ends at 6 or earlier and the tail starts at 9 or later, so they
  // cannot overlap. For five characters of three bytes the head keeps two, and the tail moves from
  // 11 to 12 and keeps one.
  return std::string(token.substr(0, head)) + "…" + std::string(token.substr(tail));
}

// Returns true only in the frame in which the exchange button is clicked while no exchange is
// running.
bool draw_sources(Context& ctx, tesk_config::AppConfig& config, std::string& login_key, bool exchanging,
                  const FeedStatus& feeds) {
  const SettingsChrome& c = CHROME;
  tesk_config::SourcesConfig& s = config.sources;
  bool exchange = false;

  section(ctx, "服务器状态", "◉", [&] {
    // The order follows `feeds`: entry i tells whether the feed is enabled and entry 5 + i holds
    // its link state, so the second name reads feeds[1] and feeds[6].
    constexpr std::array<std::string_view, 5> kNames = {"Tesk Project", "Wolfx", "P2PQuake", "PancakesAPI", "FSSN"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i > 0) row_divider();
      status_row(ctx, kNames[i], feeds[5 + i], feeds[i] != 0);
    }
  });
  section_end();

  section(ctx, "Tesk Project", kDot, [&] {
    toggle_row(ctx, kOn, "启用 /all", "连接 Tesk 聚合通道（需令牌）", s.tesk.enabled);
    struct Family {
      std::string_view title;
      std::string_view hint;
      bool* value;
    };
    // Each row points at its flag in the config, so a switch changes it directly. The table is
    // rebuilt every frame, so the pointers are not kept.
    const std::array<Family, 6> families = {{
        {"日本气象厅 (JMA) / P2PQuake", "[JMA]", &s.tesk.jma_eew},
        {"中国地震预警网", "[CN]", &s.tesk.cea_eew},
        {"中央气象署 (CWA)", "[CWA]", &s.tesk.cwa_eew},
        {"韩国气象厅 (KMA)", "[KMA]", &s.tesk.kma_eew},
        {"美国ShakeAlert预警", "[SA]", &s.tesk.sa_eew},
        {"INGV Early-est 快速定位", "[Early-est]", &s.tesk.early_est_eew},
    }};
    for (const Family& f : families) {
      row_divider();
      toggle_row(ctx, kDot, f.title, f.hint, *f.value);
    }
    row_divider();
    control_field_below(ctx, i18n::keys::kLoginKeyLabel, i18n::keys::kExchangeLoginKeyLabel, kDot, login_key,
                        "login_key");
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    // 44 is the row icon's 34 plus the gap of 10, which lines the button up with the titles.
    ImGui::Indent(44.0F);
    // The button stands first in the condition so that it is still drawn while an exchange runs;
    // only its click is ignored then.
    if (glass_btn(ctx, exchanging ? "换票中…" : "换票并保存", true) && !exchanging) exchange = true;
    ImGui::Unindent(44.0F);
    ImGui::Dummy(ImVec2(0.0F, 6.0F));
    token_lines(ctx, s.tesk);
    ImGui::Dummy(ImVec2(0.0F, 10.0F));
    text_sized(ctx, i18n::t("速报（信息事件）源开关"), 14.0F, c.text, true);
    ImGui::Dummy(ImVec2(0.0F, 6.0F));
    filters_ui::draw_record_source_switches(ctx, config);
    ImGui::Dummy(ImVec2(0.0F, 18.0F));
    section(ctx, "信息事件震级过滤", kDot, [&] { filters_ui::draw_record_mag_filters(ctx, config.filters); });
  });

  section(ctx, "Wolfx", kDot, [&] {
    toggle_row(ctx, kOn, "启用 Wolfx", "连接 Wolfx 通道", s.wolfx.enabled);
    struct Type {
      std::string_view title;
      std::string_view key;
      bool* value;
    };
    // The key is shown as the row's hint and looks nothing up; the pointer alone decides which
    // flag changes.
    const std::array<Type, 8> types = {{
        {"JMA EEW", "jma_eew", &s.wolfx.jma_eew},
        {"四川 EEW", "sc_eew", &s.wolfx.sc_eew},
        {"福建 EEW", "fj_eew", &s.wolfx.fj_eew},
        {"重庆 EEW", "cq_eew", &s.wolfx.cq_eew},
        {"CENC EEW", "cenc_eew", &s.wolfx.cenc_eew},
        {"CWA EEW", "cwa_eew", &s.wolfx.cwa_eew},
        {"CENC 速报", "cenc_eqlist", &s.wolfx.cenc_eqlist},
        {"JMA 速报", "jma_eqlist", &s.wolfx.jma_eqlist},
    }};
    for (const Type& type : types) {
      row_divider();
      toggle_row(ctx, kDot, type.title, type.key, *type.value);
    }
  });
  section_end();

  section(ctx, "FSSN", kDot, [&] { toggle_row(ctx, kOn, "启用 FSSN", "Fan Studio 地震信息", s.fssn.enabled); });
  section_end();

  section(ctx, "P2PQuake", kDot, [&] {
    toggle_row(ctx, kOn, "启用 P2PQuake", "气象厅地震情报", s.p2pquake.enabled);
    row_divider();
    // Drawing the field already clamps the value: a stored 0.2 becomes 1.0, and so does NaN,
    // without the user touching it.
    control_row(ctx, "轮询间隔（秒）", "最低 1，默认 1.5；保存后立即重连", kDot,
                [&] { clamped_drag(ctx, "p2p_poll", s.p2pquake.poll_secs, 1.0, 300.0, 0.1F, "%.1f"); });
  });
  section_end();

  section(ctx, "PancakesAPI", kDot, [&] {
    toggle_row(ctx, kOn, "启用 Pancakes", "GlobalQuake 与 JMA-Atom", s.pancakes.enabled);
    // Read after the switch above was drawn, so the rows appear or go in the frame of the click.
    if (s.pancakes.enabled) {
      row_divider();
      toggle_row(ctx, kOn, "GlobalQuake", "全球地震测算推送", s.pancakes.gq);
      row_divider();
      control_row(ctx, "GQ 最低震级", "0=不过滤；默认 3.0", kDot,
                  [&] { clamped_drag(ctx, "gq_min", s.pancakes.gq_min_magnitude, 0.0, 9.0, 0.1F, "%.1f"); });
      row_divider();
      toggle_row(ctx, kDot, "JMA-Atom", "火山活动情报", s.pancakes.jma_volcano);
    }
  });
  section_end();

  section(ctx, "台风", kDot, [&] {
    toggle_row(ctx, kOn, "启用台风源", "轮询活跃台风路径与风圈", s.typhoon.enabled);
    if (s.typhoon.enabled) {
      row_divider();
      // A stored 5 is raised to 10 once this row is drawn, but stays 5 while the source is off and
      // the row hidden.
      control_row(ctx, "轮询间隔", "秒；默认 15", kDot,
                  [&] { clamped_drag_u64(ctx, "typhoon_poll", s.typhoon.poll_secs, 10, 120, "%.0f s"); });
    }
  });
  section_end();

  section(ctx, "实时测站", kDot, [&] {
    toggle_row(ctx, kOn, "日本 JMA/NIED", "总开关", s.stations.jma_enabled);
    if (s.stations.jma_enabled) {
      row_divider();
      control_row(ctx, "JMA 测站源", "Tesk Project / Kmoni / lmoni", kDot, [&] {
        constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEntries = {
            {{"Tesk Project", "tesk"}, {"Kmoni", "kmoni"}, {"lmoni", "lmoni"}}};
        // The label function ignores case and outer blanks, while the list compares exactly: "
        // KMONI" is captioned "Kmoni" with no entry highlighted, until a choice stores "kmoni".
        choice_box(ctx, "##set_jma_station_src", s.stations.jma_source, jma_station_src_label(s.stations.jma_source),
                   kEntries);
      });
    }
    row_divider();
    // Drawn outside the condition above, so this switch and the last one stay reachable when the
    // first is off.
    toggle_row(ctx, kDot, "S-Net", "海上强震网", s.stations.snet_enabled);
    if (s.stations.snet_enabled) {
      row_divider();
      control_row(ctx, "S-Net 源", "资料约每分钟；Tesk 中转另有秒级对时帧（原版无）", kDot, [&] {
        constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEntries = {
            {{"S-Net / Tesk Project", "tesk"}, {"S-Net", "original"}}};
        // Only "original" gets the caption "S-Net"; any other stored text is shown as the relayed
        // source, and the text itself changes only on a choice.
        choice_box(ctx, "##set_snet_station_src", s.stations.snet_source,
                   snet_station_src_label(s.stations.snet_source), kEntries);
      });
    }
    row_divider();
    toggle_row(ctx, kDot, "韩国 KMA", "PEWS 测站（Tesk API）", s.stations.kma_enabled);
  });
  section_end();
  return exchange;
}

}  // namespace tesk_ui::settings
