#pragma once
// The application object: everything that lives as long as the window, and
// the frame (`update`), called once per frame by the window loop on the
// user-interface thread. Built only by the window creation step of
// `run_app`; destroyed when the window closes, fields in declaration order.

#include "tesk_ui/context.hpp"
#include "tesk_ui/native_window.hpp"

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

namespace quorvel {

// What start-up hands to the creation step.
struct StartupState {
  std::filesystem::path resource_root;
  // Taken just before the window opens.
  std::chrono::steady_clock::time_point start_instant;
};

class TeskApp final : public tesk_ui::App {
 public:
  using Clock = std::chrono::steady_clock;

  // The idle repaint interval of the normal performance profile: with
  // nothing moving, a frame a second.
  static constexpr std::chrono::milliseconds kIdleRepaint{1000};

  explicit TeskApp(StartupState state);

  void update(tesk_ui::Context& ctx) override;

  // The texts the window draws itself, so the first font atlas holds them.
  static std::span<const std::string_view> own_texts();

 private:
  void draw_main_window(tesk_ui::Context& ctx);

  // Fields owning resources, in destruction order.
  std::filesystem::path resource_root_;

  // Plain fields.
  Clock::time_point start_instant_;
};

}  // namespace quorvel
