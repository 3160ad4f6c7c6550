/*
 * Collects the texts the main window may draw while it is empty: fixed lines, then the keys, each
 * followed by its translations into up to three other languages. The list is built once, on the
 * first call.
 */
#include "tesk_ui/window_texts.hpp"

#include "tesk_ui/i18n_table.hpp"

#include <array>
#include <vector>

namespace tesk_ui {

namespace {

// Keys drawn in an empty window, and the untranslated texts beside them.
constexpr std::array<std::string_view, 29> kKeys = {
    "地震情报实况", "设置", "关闭侧栏", "打开侧栏", "速报", "预警", "测站", "火山",
    "暂无速报", "已启用数据源时将自动填入；也可在设置中检查连接状态。",
    "暂无预警", "连接正常后，紧急地震速报会出现在此列表。",
    "暂无测站", "启用 Tesk 测站 /kmoni 后，实时震度点将显示于此。",
    "暂无火山情报", "启用 Pancakes JMA-Atom 后，降灰预报等会出现在此列表。",
    "北京时间", "东京时间", "图例", "正在启动…", "正在加载世界底图…", "正在加载区划…", "底图加载失败",
    "正在加载底图…", "dovad  v{}", "正常", "波动", "异常", "{name}·关闭",
};

// These go in as they are, with no lookup in the table.
constexpr std::array<std::string_view, 3> kFixed = {
    "Quorvel Tesk Wolfx P2P Pancakes FSSN Kmoni S-Net KMA NIED × · — ",
    "S波即将到达S波已到达生效中预计解除",
    "0123456789:/-+. ",
};

}  // namespace

std::span<const std::string_view> main_window_texts() {
  // Static, so the returned span stays valid after the call.
  static const std::vector<std::string_view> texts = [] {
    std::vector<std::string_view> out(kFixed.begin(), kFixed.end());
    for (const std::string_view key : kKeys) {
      out.push_back(key);
      for (const auto lang : {i18n::Lang::ZhTw, i18n::Lang::Ja, i18n::Lang::En}) {
        // A language without an entry adds nothing; the key itself is already in the list.
        if (const auto text = i18n::table::TABLE.find(lang, key)) out.push_back(*text);
      }
    }
    return out;
  }();
  return texts;
}

}  // namespace tesk_ui
