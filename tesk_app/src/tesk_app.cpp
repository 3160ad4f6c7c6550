#include "tesk_app/tesk_app.hpp"

#include "tesk_app/version.hpp"
#include "tesk_ui/text.hpp"

#include <imgui.h>

#include <array>

namespace quorvel {

namespace {

// One line in each of the three scripts the window must always render.
constexpr std::string_view kTagline = "地震预警 · 緊急地震速報 · Earthquake Early Warning";

constexpr std::array<std::string_view, 2> kOwnTexts = {kAppName, kTagline};

}  // namespace

TeskApp::TeskApp(StartupState state)
    : resource_root_(std::move(state.resource_root)), start_instant_(state.start_instant) {}

std::span<const std::string_view> TeskApp::own_texts() { return kOwnTexts; }

void TeskApp::update(tesk_ui::Context& ctx) {
  draw_main_window(ctx);
  // Nothing animates yet: the next frame comes at the idle interval, or
  // earlier on input.
  ctx.request_repaint_after(kIdleRepaint);
}

void TeskApp::draw_main_window(tesk_ui::Context& ctx) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##main", nullptr, kFlags)) {
    const float line = ImGui::GetTextLineHeightWithSpacing();
    ImGui::SetCursorPosY((vp->WorkSize.y - 2.0F * line) * 0.5F);
    tesk_ui::centered_label(ctx, kAppName);
    tesk_ui::centered_label(ctx, kTagline);
  }
  ImGui::End();
}

}  // namespace quorvel
