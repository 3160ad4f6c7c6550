#pragma once
// Translation keys too long, or too tied to other constants, to be repeated
// as literals where they are drawn: lists of names, the credits, and labels
// that show the own service's credential prefixes. Drawing code passes these
// constants to `i18n::t`; the table is keyed by the same constants, so the two
// cannot drift apart.

#include "tesk_util/credentials.hpp"

#include <string_view>

namespace tesk_ui::i18n::keys {

// About page: five libraries the program is built on. The same text in
// every language.
inline constexpr std::string_view kAboutReferencePrograms =
    "· Dear ImGui\n"
    "· SDL2 / SDL2_mixer\n"
    "· Boost.Asio / Boost.Beast\n"
    "· libcurl\n"
    "· spdlog";

// About page: where the data comes from; the typhoon server goes by the own
// service's name.
inline constexpr std::string_view kAboutDataSources =
    "· Tesk Project API（预警 / 速报 / 测站中转）\n"
    "· PancakesAPI（GQ + JMA-Atom）\n"
    "· Wolfx（all_eew 预警与速报）\n"
    "· P2PQuake（气象厅地震情报）\n"
    "· FSSN（Fan Studio 地震信息）\n"
    "· 台风路径（Tesk Project /get/typhoon）\n"
    "· NIED kmoni / lmoni 测站（可选）";

// About page: thanks, role by role. The icons and sounds are the project's
// own (drawn by resources/icon/make-icon.sh and tools/map-badges, made by
// tools/sound-packs); the licences are those of the data sets' publishers;
// the fonts are the ones the build embeds.
inline constexpr std::string_view kAboutCredits =
    "图标提供：本项目自制（程序图标由项目脚本绘制）\n"
    "音效来源：本项目自制（由项目工具合成）\n"
    "授权参考：各数据集发布方的许可条款\n"
    "图标提供：本项目自制（烈度徽章由项目工具生成）\n"
    "字体：WenQuanYi Micro Hei（Apache-2.0 或 GPL-3+，含字体例外）、DejaVu Sans 与 DejaVu Sans Mono（Bitstream Vera 许可）\n"
    "以及各位给与帮助的EEW爱好者";

// About page, copyright section: code that is compiled into the program,
// whose source was read while building on it.
inline constexpr std::string_view kAboutSourceReferences =
    "本项目参考以下软件的源代码。\n"
    "· Dear ImGui（含 SDL2 / OpenGL3 后端）\n"
    "· stb_image\n"
    "· nlohmann-json\n"
    "· toml++";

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
