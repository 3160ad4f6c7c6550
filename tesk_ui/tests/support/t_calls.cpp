/*
 * Finds the text keys that C++ sources pass to `t(...)`, working on tokens rather than on a real
 * parse. A small lexer drops comments and turns the source into identifiers, decoded strings,
 * other literals and punctuation, each with its line. The scan then looks for a `t` followed by an
 * opening parenthesis and sorts what it finds into readable keys and suspicious places, where a
 * literal is mixed with something else. The same lexer serves the plain listing of string
 * literals, and a directory walk supplies the source files to read.
 */
#include "support/t_calls.hpp"

#include "tesk_util/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>

namespace tesk_ui::test {

namespace {

// OtherLiteral covers numbers, character literals, and raw or prefixed strings. Their text is left
// empty, so they can never be taken for a key.
enum class Kind { Ident, String, OtherLiteral, Punct };

struct Token {
  Kind kind;
  std::string text;  // identifier, decoded string value or punctuation
  int line;
};

// The cast matters: char may be signed, and passing a negative value such as a UTF-8 byte to
// isalpha or isalnum is undefined.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Returns -1 for anything but a hex digit, which the escape loops use as their stop signal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Good for one run, since pos_ and line_ only move forward. It holds a view, so the source must
// outlive it, but the tokens own their text and may outlive both.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    // Every branch moves pos_ forward, so the loop ends on malformed source too. Order matters:
    // comments are tested before punctuation would take their slash, and digits before
    // identifiers.
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        ++pos_;
      } else if (s_.substr(pos_).starts_with("//")) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_).starts_with("/*")) {
        const std::size_t end = s_.find("*/", pos_ + 2);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
        line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                             s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
        pos_ = stop;
      } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
        // Numbers, with digit separators (1'000) that must not open a
        // character literal.
        while (pos_ < s_.size() && (ident_char(s_[pos_]) || s_[pos_] == '.' || s_[pos_] == '\'')) ++pos_;
        out.push_back({Kind::OtherLiteral, "", line_});
      } else if (ident_start(c)) {
        const std::size_t begin = pos_;
        while (pos_ < s_.size() && ident_char(s_[pos_])) ++pos_;
        const std::string_view id = s_.substr(begin, pos_ - begin);
        const char next = pos_ < s_.size() ? s_[pos_] : '\0';
        // A prefix counts only when the quote follows it directly; otherwise the name is an
        // ordinary identifier.
        if (next == '"' && (id == "R" || id == "u8R" || id == "uR" || id == "UR" || id == "LR")) {
          // Skipping a raw string may advance line_, so the line where it starts is kept first.
          const int at = line_;
          skip_raw_string();
          out.push_back({Kind::OtherLiteral, "", at});
        } else if ((next == '"' || next == '\'') && (id == "u8" || id == "u" || id == "U" || id == "L")) {
          const int at = line_;
          read_quoted(next);
          out.push_back({Kind::OtherLiteral, "", at});
        } else {
          out.push_back({Kind::Ident, std::string(id), line_});
        }
      } else if (c == '"') {
        const int at = line_;
        std::string value = read_quoted('"');
        out.push_back({Kind::String, std::move(value), at});
      } else if (c == '\'') {
        read_quoted('\'');
        out.push_back({Kind::OtherLiteral, "", line_});
      } else if (s_.substr(pos_).starts_with("::") || s_.substr(pos_).starts_with("->")) {
        // These pairs stay whole for the scan's sake: a split `::` would look like the colon of a
        // ternary, and `->` marks a member call.
        out.push_back({Kind::Punct, std::string(s_.substr(pos_, 2)), line_});
        pos_ += 2;
      } else {
        out.push_back({Kind::Punct, std::string(1, c), line_});
        ++pos_;
      }
    }
    return out;
  }

 private:
  // At the opening quote; returns the decoded value and leaves pos_ after the
  // closing quote.
  std::string read_quoted(char quote) {
    std::string value;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != quote) {
      const char c = s_[pos_];
      if (c == '\n') {  // unterminated: stop at the line's end
        // pos_ stays on the newline, so run() still counts that line.
        return value;
      }
      if (c != '\\') {
        value.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case 'r': value.push_back('\r'); break;
        case 'a': value.push_back('\a'); break;
        case 'b': value.push_back('\b'); break;
        case 'f': value.push_back('\f'); break;
        case 'v': value.push_back('\v'); break;
        case 'x': {
          // Takes as many hex digits as follow and keeps the low eight bits: `\x41` gives 4 * 16 +
          // 1 = 65, the letter A.
          unsigned v = 0;
          while (pos_ < s_.size() && hex_value(s_[pos_]) >= 0) v = v * 16 + static_cast<unsigned>(hex_value(s_[pos_++]));
          value.push_back(static_cast<char>(v & 0xFF));
          break;
        }
        case 'u':
        case 'U': {
          // At most 4 or 8 digits are read, so a hex letter after a complete escape remains
          // ordinary text.
          const int digits = e == 'u' ? 4 : 8;
          char32_t cp = 0;
          for (int i = 0; i < digits && pos_ < s_.size() && hex_value(s_[pos_]) >= 0; ++i) {
            cp = cp * 16 + static_cast<char32_t>(hex_value(s_[pos_++]));
          }
          tesk_util::text::append_utf8(value, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // Octal takes up to three digits, this one included: `\101` gives 64 + 0 + 1 = 65.
            unsigned v = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i) {
              v = v * 8 + static_cast<unsigned>(s_[pos_++] - '0');
            }
            value.push_back(static_cast<char>(v & 0xFF));
          } else {
            value.push_back(e);  // \\ \" \' \?
          }
      }
    }
    if (pos_ < s_.size()) ++pos_;  // the closing quote
    return value;
  }

  // At the quote of R"delim( … )delim".
  void skip_raw_string() {
    const std::size_t open = s_.find('(', pos_);
    if (open == std::string_view::npos) {
      pos_ = s_.size();
      return;
    }
    // The delimiter is the text between the quote and the parenthesis, so `R"x(a)x"` ends only at
    // `)x"`; quotes and parentheses inside the body do not end it.
    const std::string closing = ")" + std::string(s_.substr(pos_ + 1, open - pos_ - 1)) + "\"";
    const std::size_t end = s_.find(closing, open);
    const std::size_t stop = end == std::string_view::npos ? s_.size() : end + closing.size();
    line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
    pos_ = stop;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// The kind is compared as well, so a string literal whose value is "(" is not mistaken for a
// bracket.
bool is_punct(const Token& tok, std::string_view p) { return tok.kind == Kind::Punct && tok.text == p; }

}  // namespace

