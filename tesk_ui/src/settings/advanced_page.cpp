/*
 * Draws the advanced settings page, whose widgets edit the given AppConfig in place: the magnitude
 * distance table, the travel-time tables, the log options and a note on where the user's config
 * file lies. Clearing the tile cache and opening the log folder are not carried out here; their
 * buttons only put a request into the action slot for the caller. Table rows are added and removed
 * only after the loop that draws them has ended.
 */
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/i18n_keys.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;

namespace {

// A combo that shows the stored text as it is and offers fixed words.
void word_combo(Context& ctx, const char* id, float width, std::string& value,
                std::span<const std::string_view> words) {
  // The stored text may be something other than the offered words, so its own glyphs are asked for
  // before it is drawn.
  ctx.need_glyphs(value);
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, value.c_str())) {
    for (const std::string_view w : words) {
      const std::string text(w);
      // The comparison is exact: a stored "JMA2001" is shown in the box, but "jma2001" is not
      // marked as selected until it is picked.
      if (ImGui::Selectable(text.c_str(), value == w)) value = text;
    }
    ImGui::EndCombo();
  }
}

// Edits the rows directly. An empty list is valid and stands for the built-in table, as the text
// on the page says.
void spread_table(Context& ctx, std::vector<tesk_config::MagSpreadPoint>& rows) {
  const SettingsChrome& c = CHROME;
  text_wrapped(ctx, i18n::t("自定义：最小震级、最大震级、传播距离(km)；留空用内置表。"), 12.0F, c.text_dim);
  ImGui::Dummy(ImVec2(0.0F, 8.0F));
  // Holds the row to delete until the loop is over; erasing inside it would leave the row
  // reference dangling and shift the indexes still to be visited.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) row_divider();
    tesk_config::MagSpreadPoint& row = rows[i];
    // Every row uses the same ids "km", "max" and "min", so the index keeps their widgets apart.
    // After a deletion the later rows take over the ids of the ones before them.
    ImGui::PushID(static_cast<int>(i));
    // The row title is a text of its own, so it is translated once more.
    const std::string title = fmt::format("{} {}", i18n::t("档位"), i + 1);
    // The control column runs right to left: the minimum sits at the right
    // edge, then the maximum, the distance and "删" leftwards, so the group
    // is drawn from its left end. A page narrower than the four (the
    // smallest window's) gets them on two lines, the magnitudes below.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The three fields take 100 + 90 + 90 = 280 pixels, plus three gaps and the button; the widths
    // here must match those passed to clamped_drag below.
    const bool two_lines =
        glass_btn_width("删", false) + 100.0F + 90.0F + 90.0F + 3.0F * spacing > ImGui::GetContentRegionAvail().x;
    control_row(ctx, title, "最小震级 / 最大震级 / 传播距离", kDot, [&] {
      if (glass_btn(ctx, "删", false)) remove = i;
      ImGui::SameLine();
      clamped_drag(ctx, "km", row.max_km, 50.0, 9000.0, 10.0F, "%.3f km", 100.0F);
      if (!two_lines) ImGui::SameLine();
      clamped_drag(ctx, "max", row.max_magnitude, 0.0, 9.5, 0.1F, "max M %.1f", 90.0F);
      ImGui::SameLine();
      clamped_drag(ctx, "min", row.min_magnitude, 0.0, 9.5, 0.1F, "min M %.1f", 90.0F);
    });
    ImGui::PopID();
  }
  if (remove) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*remove));
  row_divider();
  // Right to left again: "添加" rightmost.
  control_row(ctx, "添加档位", "命中区间则用该档距离", kDot, [&] {
    // The click is only remembered here and acted on after the add button has been drawn.
    const bool restore = glass_btn(ctx, "恢复内置", false);
    ImGui::SameLine();
    if (glass_btn(ctx, "添加", false)) {
      // A new row starts where the last one ends: after a row up to 6.0 it covers 6.0 to 7.0,
      // after one up to 9.0 it stops at the 9.5 limit. In an empty table it covers 2.5 to 3.5.
      const double lo = rows.empty() ? 2.5 : rows.back().max_magnitude;
      rows.push_back({.min_magnitude = lo, .max_magnitude = std::min(lo + 1.0, 9.5), .max_km = 500.0});
    }
    // Comes after the add, so the table ends up empty whatever was pushed this frame.
    if (restore) rows.clear();
  });
}

}  // namespace

