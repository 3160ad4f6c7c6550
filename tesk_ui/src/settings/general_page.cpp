/*
 * Draws the general settings page: appearance, window, map display, interface preferences, default
 * view, performance and home position. Widgets change the draft config in place, and small combo
 * helpers share the opening, glyph and recording steps. What the page cannot do itself it passes
 * out through its reference parameters: a request to take over the current map view, a map pick to
 * start, and the diagnosis report, which has to outlive the frame. Some choices set further fields
 * as well, such as a basemap that brings its theme.
 */
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_util/frame_rate.hpp"
#include "tesk_util/perf.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;
using tesk_util::text::ascii_iequals;

namespace {

// Starting position for a coordinate that has no value when the home position is switched on.
constexpr double kDefaultHomeLat = 35.68;
constexpr double kDefaultHomeLon = 139.76;

// The title doubles as the toggle's id, so two rows in the same id scope must not share a title.
void toggle_row(Context& ctx, std::string_view title, std::string_view hint, bool& value) {
  control_row(ctx, title, hint, kDot, [&] { toggle(title, value); });
}

// Call ImGui::EndCombo only when this returns true, as the toolkit requires. The face is the text
// on the closed box and need not be one of the entries.
bool begin_combo(Context& ctx, const char* id, float width, std::string_view face) {
  ctx.need_glyphs(face);
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(width);
  // The view may lack a terminating zero, which the toolkit's C strings need.
  const std::string text(face);
  const bool open = ImGui::BeginCombo(id, text.c_str());
  // Once open, the last item is the list's window; the closed box is what a
  // pointer clicks.
  if (!open) record_last_item(id);
  return open;
}

// Returns true only in the frame the entry is clicked. The selected flag just highlights it, so
// the caller does the storing.
bool entry(Context& ctx, std::string_view label, bool selected) {
  ctx.need_glyphs(label);
  const std::string text(label);
  const bool chosen = ImGui::Selectable(text.c_str(), selected);
  record_last_item(label);
  return chosen;
}

// A combo whose entries are (value, source text of the label).
void value_combo(Context& ctx, const char* id, float width, std::string& value, std::string_view face,
                 std::span<const std::pair<std::string_view, std::string_view>> entries) {
  // The face comes from the caller because the stored value is a code such as "dark", not a text
  // to show.
  if (begin_combo(ctx, id, width, face)) {
    for (const auto& [v, label] : entries) {
      // The untranslated value is stored, so the setting stays the same when the interface
      // language changes.
      if (entry(ctx, i18n::t(label), value == v)) value = std::string(v);
    }
    ImGui::EndCombo();
  }
}

// Ties a language to its own name and to the code kept in the config. The names are shown
// untranslated, so readers can find their language whatever the current one is.
struct LangEntry {
  i18n::Lang lang;
  std::string_view name;
  std::string_view code;
};
constexpr std::array<LangEntry, 4> kLangs = {{
    {i18n::Lang::ZhCn, "简体中文", "zh-CN"},
    {i18n::Lang::ZhTw, "繁體中文", "zh-TW"},
    {i18n::Lang::Ja, "日本語", "ja"},
    {i18n::Lang::En, "English", "en"},
}};

// Stores the code in the draft. SettingsSession::ui parses that code again at the start of each
// frame it draws, so the choice lasts while the draft does.
void language_combo(Context& ctx, tesk_config::AppConfig& config) {
  const i18n::Lang current = i18n::Lang::parse(config.ui.language);
  // The first entry's name is the fallback, so the box has a text even if no entry matches the
  // parsed language.
  std::string_view face = kLangs[0].name;
  for (const LangEntry& l : kLangs) {
    if (l.lang == current) face = l.name;
  }
  if (begin_combo(ctx, "##set_ui_language", 140.0F, face)) {
    for (const LangEntry& l : kLangs) {
      if (entry(ctx, l.name, l.lang == current)) {
        config.ui.language = std::string(l.code);
        // The rest of this frame is already drawn in the new language.
        i18n::CURRENT = l.lang;
      }
    }
    ImGui::EndCombo();
  }
}

// The two fixed basemaps also set the theme, vector to dark and terrain to light; the automatic
// choice leaves the theme as it is. The theme can still be changed afterwards in its own row.
void basemap_combo(Context& ctx, tesk_config::AppConfig& config) {
  if (begin_combo(ctx, "##set_basemap_preset", 200.0F, basemap_preset_label(config))) {
    std::string& basemap = config.map.basemap;
    if (entry(ctx, i18n::t("自动（推荐）"), is_basemap_auto(config))) basemap = "auto";
    if (entry(ctx, i18n::t("矢量地图"), basemap == "vector")) {
      basemap = "vector";
      config.ui.theme = "dark";
    }
    // A stored "both" counts as terrain here and becomes "tiles" once the entry is picked.
    if (entry(ctx, i18n::t("地形地图"), basemap == "tiles" || basemap == "both")) {
      basemap = "tiles";
      config.ui.theme = "light";
    }
    ImGui::EndCombo();
  }
}

void projection_combo(Context& ctx, tesk_config::AppConfig& config) {
  // Upper and lower case are treated alike, and any value other than "globe" is shown as flat.
  const bool globe = ascii_iequals(config.map.projection, "globe");
  if (begin_combo(ctx, "##set_projection", 160.0F, globe ? i18n::t("球体") : i18n::t("平面"))) {
    if (entry(ctx, i18n::t("平面"), !globe)) config.map.projection = "flat";
    if (entry(ctx, i18n::t("球体"), globe)) config.map.projection = "globe";
    ImGui::EndCombo();
  }
}

void fps_combo(Context& ctx, tesk_config::AppConfig& config) {
  std::uint32_t& fps = config.performance.target_fps;
  // Snapped before drawing, so the box and the comparisons below use the same number. It is
  // written to the draft even if the list is never opened.
  fps = tesk_util::frame_rate::snap_target_fps(fps);
  // The formatted text is a temporary that lives until this call returns; begin_combo copies it,
  // so no view of it is left behind.
  if (begin_combo(ctx, "##set_perf_target_fps", 160.0F, fmt::format("{} fps", fps))) {
    constexpr std::array<std::uint32_t, 11> kTiers = {30, 45, 60, 75, 90, 120, 144, 165, 180, 240, 300};
    for (const std::uint32_t tier : kTiers) {
      if (entry(ctx, fmt::format("{} fps", tier), fps == tier)) fps = tier;
    }
    ImGui::EndCombo();
  }
}

// The position counts as on only when both coordinates are present. With a latitude alone the
// switch shows off and the coordinate row stays hidden.
void local_position(Context& ctx, tesk_config::AppConfig& config) {
  tesk_config::LocalConfig& local = config.local;
  bool on = local.latitude.has_value() && local.longitude.has_value();
  control_row(ctx, "启用本机经纬", "倒计时与 Home 标记", kDot, [&] {
    if (toggle("local_switch", on)) {
      if (on) {
        // Fills only what is missing, so a lone coordinate from the config is kept and the other
        // takes its default.
        if (!local.latitude) local.latitude = kDefaultHomeLat;
        if (!local.longitude) local.longitude = kDefaultHomeLon;
      } else {
        // Switching off drops the coordinates themselves; switching on again starts from the
        // defaults, not from the earlier position.
        local.latitude.reset();
        local.longitude.reset();
      }
    }
  });
  // The toggle has already updated this flag, so the coordinate row appears or goes in the same
  // frame as the click.
  if (!on) return;
  row_divider();
  control_row(ctx, "纬度 / 经度", "", kDot, [&] {
    // The drag fields need plain numbers, so the optionals are copied out here and stored again
    // below.
    double lat = local.latitude.value_or(kDefaultHomeLat);
    double lon = local.longitude.value_or(kDefaultHomeLon);
    clamped_drag(ctx, "home_lat", lat, -90.0, 90.0, 0.01F, "%.4f", 100.0F);
    ImGui::SameLine();
    clamped_drag(ctx, "home_lon", lon, -180.0, 180.0, 0.01F, "%.4f", 100.0F);
    local.latitude = lat;
    local.longitude = lon;
  });
}

}  // namespace

