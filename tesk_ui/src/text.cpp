#include "tesk_ui/text.hpp"

namespace tesk_ui {

void label(Context& ctx, std::string_view text) {
  ctx.need_glyphs(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void centered_label(Context& ctx, std::string_view text) {
  ctx.need_glyphs(text);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const float width = ImGui::CalcTextSize(begin, end).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5F);
  ImGui::TextUnformatted(begin, end);
}

}  // namespace tesk_ui
