#include "tesk_ui/settings/session.hpp"

#include "tesk_net/auth.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_util/detached.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;

void ExchangeChannel::send(ExchangeResult result) {
  const std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(result);
}

void ExchangeChannel::sender_gone() {
  const std::lock_guard lock(mutex_);
  sender_gone_ = true;
}

ExchangeChannel::Poll ExchangeChannel::try_receive(std::optional<ExchangeResult>& out) {
  const std::lock_guard lock(mutex_);
  if (value_) {
    out = std::move(value_);
    value_.reset();
    return Poll::Ready;
  }
  return sender_gone_ ? Poll::Ended : Poll::Empty;
}

LoginExchange default_login_exchange() {
  return [](const std::string& key) -> ExchangeResult {
    auto got = tesk_net::auth::exchange_login_key(key);
    if (!got) return ExchangeFailed{std::move(got.error())};
    return ExchangeOk{std::move(got->token), got->expires_at, std::move(got->message)};
  };
}

WorkerLauncher detached_thread_launcher() {
  // Counted like the map's threads: the program's end waits for a login
  // still running, which would otherwise log through a logger already gone.
  return [](std::function<void()> job) {
    std::thread([job = std::move(job), token = tesk_util::detached::Token()]() mutable {
      job();
      // What the job holds goes before the count does.
      job = nullptr;
    }).detach();
  };
}

void SettingsSession::open_with(const tesk_config::AppConfig& live, Clock::time_point now) {
  open = true;
  working_copy = live.clone();
  page = SettingsPage::Sources;
  status.reset();
  keep_open = false;
  exchanging = false;
  login_key.clear();
  // A worker of an earlier opening runs on; its result is never read.
  exchange_rx.reset();
  capture_view_requested = false;
  pick_target.reset();
  opened_at = now;
  ++generation;
  diagnosis.reset();
}

namespace {

// A camera position as the settings show it: 4 decimals of a degree (about
// 10 m), a zoom to one decimal. Divided by the power of ten, not multiplied
// by its inverse, so the value is the nearest double to the decimal and
// "settings.json" holds 120.0757, not 120.07570000000001.
double to_decimals(double v, double scale) {
  const double r = std::round(v * scale) / scale;
  return std::isfinite(r) ? r : v;
}
double degrees_shown(double v) { return to_decimals(v, 1e4); }
double zoom_shown(double v) { return to_decimals(v, 10.0); }

}  // namespace

void SettingsSession::apply_capture_view(double lon, double lat, double zoom) {
  if (working_copy) {
    working_copy->map.default_lon = degrees_shown(lon);
    working_copy->map.default_lat = degrees_shown(lat);
    working_copy->map.default_zoom = zoom_shown(zoom);
    status = std::string(i18n::t("已用当前视野写入默认视口"));
  }
  capture_view_requested = false;
}

void SettingsSession::apply_map_pick_coords(bool home, double lon, double lat, double zoom) {
  if (!working_copy) return;
  if (home) {
    working_copy->local.latitude = degrees_shown(lat);
    working_copy->local.longitude = degrees_shown(lon);
    status = std::string(i18n::t("已用地图选点写入本机位置"));
  } else {
    working_copy->map.default_lon = degrees_shown(lon);
    working_copy->map.default_lat = degrees_shown(lat);
    working_copy->map.default_zoom = zoom_shown(zoom);
    status = std::string(i18n::t("已用地图选点写入默认视口"));
  }
  pick_target.reset();
}

void SettingsSession::close_after_save() {
  open = false;
  working_copy.reset();
  opened_at.reset();
}

void SettingsSession::cancel_pick_by_escape() {
  pick_target.reset();
  escape_taken = true;
}

ImVec2 settings_window_size(ImVec2 screen) {
  return ImVec2(std::min(std::max(0.92F * screen.x, 360.0F), 960.0F),
                std::min(std::max(0.88F * screen.y, 280.0F), 600.0F));
}

