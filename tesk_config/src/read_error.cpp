/*
 * Turns a config read error into text for a terminal. With both a span and the document at hand,
 * it quotes the line where the span begins and puts carets under it; otherwise it gives the
 * message and the dotted key path. Positions are worked out on the raw bytes, and only the quoted
 * line is cleaned for display.
 */
#include "tesk_config/read_error.hpp"

#include "codec/tree.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tesk_config {
namespace {

// The quoted line goes to a terminal: broken UTF-8 becomes U+FFFD and control
// characters their pictures (U+2400 to U+2421), one character for one, so the
// carets below still line up.
std::string shown_line(std::string_view raw) {
  const std::string valid = tesk_util::text::sanitize_utf8(raw);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // ESC (0x1B) becomes U+241B, written as the three bytes E2 90 9B.
      const unsigned picture = c == 0x7F ? 0x2421U : 0x2400U + c;
      out += static_cast<char>(0xE0U | (picture >> 12));
      out += static_cast<char>(0x80U | ((picture >> 6) & 0x3FU));
      out += static_cast<char>(0x80U | (picture & 0x3FU));
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += "\uFFFD";  // a C1 control
      // Skips the second byte of the pair, so one control yields one replacement.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string ConfigReadError::display() const {
  if (span && document_text) {
    const std::string_view text = *document_text;
    const std::size_t begin = std::min(span->begin, text.size());
    std::size_t line_start = 0;
    if (begin > 0) {
      // Searching from begin - 1 keeps a span that starts on a newline with the line it ends; the
      // guard above stops the subtraction wrapping at 0.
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
      // Continuation bytes (10xxxxxx) are not counted, so the column is in code points, from 1.
      if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) ++column;
    }
    // A span over several lines is cut at the end of its first; line_end is never below begin, so
    // the subtraction below cannot wrap.
    const std::size_t caret_end = std::min(std::max(span->end, begin), line_end);
    const std::size_t carets = std::max<std::size_t>(1, caret_end - begin);
    const std::string gutter(fmt::formatted_size("{}", line_no) + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line_no, column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", line_no, shown_line(line_text));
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