void draw_advanced(Context& ctx, tesk_config::AppConfig& config, ActionSlot& action) {
  const SettingsChrome& c = CHROME;
  // Puts the page's widget ids in a scope of their own, matched by the PopID at the end.
  ImGui::PushID("advanced");

  section(ctx, "震级传播距离", kDot, [&] { spread_table(ctx, config.travel.mag_spread_km); });
  section_end();

  section(ctx, "走时表", kDot, [&] {
    control_row(ctx, "主表（近距）", "默认 JMA2001", kDot, [&] {
      constexpr std::array<std::string_view, 2> kWords = {"jma2001", "ak135"};
      word_combo(ctx, "##adv_travel_primary", 140.0F, config.travel.primary, kWords);
    });
    row_divider();
    control_row(ctx, "远距回退", "主表插值失败时使用", kDot, [&] {
      // The same two words as for the primary table, in the other order; picking one here leaves
      // the primary field alone.
      constexpr std::array<std::string_view, 2> kWords = {"ak135", "jma2001"};
      word_combo(ctx, "##adv_travel_fallback", 140.0F, config.travel.fallback, kWords);
    });
    row_divider();
    control_row(ctx, "常速直线兜底", "插值失败时启用", kDot, [&] { toggle("linear", config.travel.linear_last_resort); });
  });
  section_end();

  section(ctx, "瓦片缓存", kDot, [&] {
    control_row(ctx, "内存瓦片缓存", "清除后将重新下载可见瓦片", kDot, [&] {
      // The slot holds a single request, so a later button in the same frame would replace this
      // one.
      if (glass_btn(ctx, "一键清除", false)) action = ClearTileCacheAction{};
    });
  });
  section_end();

  section(ctx, "运行日志", kDot, [&] {
    tesk_config::LogConfig& log = config.log;
    control_row(ctx, "写入文件", "关闭后仅控制台（若有）", kDot, [&] { toggle("log_enabled", log.enabled); });
    row_divider();
    control_row(ctx, "日志等级", i18n::keys::kLogLevelHint, kDot, [&] {
      constexpr std::array<std::string_view, 5> kWords = {"error", "warn", "info", "debug", "trace"};
      word_combo(ctx, "##adv_log_level", 120.0F, log.level, kWords);
    });
    row_divider();
    control_row(ctx, "同时输出 stderr", "保存后立即开关 stderr 日志（不分配控制台窗口）", kDot,
                [&] { toggle("log_console", log.console); });
    row_divider();
    control_row(ctx, "保留天数", "按文件修改时间清理旧日志；0=不清理", kDot,
                [&] { clamped_drag_u64(ctx, "keep_days", log.keep_days, 0, 365, "%.0f"); });
    row_divider();
    control_row(ctx, "日志目录", "相对资源根或绝对路径", kDot, [&] { framed_edit(ctx, log.dir, 180.0F, "log_dir"); });
    row_divider();
    control_row(ctx, "打开目录", "在资源管理器中查看 quorvel.log.*", kDot, [&] {
      if (glass_btn(ctx, "打开日志文件夹", false)) action = OpenLogDirAction{};
    });
    ImGui::Dummy(ImVec2(0.0F, 6.0F));
    text_wrapped(ctx, i18n::t("日志等级与目录保存后需重启才会应用到写入器；stderr 开关保存后立即生效。"), 12.0F,
                 c.text_dim);
  });
  section_end();

  section(ctx, "配置文件", kDot, [&] {
    // The path may be missing, in which case the page says so instead of showing an empty name.
    if (auto path = tesk_config::AppConfig::user_config_path()) {
      text_wrapped(ctx, i18n::fill(i18n::t("用户覆盖：{}"), path->string()), 12.0F, c.text_dim);
    } else {
      text_wrapped(ctx, i18n::t("未能解析用户配置目录。"), 12.0F, c.text_dim);
    }
    ImGui::Dummy(ImVec2(0.0F, 6.0F));
    text_wrapped(ctx, i18n::t("WebSocket 等开发向端点请直接编辑配置文件；访问令牌不会写入覆盖文件。"), 12.0F,
                 c.text_dim);
  });
  section_end();
  ImGui::PopID();
}

}  // namespace tesk_ui::settings
