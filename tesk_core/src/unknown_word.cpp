/*
 * Recognises placeholder text for an unknown value by trimming it and comparing the whole,
 * case-sensitively, with a fixed list; empty text is not in it.
 */
#include "tesk_core/unknown_word.hpp"

#include <algorithm>
#include <array>

#include "tesk_util/text.hpp"

namespace tesk_core {

bool is_investigating_text(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "-", "?", "—", "null", "N/A", "n/a", "无", "不明", "なし", "調査中", "调查中"};
  const std::string_view t = tesk_util::text::trim(text);
  return std::find(kWords.begin(), kWords.end(), t) != kWords.end();
}

}  // namespace tesk_core
