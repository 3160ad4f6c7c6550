/*
 * Builds the window title from the app name, a local name picked by the normalized language code,
 * and the version.
 */
#include "tesk_app/window_title.hpp"

#include "tesk_app/version.hpp"
#include "tesk_config/config.hpp"

#include <fmt/format.h>

namespace quorvel {

std::string window_title_for_lang(std::string_view language) {
  const std::string code = tesk_config::normalize_ui_language(language);
  // Kept for any code other than the three tested below.
  std::string_view local = "devov";
  if (code == "zh-TW") {
    local = "vezov";
  } else if (code == "ja") {
    local = "ziziva";
  } else if (code == "en") {
    local = "Vozuv Iziduzu";
  }
  // Two blanks before "[Beta]".
  return fmt::format("{} · {}  [Beta] v{}", kAppName, local, kVersion);
}

}  // namespace quorvel