namespace {

constexpr std::chrono::milliseconds kEscapeGrace{400};
constexpr std::chrono::milliseconds kExchangePoll{50};

// Draws the dimming layer over the whole screen; true when it was clicked.
// The backdrop and the window are raised above the main window every frame,
// except while one of the window's own lists is open: the list lies above
// the window and would otherwise end up beneath it.
bool raise_windows() { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

bool draw_backdrop(const ImVec2& screen) {
  ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
  ImGui::SetNextWindowSize(screen);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;
  bool clicked = false;
  if (ImGui::Begin("##settings_backdrop", nullptr, kFlags)) {
    if (raise_windows()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    clicked = ImGui::InvisibleButton("##backdrop", screen);
    record_last_item("backdrop");
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + screen.x, min.y + screen.y),
                                              IM_COL32(0, 0, 0, 140));
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  return clicked;
}

bool escape_pressed() {
  const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  return key >= 0 && ImGui::IsKeyPressed(key, false);
}

}  // namespace

std::optional<SettingsAction> SettingsSession::ui(Context& ctx, const tesk_config::AppConfig& live,
                                                  const FeedStatus& feeds) {
  const bool escape_was_taken = std::exchange(escape_taken, false);
  if (pick_target || !open) return std::nullopt;
  if (!working_copy) working_copy = live.clone();

  i18n::CURRENT = i18n::Lang::parse(working_copy->ui.language);
  CHROME = SettingsChrome::for_theme(working_copy->ui.theme);
  const SettingsChrome& c = CHROME;

  bool close_request = false;
  bool reset_request = false;
  bool exchange_request = false;
  ActionSlot action;

  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  if (draw_backdrop(screen)) close_request = true;

  const ImVec2 size = settings_window_size(screen);
  ImGui::SetNextWindowPos(ImVec2(screen.x * 0.5F, screen.y * 0.5F), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, c.window_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, c.stroke.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  // The toolkit's own widgets inside (title bar, combo boxes, number fields,
  // sliders, the checkbox) take the window's colours too.
  ImGui::PushStyleColor(ImGuiCol_TitleBg, c.window_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, c.window_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBg, c.field_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, c.control_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, c.accent.with_alpha(60).vec4());
  ImGui::PushStyleColor(ImGuiCol_PopupBg, c.window_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_Header, c.accent.with_alpha(60).vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, c.accent.with_alpha(90).vec4());
  ImGui::PushStyleColor(ImGuiCol_CheckMark, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_Button, c.control_fill.vec4());
  constexpr int kColours = 15;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28.0F, 18.0F));
  // The title is the program's name, never translated; the part after "###"
  // gives every opening a window of its own (position, scroll, focus).
  const std::string title = fmt::format("Quorvel · 设置###settings-{}", generation);
  bool open_copy = open;
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ctx.need_glyphs("Quorvel · 设置");
  if (ImGui::Begin(title.c_str(), &open_copy, kFlags)) {
    if (raise_windows()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (ITEM_RECORDER != nullptr) {
      const ImVec2 at = ImGui::GetWindowPos();
      const ImVec2 sz = ImGui::GetWindowSize();
      ITEM_RECORDER->record("settings_window", ImRect(at, ImVec2(at.x + sz.x, at.y + sz.y)));
    }
    draw_shell(ctx, *this, feeds, action, exchange_request, reset_request);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(kColours);

  open = open_copy;
  if (!open_copy) close_request = true;

  const Clock::time_point now = ctx.frame_time();
  const bool escape_armed = !opened_at || (now - *opened_at) > kEscapeGrace;
  // An Escape that just ended a map pick does not close the window as well:
  // that would drop every edit the pick was meant to add to.
  if (escape_armed && !pick_target && !escape_was_taken && escape_pressed()) close_request = true;

  if (exchange_request && !exchanging) {
    auto channel = std::make_shared<ExchangeChannel>();
    exchange_rx = channel;
    exchanging = true;
    status = std::string(i18n::t("正在换票…"));
    try {
      launch_worker([channel, exchange = login_exchange, key = login_key]() mutable {
        // Whatever happens, the receiver learns that this sender is gone.
        struct SenderGuard {
          std::shared_ptr<ExchangeChannel> channel;
          ~SenderGuard() { channel->sender_gone(); }
        } guard{channel};
        try {
          channel->send(exchange(key));
        } catch (...) {
          // The exchange reports its own failures as results; anything
          // thrown ends the worker without a result, which the window says.
        }
      });
    } catch (const std::system_error&) {
      channel->sender_gone();
    }
  }

  if (exchange_rx) {
    std::optional<ExchangeResult> got;
    switch (exchange_rx->try_receive(got)) {
      case ExchangeChannel::Poll::Ready:
        exchange_rx.reset();
        exchanging = false;
        if (auto* ok = std::get_if<ExchangeOk>(&*got)) {
          std::string text = ok->message;
          if (working_copy) {
            working_copy->sources.tesk.refresh_token = ok->refresh_token;
            working_copy->sources.tesk.refresh_expire_at = ok->expires_at;
          }
          if (auto date = tesk_net::auth::format_expire_date(ok->expires_at)) {
            text += i18n::fill(i18n::t("，约至 {d}"), {{"{d}", *date}});
          }
          status = std::move(text);
          login_key.clear();
          if (working_copy) action = SaveAction{.config = working_copy->clone(), .close = false};
        } else {
          status = std::string(i18n::t("鉴权失败：")) + std::get<ExchangeFailed>(*got).message;
        }
        break;
      case ExchangeChannel::Poll::Ended:
        exchange_rx.reset();
        exchanging = false;
        status = std::string(i18n::t("鉴权失败：换票线程中断"));
        break;
      case ExchangeChannel::Poll::Empty:
        ctx.request_repaint_after(kExchangePoll);
        break;
    }
  }

  if (reset_request) {
    tesk_config::AppConfig fresh = tesk_config::AppConfig::defaults();
    fresh.sources.tesk.access_token = live.sources.tesk.access_token;
    fresh.sources.tesk.refresh_token = live.sources.tesk.refresh_token;
    fresh.sources.tesk.refresh_expire_at = live.sources.tesk.refresh_expire_at;
    working_copy = std::move(fresh);
    status = std::string(i18n::t("已恢复默认（令牌保留）；点「保存全部」写入"));
  }

  const auto close_now = [this] {
    open = false;
    working_copy.reset();
    opened_at.reset();
  };
  if (close_request) {
    close_now();
    return CancelAction{};
  }
  if (!action) return std::nullopt;
  // A save that asks to close is handed back with the window still open:
  // whoever carries it out closes the window once the save has worked
  // (`close_after_save`), so a failed save keeps the edits and shows why.
  if (std::holds_alternative<CancelAction>(*action)) close_now();
  return action;
}

}  // namespace tesk_ui::settings
