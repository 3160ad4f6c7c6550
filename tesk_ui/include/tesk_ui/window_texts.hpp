#pragma once
// The fixed texts the main window and the splash show without any data, in
// every interface language: what the first font atlas should hold so the
// first frames are shown rather than dropped for an atlas rebuild. Built on
// first use from the translation table; the views live for the whole run.

#include <span>
#include <string_view>

namespace tesk_ui {

std::span<const std::string_view> main_window_texts();

}  // namespace tesk_ui
