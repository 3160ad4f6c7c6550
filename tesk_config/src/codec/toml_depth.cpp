#include "codec/toml_depth.hpp"

#include <vector>

namespace tesk_config::codec {
namespace {

// Index just past the string that opens at `at` (a quote character), or the
// end of the text when it never closes (the reader reports that itself).
std::size_t skip_string(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool basic = quote == '"';
  const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
  if (text.substr(at, 3) == triple) {
    std::size_t j = at + 3;
    while (j < text.size()) {
      if (basic && text[j] == '\\') {
        j += 2;
      } else if (text.substr(j, 3) == triple) {
        j += 3;
        // Up to two quotes may sit right before the closing delimiter.
        for (int extra = 0; extra < 2 && j < text.size() && text[j] == quote; ++extra) ++j;
        return j;
      } else {
        ++j;
      }
    }
    return text.size();
  }
  std::size_t j = at + 1;
  while (j < text.size() && text[j] != quote && text[j] != '\n') j += basic && text[j] == '\\' ? 2 : 1;
  return j < text.size() && text[j] == quote ? j + 1 : j;
}

}  // namespace

std::optional<std::size_t> find_too_deep_toml_line(std::string_view text, std::size_t max_depth) {
  // Open value brackets, each with the depth of the key it is the value of:
  // '[' arrays, '{' inline tables. A closing bracket gives back what its
  // contents took, so siblings side by side cost one level, not one each.
  struct Open {
    char kind;
    std::size_t outer;
  };
  std::vector<Open> open;
  // The depth at which a key or value begins inside the innermost bracket:
  // one more than the key inside an inline table, the key's own in an array.
  const auto inner = [&open] { return open.back().outer + (open.back().kind == '{' ? 1 : 0); };
  std::size_t line_start = 0;
  std::size_t depth = 0;
  bool line_begins = true;
  bool in_key = true;
  bool header = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      line_start = i + 1;
      // An array may go on over lines; its values sit under its key.
      depth = open.empty() ? 0 : inner();
      line_begins = true;
      header = false;
      // Inline tables end on their line; a line inside an array holds values.
      in_key = open.empty();
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      line_begins = false;
      i = skip_string(text, i);
      continue;
    }
    if (line_begins && open.empty() && c == '[') {
      header = true;
      in_key = true;
    } else if (header) {
      if (c == '.') ++depth;
    } else if (c == '=') {
      in_key = false;
    } else if (c == '.') {
      if (in_key) ++depth;
    } else if (c == '{') {
      open.push_back({'{', depth});
      in_key = true;
      ++depth;
    } else if (c == '[') {
      open.push_back({'[', depth});
      in_key = false;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        depth = open.back().outer;
        open.pop_back();
      }
      in_key = false;
    } else if (c == ',') {
      // The next key or value is a sibling of the one before.
      if (!open.empty()) depth = inner();
      in_key = !open.empty() && open.back().kind == '{';
    }
    line_begins = false;
    if (depth > max_depth) return line_start;
    ++i;
  }
  return std::nullopt;
}

}  // namespace tesk_config::codec
