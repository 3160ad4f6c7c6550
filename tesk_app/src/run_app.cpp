#include "tesk_app/run_app.hpp"

#include "tesk_app/logging.hpp"
#include "tesk_app/resource_root.hpp"
#include "tesk_app/stop_signals.hpp"
#include "tesk_app/tesk_app.hpp"
#include "tesk_app/version.hpp"
#include "tesk_app/window_options.hpp"
#include "tesk_config/config.hpp"
#include "tesk_ui/fonts.hpp"
#include "tesk_ui/native_window.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>

namespace quorvel {

std::string startup_failure_message(const tesk_util::Error& error) { return "启动失败：\n" + error.display(); }

tesk_util::Result<void> run_app(const std::atomic<bool>* stop_requested) {
  const std::filesystem::path root = resource_root();
  // Never fails: a problem in any layer is reported and that layer skipped.
  tesk_config::AppConfig config = tesk_config::AppConfig::load_merged(root / "config" / "default.toml");
  config.ui.language = tesk_config::normalize_ui_language(config.ui.language);
  spdlog::info("resource root root={} version={}", root.string(), kVersion);

  tesk_ui::NativeOptions options = window_options(config);
  options.fonts = tesk_ui::fonts::FontBook(TeskApp::own_texts());
  options.stop_requested = stop_requested;

  StartupState state{root, std::chrono::steady_clock::now()};
  auto create = [&state](tesk_ui::Context&) -> tesk_util::Result<std::unique_ptr<tesk_ui::App>> {
    spdlog::info("embedded CJK fallback font {} bytes={}", tesk_ui::fonts::kCjkFallbackFontName,
                 tesk_ui::fonts::cjk_fallback_font().size());
    return std::make_unique<TeskApp>(std::move(state));
  };
  return tesk_ui::run_native(kAppName, options, create);
}

int main() {
  // Before anything else, so every later thread inherits the blocked mask.
  auto signals = StopSignals::install([] { tesk_ui::post_quit(); });
  if (!signals) spdlog::warn("SIGINT and SIGTERM end the program abruptly: {}", signals.error().display());

  auto ran = run_app(signals ? &(*signals)->requested() : nullptr);
  if (!ran) {
    logging::show_fatal_dialog(kAppName, startup_failure_message(ran.error()));
    return 1;
  }
  return 0;
}

}  // namespace quorvel