TCallScan scan_t_calls(std::string_view source, std::string_view file_name) {
  const std::vector<Token> toks = Lexer(source).run();
  TCallScan out;
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    if (toks[i].kind != Kind::Ident || toks[i].text != "t") continue;
    // Member calls such as `obj.t(` or `p->t(` are another function; a qualified `ns::t(` still
    // counts.
    if (i > 0 && (is_punct(toks[i - 1], ".") || is_punct(toks[i - 1], "->"))) continue;
    if (!is_punct(toks[i + 1], "(")) continue;
    // The argument's tokens at its own nesting level.
    std::vector<const Token*> arg;
    int depth = 0;
    std::size_t j = i + 2;
    for (; j < toks.size(); ++j) {
      const Token& tok = toks[j];
      // Tokens inside nested brackets are left out, though the closing bracket that returns to
      // depth 0 is kept: `t(f("x") + y)` leaves `f`, `)`, `+` and `y`.
      if (is_punct(tok, "(") || is_punct(tok, "[") || is_punct(tok, "{")) ++depth;
      if (is_punct(tok, ")") || is_punct(tok, "]") || is_punct(tok, "}")) {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0) arg.push_back(&tok);
    }
    // An empty call has no key, and j at the end means the parenthesis was never closed.
    if (arg.empty() || j == toks.size()) continue;
    const std::string where = std::string(file_name) + ":" + std::to_string(toks[i].line);
    const auto is_string = [](const Token* tok) { return tok->kind == Kind::String; };
    const auto is_ternary = [](const Token* tok) { return is_punct(*tok, "?") || is_punct(*tok, ":"); };
    // Adjacent literals join as the compiler joins them: `t("a" "b")` yields the key "ab".
    if (std::all_of(arg.begin(), arg.end(), is_string)) {
      std::string key;
      for (const Token* tok : arg) key += tok->text;
      out.calls.push_back({where, std::move(key)});
      continue;
    }
    // `t(cond ? "a" : "b")`: each literal branch is a key.
    if (std::any_of(arg.begin(), arg.end(), [](const Token* tok) { return is_punct(*tok, "?"); })) {
      for (std::size_t k = 0; k < arg.size();) {
        if (!is_string(arg[k])) {
          ++k;
          continue;
        }
        std::size_t end = k;
        std::string key;
        while (end < arg.size() && is_string(arg[end])) key += arg[end++]->text;
        // A run of literals is a key only if it fills its whole branch. In `t(c ? "a" : "b" + x)`,
        // "a" is a key, while "b" is followed by `+` and is reported as suspicious.
        const bool branch = k > 0 && is_ternary(arg[k - 1]) && (end == arg.size() || is_ternary(arg[end]));
        if (branch) {
          out.calls.push_back({where, std::move(key)});
        } else {
          out.suspicious.push_back(where);
        }
        k = end;
      }
      continue;
    }
    // Reached only without a ternary, as in `t("a" + x)`. An argument starting with anything else,
    // such as a variable, is passed over silently.
    if (is_string(arg.front())) out.suspicious.push_back(where);
  }
  return out;
}

// Raw and prefixed strings are absent, as the lexer files them under OtherLiteral.
std::vector<std::string> string_literals(std::string_view source) {
  std::vector<std::string> out;
  for (Token& tok : Lexer(source).run()) {
    if (tok.kind == Kind::String) out.push_back(std::move(tok.text));
  }
  return out;
}

std::vector<std::filesystem::path> component_sources(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  for (const fs::directory_entry& component : fs::directory_iterator(root)) {
    if (!component.is_directory() || !component.path().filename().string().starts_with("tesk_")) continue;
    for (const char* sub : {"src", "include"}) {
      const fs::path dir = component.path() / sub;
      // A component may lack one of the two directories, and the recursive iterator would throw on
      // a missing path.
      if (!fs::is_directory(dir)) continue;
      for (const fs::directory_entry& f : fs::recursive_directory_iterator(dir)) {
        const std::string ext = f.path().extension().string();
        if (f.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h")) out.push_back(f.path());
      }
    }
  }
  // Directory order is unspecified, so sorting keeps results the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tesk_ui::test
