// [SECTION] JSON reader   a small strict reader: positions, duplicate keys, type names
// [SECTION] Catalog       the two records and loading
#include "tesk_audio/catalog.hpp"

#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace tesk_audio::catalog {
namespace {

using tesk_util::Error;
using tesk_util::Result;

// ---------------------------------------------------------------------------
// [SECTION] JSON reader
// ---------------------------------------------------------------------------
// Our own reader rather than a DOM parser: the catalog must reject duplicate
// keys and report where reading stopped, which a DOM parser silently merges or
// cannot locate.

// Nesting beyond this is refused so that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// A cursor over the text shared by the methods below. Each reading method expects the cursor on
// the first character of its item and leaves it just past the last one; none skips white space in
// front, so callers run ws() first. After a failure the cursor stays where reading stopped and
// depth_ is not unwound, so a Reader that has returned an error must not be read further.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  Error error(std::string_view msg) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    const auto col = tesk_util::text::char_count(t_.substr(line_start, pos_ - line_start));
    return Error(fmt::format("{} at line {} column {}", msg, line, col));
  }

  void ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= t_.size(); }
  // The zero byte returned at the end matches no JSON character, so callers compare without a
  // bounds check. A real zero byte in the text looks the same, which is why error paths ask
  // at_end() before they speak of EOF.
  char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }

  // What the value at the cursor is, for "invalid type" messages.
  Result<std::string> describe_value() const {
    // Judges by the first character alone and moves nothing: a text starting with t is called a
    // boolean whatever follows.
    switch (peek()) {
      case '"': return std::string("string");
      case '{': return std::string("map");
      case '[': return std::string("sequence");
      case 't':
      case 'f': return std::string("boolean");
      case 'n': return std::string("null");
      default: break;
    }
    const char c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) return std::string("number");
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("expected value"));
  }

  // When no value starts at the cursor, the error from describe_value() (EOF or "expected value")
  // replaces the type message, as there is no type to name.
  Error invalid_type(std::string_view expected) const {
    auto what = describe_value();
    if (!what) return what.error();
    return error(fmt::format("invalid type: {}, expected {}", *what, expected));
  }

  // Returns the text between the quotes with its escapes decoded. Other bytes are copied as they
  // are, without a UTF-8 check; load() has made that check on the whole file before parsing
  // starts.
  Result<std::string> string() {
    if (peek() != '"') return std::unexpected(invalid_type("a string"));
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // The cast matters where char is signed: without it the bytes of non-ASCII characters would
      // be negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const char e = t_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          char32_t v = *cp;
          // Characters above U+FFFF come as two escapes, a leading half and then a trailing half;
          // either one alone is refused, since it encodes no character.
          if (v >= 0xDC00 && v <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (t_.substr(pos_, 2) != "\\u") return std::unexpected(error("lone leading surrogate in hex escape"));
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
            v = 0x10000 + ((v - 0xD800) << 10) + (*lo - 0xDC00);
          }
          tesk_util::text::append_utf8(out, v);
          break;
        }
        default: return std::unexpected(error("invalid escape"));
      }
    }
  }

  // A JSON number token; `integral` tells whether it has no fraction or exponent.
  Result<std::pair<std::string_view, bool>> number_token() {
    const std::size_t start = pos_;
    bool integral = true;
    if (peek() == '-') ++pos_;
    // A leading zero ends the integer part. For 012 the token is "0" and the cursor stays on the
    // 1, which the caller then refuses because it expects a comma or a closing bracket.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return std::unexpected(error("invalid number"));
    }
    if (peek() == '.') {
      integral = false;
      ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(error("invalid number"));
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(error("invalid number"));
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    return std::pair{t_.substr(start, pos_ - start), integral};
  }

  // Takes plain integers from 0 to 4294967295. 1.0 and 1e3 are refused as floating point although
  // their values are whole; 4294967296 overflows in from_chars and is refused as an invalid value.
  Result<std::uint32_t> u32() {
    const char c = peek();
    if (!(c == '-' || (c >= '0' && c <= '9'))) return std::unexpected(invalid_type("u32"));
    auto tok = number_token();
    if (!tok) return std::unexpected(tok.error());
    const auto [text, integral] = *tok;
    if (!integral) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected u32", text)));
    std::uint32_t v = 0;
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    // A minus sign is refused whatever follows it, so -0 is an error too.
    if (text.front() == '-' || ec != std::errc{} || end != last) {
      return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected u32", text)));
    }
    return v;
  }

  // Moves the cursor on a match and leaves it in place otherwise, so a caller can try something
  // else. What follows the word is not looked at: in nullx the x is left for the caller to refuse.
  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Null counts as absent.
  Result<std::optional<std::string>> optional_string() {
    if (literal("null")) return std::optional<std::string>{};
    auto s = string();
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
  }

  // Reads one object; `on_key(key)` must read the value that follows.
  template <class F>
  Result<void> object(std::string_view expected, F&& on_key) {
    if (peek() != '{') return std::unexpected(invalid_type(expected));
    // The count is shared with the lists in skip() and goes down again where an object or list
    // closes. The catalog, its packs map and one pack take three levels, so an unlisted value
    // inside a pack may nest 125 deep.
    if (++depth_ > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
    ++pos_;
    ws();
    // The empty object is dealt with before the loop, so a closing brace met where a key should
    // start can only follow a comma and is reported as a trailing comma.
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return {};
    }
    while (true) {
      ws();
      if (peek() != '"') {
        if (at_end()) return std::unexpected(error("EOF while parsing an object"));
        return std::unexpected(error(peek() == '}' ? "trailing comma" : "key must be a string"));
      }
      auto key = string();
      if (!key) return std::unexpected(key.error());
      ws();
      if (peek() != ':') {
        return std::unexpected(error(at_end() ? "EOF while parsing an object" : "expected `:`"));
      }
      ++pos_;
      ws();
      // The key arrives decoded, so one written with escapes matches its plain spelling. An error
      // from the value is passed on unchanged and keeps its own, innermost position.
      if (auto r = on_key(*key); !r) return r;
      ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        --depth_;
        return {};
      }
      return std::unexpected(error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`"));
    }
  }

  // A map from text to text; a repeated key replaces the earlier entry.
  Result<TextMap> text_map() {
    TextMap m;
    auto r = object("a map", [&](const std::string& key) -> Result<void> {
      // Values must be strings: null is an error here, unlike in optional_string().
      auto v = string();
      if (!v) return std::unexpected(v.error());
      m.insert_or_assign(key, std::move(*v));
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return m;
  }

  // Reads any value without keeping it (unlisted keys).
  Result<void> skip() {
    // Unlisted values are still read in full by the strict rules, so a bad escape or a trailing
    // comma inside one fails the whole catalog. Objects and lists recurse through here, which the
    // depth count bounds.
    switch (peek()) {
      case '{': return object("a map", [&](const std::string&) { return skip(); });
      case '[': {
        if (++depth_ > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
        ++pos_;
        ws();
        if (peek() == ']') {
          ++pos_;
          --depth_;
          return {};
        }
        while (true) {
          ws();
          // Reached with a closing bracket only after a comma, as in [1,]; the empty list has
          // already returned above.
          if (peek() == ']') return std::unexpected(error("trailing comma"));
          if (auto r = skip(); !r) return r;
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            --depth_;
            return {};
          }
          return std::unexpected(error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`"));
        }
      }
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return {};
      }
      // A word that merely starts like true, false or null leaves the cursor in place and falls to
      // the shared error at the end.
      case 't': if (literal("true")) return {}; break;
      case 'f': if (literal("false")) return {}; break;
      case 'n': if (literal("null")) return {}; break;
      default: {
        const char c = peek();
        if (c == '-' || (c >= '0' && c <= '9')) {
          auto tok = number_token();
          if (!tok) return std::unexpected(tok.error());
          return {};
        }
      }
    }
    return std::unexpected(error(at_end() ? "EOF while parsing a value" : "expected value"));
  }

 private:
  Result<char32_t> hex4() {
    if (pos_ + 4 > t_.size()) return std::unexpected(error("EOF while parsing a string"));
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
      else return std::unexpected(error("invalid escape"));
    }
    return v;
  }

  // A view, not a copy: the text must outlive the Reader.
  std::string_view t_;
  // A byte offset that moves only forward and never passes the end of the text, which keeps the
  // substr calls from throwing.
  std::size_t pos_ = 0;
  // Objects and lists open at the cursor.
  int depth_ = 0;
};

