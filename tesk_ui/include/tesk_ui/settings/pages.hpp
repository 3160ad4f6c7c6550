#pragma once
// The settings window's layout (header, navigation, page head, footer) and
// its five pages. Each draws into the current toolkit window for one frame
// and edits the working copy in place; actions go into the frame's slot, the
// last writer winning.

#include "tesk_config/config.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/settings/session.hpp"

#include <imgui.h>

#include <optional>
#include <string>

namespace tesk_ui::settings {

using ActionSlot = std::optional<SettingsAction>;

// Height of the body panel for the height left under the header.
float shell_body_height(float available_height);

void draw_shell(Context& ctx, SettingsSession& session, const FeedStatus& feeds, ActionSlot& action,
                bool& exchange_request, bool& reset_request);
void draw_nav(Context& ctx, SettingsPage& page);
void draw_main(Context& ctx, SettingsSession& session, float body_height, const FeedStatus& feeds,
               ActionSlot& action, bool& exchange_request);
void draw_content(Context& ctx, SettingsSession& session, const FeedStatus& feeds, ActionSlot& action,
                  bool& exchange_request);

// Returns true when the exchange button was clicked while none ran.
bool draw_sources(Context& ctx, tesk_config::AppConfig& config, std::string& login_key, bool exchanging,
                  const FeedStatus& feeds);
void draw_general(Context& ctx, tesk_config::AppConfig& config, std::optional<std::string>& diagnosis,
                  std::optional<PickTarget>& pick_target, bool& capture_view_requested);
void draw_audio(Context& ctx, tesk_config::AppConfig& config, ActionSlot& action);
void draw_advanced(Context& ctx, tesk_config::AppConfig& config, ActionSlot& action);
// The logo shows when the window has its texture.
void draw_about(Context& ctx, std::optional<ImTextureID> logo);

// The refresh token as the Sources page shows it: whole up to 12 bytes, else
// its first 6 and last 4 bytes around "…", cut on character boundaries.
std::string shorten_token(std::string_view token);

namespace filters_ui {
void draw_record_source_switches(Context& ctx, tesk_config::AppConfig& config);
void draw_record_mag_filters(Context& ctx, tesk_config::FiltersConfig& filters);

struct FamilyRow {
  std::string_view key;
  std::string_view title;
};
// The 41 families of the record filters, in row order.
std::span<const FamilyRow> family_rows();
}  // namespace filters_ui

}  // namespace tesk_ui::settings
