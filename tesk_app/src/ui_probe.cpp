#include "tesk_app/ui_probe.hpp"

#include "tesk_util/file.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace quorvel {

UiProbe::UiProbe() {
  if (const char* path = std::getenv("QUORVEL_UI_PROBE"); path != nullptr && *path != '\0') file_ = path;
}

void UiProbe::begin_frame() {
  if (!file_) return;
  recorder_.items.clear();
  tesk_ui::settings::ITEM_RECORDER = &recorder_;
}

void UiProbe::end_frame() {
  if (!file_) return;
  tesk_ui::settings::ITEM_RECORDER = nullptr;
  // The frame's number first, so a reader can tell a rectangle seen in two
  // frames (settled) from one read twice in the same frame.
  std::string text = fmt::format("#frame {}\n", ++frames_);
  for (const auto& [name, r] : recorder_.items) {
    text += fmt::format("{}\t{:.0f} {:.0f} {:.0f} {:.0f}\n", name, r.Min.x, r.Min.y, r.Max.x, r.Max.y);
  }
  // A failed write only costs the test its next look.
  (void)tesk_util::file::write_atomically(
      *file_, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace quorvel
