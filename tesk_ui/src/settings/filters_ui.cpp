/*
 * Holds the list of agency families and draws two groups of controls from it: a switch per family,
 * and a lowest magnitude per family followed by the place whitelist. Both walk the same table, so
 * the groups share their order and titles. In each row the value is read from the filters into a
 * local, edited by the widget and written back, with the row's key as the link to the config.
 */
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"

#include <array>
#include <string>

namespace tesk_ui::settings::filters_ui {

namespace i18n = tesk_ui::i18n;

namespace {

// cea, gq, early_est and sa have no row: their entries are left as the file
// holds them.
constexpr std::array<FamilyRow, 41> kRows = {{
    {"cenc", "中国地震台网 (CENC)"},
    {"usgs", "美国地质调查局 (USGS)"},
    {"cwa", "中央气象署 (CWA)"},
    {"jma", "日本气象厅 (JMA) / P2PQuake"},
    {"hko", "香港天文台 (HKO)"},
    {"emsc", "欧洲地中海地震中心"},
    {"kma", "韩国气象厅 (KMA)"},
    {"ningxia", "宁夏地震局"},
    {"yunnan", "云南地震局"},
    {"shanxi", "山西地震局"},
    {"beijing", "北京地震局"},
    {"gfz", "德国地学研究中心"},
    {"bcsf", "法国中央地震研究所"},
    {"usp", "巴西圣保罗大学"},
    {"ingv", "意大利国家地球物理与火山学研究所"},
    {"nrcan", "加拿大自然资源部"},
    {"tmd", "泰国气象局"},
    {"mmd", "马来西亚气象局"},
    {"bmkg", "印度尼西亚气象气候与地球物理局"},
    {"geonet", "新西兰地球科学局"},
    {"afad", "土耳其灾害与应急管理局"},
    {"ipma", "葡萄牙气象局"},
    {"noa", "希腊国家天文台"},
    {"sed", "瑞士地震服务中心"},
    {"scsn", "南加州地震数据中心"},
    {"ipgp", "巴黎地球物理研究所"},
    {"infp", "罗马尼亚国家地球物理研究所"},
    {"isc", "国际地震中心"},
    {"knmi", "荷兰皇家气象研究所"},
    {"ncedc", "北加州地震数据中心"},
    {"lmu", "慕尼黑大学地震服务"},
    {"koeri", "坎迪利天文台地震研究所"},
    {"gsras", "俄罗斯地球物理局"},
    {"csn", "智利国家地震中心"},
    {"phivolcs", "菲律宾火山与地震研究所"},
    {"ssn", "墨西哥国家地震局"},
    {"ga", "澳大利亚地质局"},
    {"igepn", "厄瓜多尔地球物理研究所"},
    {"peru", "秘鲁地球物理研究所"},
    {"fssn", "Fan Studio 地震信息 (FSSN)"},
    {"other", "未适配机构"},
}};

}  // namespace

// The span points at a constant table with static storage, so callers may keep it for as long as
// the program runs.
std::span<const FamilyRow> family_rows() { return kRows; }

void draw_record_source_switches(Context& ctx, tesk_config::AppConfig& config) {
  const SettingsChrome& c = CHROME;
  tesk_config::FiltersConfig& filters = config.filters;
  text_wrapped(ctx, i18n::t("各机构速报独立开关；关闭后该源整条丢弃。与下方震级阈值无关。"), 12.0F, c.text_dim);
  ImGui::Dummy(ImVec2(0.0F, 10.0F));
  // The scope keeps these switches, whose ids are the bare keys, apart from other widgets named by
  // the same key.
  ImGui::PushID("record_switches");
  bool first = true;
  for (const FamilyRow& row : kRows) {
    // Dividers go between rows only, so the first row has none above it.
    if (!first) row_divider();
    first = false;
    // A local copy, because the setting is reached through a getter and a setter and the toggle
    // needs a bool it can change.
    bool on = filters.record_source_enabled(row.key);
    // A known family shows its key as the hint; the catch-all row "other" explains itself instead.
    const std::string_view hint = row.key == "other" ? std::string_view("未登记机构的信息事件；默认关闭") : row.key;
    control_row(ctx, row.title, hint, "◎", [&] { toggle(row.key, on); });
    // Written back every frame, so a save stores an explicit entry per family.
    filters.set_record_source_enabled(row.key, on);
  }
  ImGui::PopID();
}

// Takes only the filters, not the whole config. The thresholds are separate from the switches:
// changing one here never turns a source on or off.
void draw_record_mag_filters(Context& ctx, tesk_config::FiltersConfig& filters) {
  const SettingsChrome& c = CHROME;
  text_wrapped(ctx, i18n::t("手动填写最低震级；0=不过滤。白名单可绕过震级，不能绕过已关闭的源开关。"), 12.0F,
               c.text_dim);
  ImGui::Dummy(ImVec2(0.0F, 10.0F));
  ImGui::PushID("record_mag");
  bool first = true;
  for (const FamilyRow& row : kRows) {
    if (!first) row_divider();
    first = false;
    double mag = filters.record_mag_threshold(row.key);
    const std::string_view hint =
        row.key == "other" ? std::string_view("未登记机构；仅在上方开关打开时生效") : std::string_view("0=不过滤；低于阈值不显示");
    // Named apart from the family's switch above, which goes by the key.
    const std::string id = std::string("mag:") + std::string(row.key);
    control_row(ctx, row.title, hint, "◎", [&] { clamped_drag(ctx, id, mag, 0.0, 9.9, 0.1F, "M %.1f"); });
    // Stored on every draw, moved or not, so each listed family gets an explicit threshold just as
    // it gets an explicit switch.
    filters.set_record_mag(row.key, mag);
  }
  ImGui::PopID();
  row_divider();
  // Drawn after the PopID, so the whitelist field's id is not inside the "record_mag" scope.
  control_field_below(ctx, "信息事件地点白名单", "关键词用 | 分隔；命中后可绕过震级，但关闭的源开关仍优先", "◎",
                      filters.place_whitelist, "place_whitelist");
  ImGui::Dummy(ImVec2(0.0F, 18.0F));
}

}  // namespace tesk_ui::settings::filters_ui
