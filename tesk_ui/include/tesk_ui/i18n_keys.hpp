#pragma once
// Translation keys too long, or too tied to other constants, to be repeated
// as literals where they are drawn: lists of names, the credits, and labels
// that show the own service's credential prefixes. Drawing code passes these
// constants to `i18n::t`; the table is keyed by the same constants, so the two
// cannot drift apart.

#include "tesk_util/credentials.hpp"

#include <string_view>

namespace tesk_ui::i18n::keys {

// About page: the programs whose code this one learned from. The same text
// in every language.
inline constexpr std::string_view kAboutReferencePrograms =
    "· Dear ImGui\n"
    "· Boost.Beast\n"
    "· spdlog\n"
    "· Tracy\n"
    "· Organic Maps";

// About page: where the data comes from.
inline constexpr std::string_view kAboutDataSources =
    "· Tesk API（预警、速报、测站中转）\n"
    "· Pancakes API（GQ、JMA-Atom）\n"
    "· Wolfx（all_eew 预警与速报）\n"
    "· P2PQuake（JMA 地震情报）\n"
    "· FSSN（Fan Studio 地震信息）\n"
    "· 台风路径（Tesk 台风列表 /get/typhoon）\n"
    "· NIED kmoni / lmoni 测站（可选）";

// About page: thanks. Names roles, never people.
inline constexpr std::string_view kAboutCredits =
    "感谢图标与音效的提供者、许可证方面的顾问，以及协助测试与反馈的各位地震预警爱好者。";

// About page, copyright section: the code this project drew on.
inline constexpr std::string_view kAboutSourceReferences =
    "本项目参考以下软件的源代码。\n"
    "· Dear ImGui\n"
    "· Boost.Beast\n"
    "· spdlog\n"
    "· Organic Maps";

// Advanced page: the log level acts at the next start; the filter variable
// overrides it.
inline constexpr std::string_view kLogLevelHint = "保存后下次启动生效；也可设 QUORVEL_LOG";

// Sources page, the own service's credentials.
inline constexpr std::string_view kExchangeLoginKeyLabel = "换取长期 Token qvrt_ 并写入用户配置";
inline constexpr std::string_view kLoginKeyLabel = "登录密钥 qvlk_";
inline constexpr std::string_view kAccessTokenHint = "短期 qvat_ 由 TESK_ACCESS_TOKEN 注入（不写入文件）。";

static_assert(kExchangeLoginKeyLabel.find(tesk_util::credentials::kRefreshTokenPrefix) == 19,
              "the label shows the refresh-token prefix");
static_assert(kLoginKeyLabel.ends_with(tesk_util::credentials::kLoginKeyPrefix),
              "the label shows the login-key prefix");
static_assert(kAccessTokenHint.find(tesk_util::credentials::kAccessTokenPrefix) == 7,
              "the hint shows the access-token prefix");

}  // namespace tesk_ui::i18n::keys