// Marks a listed key as read; a second occurrence is an error.
Result<void> first_time(Reader& r, bool& seen, std::string_view key) {
  // Called once the key and colon are read, so the reported position is the start of the second
  // value.
  if (seen) return std::unexpected(r.error(fmt::format("duplicate field `{}`", key)));
  seen = true;
  return {};
}

// No field is required: {} is a valid pack. A null still marks its key as seen, so "dir": null
// followed by another "dir" is refused.
Result<PackDef> read_pack(Reader& r) {
  PackDef pack;
  bool seen_license = false, seen_source = false, seen_dir = false, seen_events = false;
  auto text_field = [&](bool& seen, std::string_view key, std::optional<std::string>& out) -> Result<void> {
    if (auto d = first_time(r, seen, key); !d) return d;
    auto v = r.optional_string();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto done = r.object("struct PackDef", [&](const std::string& key) -> Result<void> {
    if (key == "license") return text_field(seen_license, key, pack.license);
    if (key == "source") return text_field(seen_source, key, pack.source);
    if (key == "dir") return text_field(seen_dir, key, pack.dir);
    if (key == "events") {
      if (auto d = first_time(r, seen_events, key); !d) return d;
      auto m = r.text_map();
      if (!m) return std::unexpected(m.error());
      pack.events = std::move(*m);
      return {};
    }
    // Unlisted keys may repeat, as no flag is kept for them.
    return r.skip();
  });
  if (!done) return std::unexpected(done.error());
  return pack;
}

Result<SoundCatalog> read_catalog(Reader& r) {
  SoundCatalog cat;
  bool seen_version = false, seen_routing = false, seen_packs = false;
  auto done = r.object("struct SoundCatalog", [&](const std::string& key) -> Result<void> {
    if (key == "version") {
      if (auto d = first_time(r, seen_version, key); !d) return d;
      auto v = r.u32();
      if (!v) return std::unexpected(v.error());
      cat.version = *v;
      return {};
    }
    if (key == "routing") {
      if (auto d = first_time(r, seen_routing, key); !d) return d;
      auto m = r.text_map();
      if (!m) return std::unexpected(m.error());
      cat.routing = std::move(*m);
      return {};
    }
    if (key == "packs") {
      if (auto d = first_time(r, seen_packs, key); !d) return d;
      cat.packs.clear();
      // A pack name that occurs twice is no error: the later pack replaces the earlier one whole,
      // and their events are not merged.
      return r.object("a map", [&](const std::string& name) -> Result<void> {
        auto pack = read_pack(r);
        if (!pack) return std::unexpected(pack.error());
        cat.packs.insert_or_assign(name, std::move(*pack));
        return {};
      });
    }
    return r.skip();
  });
  if (!done) return std::unexpected(done.error());
  // Checked after the closing brace, so the position given is just past the object. When several
  // fields are missing, the first in this order is the one reported.
  if (!seen_version) return std::unexpected(r.error("missing field `version`"));
  if (!seen_routing) return std::unexpected(r.error("missing field `routing`"));
  if (!seen_packs) return std::unexpected(r.error("missing field `packs`"));
  return cat;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Catalog
// ---------------------------------------------------------------------------

Result<SoundCatalog> SoundCatalog::parse(std::string_view text) {
  // The text must hold one catalog object with nothing but white space around it. An empty text
  // fails with "EOF while parsing a value".
  Reader r(text);
  r.ws();
  auto cat = read_catalog(r);
  if (!cat) return cat;
  r.ws();
  // Without this check, anything after the closing brace, such as a second object, would be
  // ignored silently.
  if (!r.at_end()) return std::unexpected(r.error("trailing characters"));
  return cat;
}

Result<SoundCatalog> SoundCatalog::load(const std::filesystem::path& path) {
  // Built before the file is opened, so that formatting it cannot disturb errno between a failing
  // call and strerror.
  const auto context = fmt::format("read {}", path.string());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(Error(std::strerror(errno)).context(context));
  std::string text;
  char buf[16384];
  while (true) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    // A short read means the end or an error, and ferror below tells which. A file of exactly
    // 16384 bytes takes a second read that returns 0.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return std::unexpected(Error(std::strerror(errno)).context(context));
  if (!tesk_util::text::is_valid_utf8(text)) {
    return std::unexpected(Error("stream did not contain valid UTF-8").context(context));
  }
  // Parse errors leave without the "read" context; AudioEngine::from_catalog adds the path to
  // them.
  return parse(text);
}

// An unknown pack and an unknown event both give none. The path is returned as the catalog lists
// it, as a copy, without a look at the disk.
std::optional<std::string> SoundCatalog::event_rel_path(std::string_view pack, std::string_view event) const {
  const auto p = packs.find(pack);
  if (p == packs.end()) return std::nullopt;
  const auto e = p->second.events.find(event);
  if (e == p->second.events.end()) return std::nullopt;
  return e->second;
}

}  // namespace tesk_audio::catalog
