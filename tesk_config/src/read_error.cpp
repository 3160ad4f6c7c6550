#include "tesk_config/read_error.hpp"

#include "codec/tree.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tesk_config {

std::string ConfigReadError::display() const {
  if (span && document_text) {
    const std::string_view text = *document_text;
    const std::size_t begin = std::min(span->begin, text.size());
    std::size_t line_start = 0;
    if (begin > 0) {
      const std::size_t nl = text.rfind('\n', begin - 1);
      if (nl != std::string_view::npos) line_start = nl + 1;
    }
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line_text = text.substr(line_start, line_end - line_start);
    if (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);
    const std::size_t line_no = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + begin, '\n'));
    std::size_t column = 1;
    for (std::size_t i = line_start; i < begin; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) ++column;
    }
    const std::size_t caret_end = std::min(std::max(span->end, begin), line_end);
    const std::size_t carets = std::max<std::size_t>(1, caret_end - begin);
    const std::string gutter(fmt::formatted_size("{}", line_no) + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line_no, column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", line_no, line_text);
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
  }
  std::string out = message + "\n";
  if (!key_path.empty()) {
    // Map keys come from the document; they are shown, not obeyed.
    std::string path;
    for (const auto& key : key_path) {
      if (!path.empty()) path += '.';
      path += codec::message_text(key, false);
    }
    out += fmt::format("in `{}`\n", path);
  }
  return out;
}

}  // namespace tesk_config