// The diagnosis, pick target and view request belong to the caller and are only set here, never
// cleared. SettingsSession::ui draws nothing while its pick target is set, which leaves the map
// free for the click.
void draw_general(Context& ctx, tesk_config::AppConfig& config, std::optional<std::string>& diagnosis,
                  std::optional<PickTarget>& pick_target, bool& capture_view_requested) {
  const SettingsChrome& c = CHROME;
  ImGui::PushID("general");

  section(ctx, "外观", "◐", [&] {
    control_row(ctx, "界面主题", "切换后设置页立即跟随；保存后应用到主界面", "◐", [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEntries = {
          {{"dark", "暗色"}, {"light", "亮色"}}};
      value_combo(ctx, "##set_theme", 120.0F, config.ui.theme, theme_display(config.ui.theme), kEntries);
    });
    row_divider();
    control_row(ctx, "界面语言", "切换后设置页立即跟随；保存后应用到主界面", "◐",
                [&] { language_combo(ctx, config); });
    row_divider();
    control_row(ctx, "地图底图", "自动：设了自有瓦片地址时浅色主题用地形地图，其余为矢量；或固定矢量 / 地形地图", "▣", [&] { basemap_combo(ctx, config); });
    row_divider();
    control_row(ctx, "地图投影", "平面或立体球；球体使用矢量底图", "◐", [&] { projection_combo(ctx, config); });
    // Tested after the combo has run, so the note follows a new choice at once.
    if (ascii_iequals(config.map.projection, "globe")) {
      ImGui::Dummy(ImVec2(0.0F, 4.0F));
      text_wrapped(ctx, i18n::t("球体模式使用矢量底图（瓦片暂不贴球）"), 12.0F, Rgba{156, 163, 175, 255});
    }
  });
  section_end();

  section(ctx, "窗口", "▣", [&] { toggle_row(ctx, "窗口置顶", "主窗口始终保持在其他窗口之上", config.ui.always_on_top); });
  section_end();

  section(ctx, "地图显示", "▣", [&] {
    tesk_config::UiConfig& ui = config.ui;
    toggle_row(ctx, "预警自动跟焦", "新预警或报数更新时地图移到震中", ui.auto_follow_eew);
    row_divider();
    toggle_row(ctx, "波圈自动缩放", "随 P/S 波传播自动调整地图缩放", ui.auto_zoom_waves);
    row_divider();
    toggle_row(ctx, "P/S 波圈", "在地图上绘制走时波阵面", ui.show_wave_rings);
    row_divider();
    toggle_row(ctx, "烈度图例", "地图左下角显示烈度色标", ui.show_legend);
    row_divider();
    toggle_row(ctx, "火山标注", "地图三角标与火山列表图标", ui.show_volcanoes);
    row_divider();
    toggle_row(ctx, "台风路径", "活跃台风路径、风圈与预报线", ui.show_typhoons);
    row_divider();
    toggle_row(ctx, "活动断层", "默认关；开启后才加载并绘制 GEM/CAFD 迹线", ui.show_faults);
    row_divider();
    control_row(ctx, "台风预报源", "地图预报路径所用机构", kDot, [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntries = {{
          {"全部", "全部"},
          {"中国", "中国"},
          {"中国台湾", "中国台湾"},
          {"日本", "日本"},
          {"美国", "美国"},
          {"中国香港", "中国香港"},
      }};
      // Stored value and label are the same Chinese word in this list, so the box can translate
      // the stored value directly. The words are config data: changing one here would stop saved
      // settings from matching.
      value_combo(ctx, "##typhoon_fc_agency", 120.0F, ui.typhoon_forecast_agency, i18n::t(ui.typhoon_forecast_agency),
                  kEntries);
    });
  });
  section_end();

  section(ctx, "界面偏好", "☰", [&] {
    tesk_config::UiConfig& ui = config.ui;
    toggle_row(ctx, "显示侧栏", "右侧列表；可向右拖关闭，关闭后右缘拉开或地图右键", ui.show_sidebar);
    row_divider();
    toggle_row(ctx, "东京时间", "主界面额外显示东京时间", ui.show_nied_clock);
    row_divider();
    control_row(ctx, "启动侧栏", "仅下次启动生效", kDot, [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEntries = {
          {{"eew", "预警"}, {"records", "速报"}, {"station", "测站"}, {"volcano", "火山"}}};
      value_combo(ctx, "##gen_default_tab", 120.0F, ui.sidebar_default_tab, tab_display(ui.sidebar_default_tab),
                  kEntries);
    });
    row_divider();
    control_row(ctx, "烈度标度", "自动跟机构；强制中国烈度时 JMA/CWA 仍用震度", kDot, [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEntries = {
          {{"auto", "自动"}, {"jma", "气象厅震度"}, {"cn", "中国烈度"}}};
      value_combo(ctx, "##gen_intensity_scale", 160.0F, ui.intensity_scale, scale_display(ui.intensity_scale),
                  kEntries);
    });
  });
  section_end();

  section(ctx, "默认视口", kDot, [&] {
    tesk_config::MapConfig& map = config.map;
    control_row(ctx, "经度 / 纬度 / 缩放", "Home 无本机位置时使用", kDot, [&] {
      clamped_drag(ctx, "default_lon", map.default_lon, -180.0, 180.0, 0.1F, "λ %.3f", 84.0F);
      ImGui::SameLine();
      clamped_drag(ctx, "default_lat", map.default_lat, -90.0, 90.0, 0.1F, "φ %.3f", 84.0F);
      ImGui::SameLine();
      clamped_drag(ctx, "default_zoom", map.default_zoom, 2.0, 12.0, 0.1F, "Z %.1f", 70.0F);
    });
    row_divider();
    control_row(ctx, "地图选点", "在主地图单击选点，或采用当前视野中心", kDot, [&] {
      // Only a request: the page does not know the camera. SettingsSession::apply_capture_view
      // writes the coordinates into the draft and clears the flag.
      if (glass_btn(ctx, "当前视野", false)) capture_view_requested = true;
      ImGui::SameLine();
      if (glass_btn(ctx, "选点", false)) pick_target = PickTarget::DefaultView;
    });
  });
  section_end();

  section(ctx, "性能与渲染", kDot, [&] {
    tesk_config::PerformanceConfig& perf = config.performance;
    control_row(ctx, "渲染设备", "GPU 使用 OpenGL；仅切换渲染设备需重启", kDot, [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEntries = {
          {{"cpu", "CPU 模式"}, {"gpu", "GPU 模式"}}};
      // Anything but "cpu", in any case, is shown as GPU mode, an unknown word included.
      const std::string_view face = ascii_iequals(perf.device, "cpu") ? i18n::t("CPU 模式") : i18n::t("GPU 模式");
      value_combo(ctx, "##set_perf_device", 140.0F, perf.device, face, kEntries);
    });
    row_divider();
    control_row(ctx, "性能模式", "节能空闲约 1.5 秒，正常约 1 秒，极致跟目标帧率（保存后立即生效）", kDot, [&] {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEntries = {
          {{"eco", "节能模式"}, {"normal", "正常模式"}, {"extreme", "极致模式"}}};
      value_combo(ctx, "##set_perf_profile", 140.0F, perf.profile, perf_profile_label(perf.profile), kEntries);
    });
    row_divider();
    control_row(ctx, "目标帧率",
                "交互/波圈跟手上限（镜头跳转按墙钟，与帧率无关）；空闲另有降频；档位跟常见刷新率", kDot,
                [&] { fps_combo(ctx, config); });
    row_divider();
    control_row(ctx, "性能诊断", "按 CPU/GPU 天梯、内存与主屏刷新率推荐配置", kDot, [&] {
      if (glass_btn(ctx, "开始诊断", true)) {
        // Runs inside the drawing call, so the frame waits for the result. The three settings go
        // into the draft only; their rows are drawn above this one and show the new values from
        // the next frame on.
        tesk_util::perf::PerfDiagnosis d = tesk_util::perf::diagnose();
        perf.device = d.device;
        perf.profile = d.profile;
        // Snapped the same way as in the frame rate combo, so both paths store the same kind of
        // value.
        perf.target_fps = tesk_util::frame_rate::snap_target_fps(d.target_fps);
        diagnosis = std::move(d.report);
      }
    });
    // The report stays below the rows on later frames, until a new diagnosis replaces it or
    // SettingsSession::open_with resets it.
    if (diagnosis) {
      ImGui::Dummy(ImVec2(0.0F, 8.0F));
      text_wrapped(ctx, *diagnosis, 12.0F, c.text_dim);
    }
  });
  section_end();

  section(ctx, "本机位置", kDot, [&] {
    local_position(ctx, config);
    // Checked again after local_position, which may just have set or cleared the coordinates; the
    // pick row is offered only while both exist.
    if (config.local.latitude && config.local.longitude) {
      row_divider();
      control_row(ctx, "地图选点", "在主地图单击设置本机位置", kDot, [&] {
        if (glass_btn(ctx, "选点", false)) pick_target = PickTarget::Home;
      });
    }
  });
  section_end();
  ImGui::PopID();
}

}  // namespace tesk_ui::settings
