#pragma once
// The words feeds write in place of a value they do not know ("不明", "N/A",
// "调查中", "-" …). The decoders test every field against them, and the
// window tests a kept intensity text against them before it draws a badge,
// so both agree on what "unknown" looks like. Pure, any thread.

#include <string_view>

namespace tesk_core {

// The trimmed text is one of the placeholder words. An empty text is not one.
bool is_investigating_text(std::string_view text);

}  // namespace tesk_core
