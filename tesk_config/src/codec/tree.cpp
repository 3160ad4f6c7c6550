/*
 * Sits between the parser libraries and the configuration reader and writers. On the way in, a
 * toml++ or nlohmann tree is copied recursively into `InNode` values; the base document also gets
 * byte spans, worked out from its text, and its tables are put back into written order. On the way
 * out, an `OutNode` tree is walked recursively into indented JSON text, a JSON value or a TOML
 * table, and the TOML path alone can fail. The recursion goes as deep as the input is nested and
 * sets no limit of its own, so depth has to be bounded before these functions run.
 */
#include "codec/tree.hpp"

#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

namespace tesk_config::codec {
namespace {

// Line starts of the document, to turn toml++'s (line, column in characters)
// positions into byte offsets.
class LineIndex {
 public:
  // Keeps a view of `text`, not a copy, so the text must outlive the index. `starts_` begins with
  // 0 and is therefore never empty, which the clamping in `offset` relies on.
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  std::size_t offset(toml::source_position pos) const {
    if (pos.line == 0) return 0;
    // A line past the end is taken as the last one, so the index stays in range.
    const std::size_t line = std::min<std::size_t>(pos.line, starts_.size()) - 1;
    std::size_t at = starts_[line];
    for (std::size_t col = 1; col < pos.column && at < text_.size() && text_[at] != '\n'; ++col) {
      ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0U) == 0x80U) ++at;
    }
    return at;
  }

  // A region without a begin has no span. One without an end becomes an empty span at its begin,
  // and the `max` keeps the end from falling before the begin.
  std::optional<ByteSpan> span(const toml::source_region& r) const {
    if (r.begin.line == 0) return std::nullopt;
    const std::size_t b = offset(r.begin);
    const std::size_t e = r.end.line == 0 ? b : std::max(b, offset(r.end));
    return ByteSpan{b, e};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// `visit` calls the lambda with the node's concrete type, and `if constexpr` is needed because the
// lambda is instantiated for the other node types too. A node that is no date or time yields an
// empty string, so callers test `is_date_time` first.
std::string date_time_text(const toml::node& n) {
  std::ostringstream out;
  n.visit([&](const auto& v) {
    if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> || toml::is_date_time<decltype(v)>) {
      out << *v;
    }
  });
  return out.str();
}

bool is_date_time(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

// Each `as_` call gives null unless the type matches. A node that matches none stays `Null`, so
// callers handle tables, arrays and date-times before coming here.
InNode scalar_from_toml(const toml::node& n) {
  InNode out;
  if (const auto* b = n.as_boolean()) {
    out.kind = InNode::Kind::Bool;
    out.b = b->get();
  } else if (const auto* i = n.as_integer()) {
    out.kind = InNode::Kind::Int;
    out.i = i->get();
  } else if (const auto* f = n.as_floating_point()) {
    out.kind = InNode::Kind::Float;
    out.f = f->get();
  } else if (const auto* s = n.as_string()) {
    out.kind = InNode::Kind::String;
    out.s = s->get();
  }
  return out;
}

InNode base_node(const toml::node& n, const LineIndex& lines) {
  InNode out;
  if (const auto* t = n.as_table()) {
    out.kind = InNode::Kind::Table;
    // toml++ keeps tables sorted; the reader must walk them as written.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    // The pairs point into the toml++ table, so sorting moves pointers rather than whole subtrees.
    entries.reserve(t->size());
    for (auto&& [k, v] : *t) entries.emplace_back(&k, &v);
    // Orders by the line of the key, then its column: a key at (3, 9) comes after (3, 1) and
    // before (4, 1). Keys with equal positions keep the order toml++ gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    out.keys.reserve(entries.size());
    out.items.reserve(entries.size());
    for (const auto& [k, v] : entries) {
      out.keys.emplace_back(k->str());
      out.items.push_back(base_node(*v, lines));
    }
  } else if (const auto* a = n.as_array()) {
    out.kind = InNode::Kind::Array;
    out.items.reserve(a->size());
    for (const auto& e : *a) out.items.push_back(base_node(e, lines));
  } else if (is_date_time(n)) {
    out.kind = InNode::Kind::Table;
    InNode text;
    text.kind = InNode::Kind::String;
    text.s = date_time_text(n);
    // The text inside and the table wrapped around it carry the same span, so a message about
    // either points at the date-time itself.
    text.span = lines.span(n.source());
    out.keys.emplace_back(kDateTimeKey);
    out.items.push_back(std::move(text));
  } else {
    out = scalar_from_toml(n);
  }
  // Set after the branches, because the scalar case replaces the whole of `out` and would wipe a
  // span set earlier.
  out.span = lines.span(n.source());
  return out;
}

}  // namespace

// `text` must be the very text that `root` was parsed from; the positions are resolved against it,
// and other text would give wrong offsets.
InNode from_base_document(const toml::table& root, std::string_view text) {
  const LineIndex lines(text);
  InNode out = base_node(root, lines);
  out.span.reset();  // the root has no position of its own
  return out;
}

// Takes the entries in toml++'s own sorted order and sets no spans. A date-time becomes a plain
// string here, not the one-entry table that the base document uses.
InNode from_toml_tree(const toml::node& n) {
  InNode out;
  if (const auto* t = n.as_table()) {
    out.kind = InNode::Kind::Table;
    out.keys.reserve(t->size());
    out.items.reserve(t->size());
    for (auto&& [k, v] : *t) {
      out.keys.emplace_back(k.str());
      out.items.push_back(from_toml_tree(v));
    }
  } else if (const auto* a = n.as_array()) {
    out.kind = InNode::Kind::Array;
    out.items.reserve(a->size());
    for (const auto& e : *a) out.items.push_back(from_toml_tree(e));
  } else if (is_date_time(n)) {
    out.kind = InNode::Kind::String;
    out.s = date_time_text(n);
  } else {
    out = scalar_from_toml(n);
  }
  return out;
}

// The parser stores 5 as unsigned and -5 as signed, while a value built in code from a signed
// integer stays signed even when positive. Both `Int` and `UInt` can therefore stand for the same
// number, and a reader has to accept either.
InNode from_json(const nlohmann::json& v) {
  InNode out;
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      out.kind = InNode::Kind::Bool;
      out.b = v.get<bool>();
      break;
    case T::number_integer:
      out.kind = InNode::Kind::Int;
      out.i = v.get<std::int64_t>();
      break;
    case T::number_unsigned:
      out.kind = InNode::Kind::UInt;
      out.u = v.get<std::uint64_t>();
      break;
    case T::number_float:
      out.kind = InNode::Kind::Float;
      out.f = v.get<double>();
      break;
    case T::string:
      out.kind = InNode::Kind::String;
      out.s = v.get_ref<const std::string&>();
      break;
    case T::array:
      out.kind = InNode::Kind::Array;
      out.items.reserve(v.size());
      for (const auto& e : v) out.items.push_back(from_json(e));
      break;
    case T::object:
      out.kind = InNode::Kind::Table;
      out.keys.reserve(v.size());
      out.items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        out.keys.push_back(it.key());
        out.items.push_back(from_json(it.value()));
      }
      break;
    default:
      break;  // null, and the binary and discarded kinds no parse produces
  }
  return out;
}

std::string plain_float(double v) {
  // These two must leave first: their text has no exponent, so the search for 'e' below would find
  // nothing.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits that read back, placed without an exponent.
  std::array<char, 64> buf{};
  // The shortest form of a double has at most 17 significant digits, so sign, point and exponent
  // fit easily in 64 bytes.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e = sci.find('e');
  std::string out;
  std::string digits;
  for (const char ch : sci.substr(0, e)) {
    if (ch == '-') {
      out += '-';
    } else if (ch != '.') {
      digits += ch;
    }
  }
  int exp = 0;
  // `from_chars` takes a leading '-' but not a '+', so a plus sign is stepped over: "e+01" is read
  // from "01", "e-04" from "-04".
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int point = exp + 1;  // digits before the decimal point
  // 0.00025 is "2.5e-04": digits "25", point -3, so three zeros go between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 is "1.5e+03": digits "15", point 4, so two zeros are appended. Zero has digit "0" and
    // point 1 and comes out as "0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // 60.5 is "6.05e+01": digits "605", point 2, so the text is cut into "60" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string message_text(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](unsigned code) { out += fmt::format("\\u{{{:x}}}", code); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in UTF-8.
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string describe(const InNode& n) {
  switch (n.kind) {
    case InNode::Kind::Null:
      return "null";
    case InNode::Kind::Bool:
      return n.b ? "boolean `true`" : "boolean `false`";
    case InNode::Kind::Int:
      return "integer `" + std::to_string(n.i) + "`";
    case InNode::Kind::UInt:
      return "integer `" + std::to_string(n.u) + "`";
    case InNode::Kind::Float:
      return "floating point `" + plain_float(n.f) + "`";
    // The text comes from the document, so it is escaped with `quoted` set; a quote inside it
    // cannot end the quoted part early.
    case InNode::Kind::String:
      return "string \"" + message_text(n.s, true) + "\"";
    case InNode::Kind::Array:
      return "sequence";
    case InNode::Kind::Table:
      return "map";
  }
  return "null";
}

// [writers]
namespace {

// A template, so that a float gets the shortest digits that identify it as a float: 0.1f is
// written 0.1, where the same value as a double would need 0.10000000149011612.
template <class F>
void append_shortest(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  std::array<char, 64> buf{};
  // Plain decimals for everyday magnitudes (a timestamp reads 1700000000.0,
  // not 1.7e+09); exponents only for the very small and the very large.
  const F mag = std::fabs(v);
  const bool plain = mag == F(0) || (mag >= F(1e-5) && mag < F(1e16));
  const auto res = plain ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed)
                         : std::to_chars(buf.data(), buf.data() + buf.size(), v);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  out += text;
  // Integral values keep a fraction so the text reads back as a float.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_string(std::string& out, std::string_view raw) {
  // Texts set in code may hold broken UTF-8; a saved file must stay readable.
  std::string fixed;
  if (!tesk_util::text::is_valid_utf8(raw)) {
    // `fixed` is declared outside this block because `raw` becomes a view of it and is read until
    // the end of the function.
    fixed = tesk_util::text::sanitize_utf8(raw);
    raw = fixed;
  }
  out += '"';
  for (const char ch : raw) {
    // Unsigned, or on platforms where char is signed the bytes from 0x80 up would be negative and
    // pass the `c < 0x20` test.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Writes the value alone, without leading indent or trailing newline; the container around it
// places it. `depth` counts the enclosing containers: in an object holding an array, the array's
// elements are indented by 4, its closing bracket by 2 and the outer brace by 0.
void pretty(std::string& out, const OutNode& n, std::size_t depth) {
  switch (n.kind) {
    case OutNode::Kind::Absent:
      out += "null";
      return;
    case OutNode::Kind::Bool:
      out += n.b ? "true" : "false";
      return;
    case OutNode::Kind::UInt:
      out += std::to_string(n.u);
      return;
    case OutNode::Kind::F64:
      append_shortest(out, n.f);
      return;
    case OutNode::Kind::F32:
      // `n.f` is a double; the cast back selects the float digits and loses nothing, since an F32
      // holds a float value exactly.
      append_shortest(out, static_cast<float>(n.f));
      return;
    case OutNode::Kind::String:
      append_json_string(out, n.s);
      return;
    case OutNode::Kind::Array:
    case OutNode::Kind::Object: {
      const bool object = n.kind == OutNode::Kind::Object;
      if (n.items.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i > 0) out += ',';
        out += '\n';
        out.append(2 * (depth + 1), ' ');
        if (object) {
          // Needs one key per item, as `keys` and `items` are parallel.
          append_json_string(out, n.keys[i]);
          out += ": ";
        }
        pretty(out, n.items[i], depth + 1);
      }
      out += '\n';
      out.append(2 * depth, ' ');
      out += object ? '}' : ']';
      return;
    }
  }
}

// Puts one value into an array (`arr`) or under `key` of a table (`tbl`).
class TomlPut {
 public:
  explicit TomlPut(toml::array& arr) : arr_(&arr) {}
  TomlPut(toml::table& tbl, const std::string& key) : tbl_(&tbl), key_(&key) {}

  template <class V>
  void operator()(V&& v) const {
    if (arr_ != nullptr) {
      arr_->push_back(std::forward<V>(v));
    } else {
      tbl_->insert_or_assign(*key_, std::forward<V>(v));
    }
  }

 private:
  // Exactly one of `arr_` and `tbl_` is set, and `key_` goes with `tbl_`. All are borrowed
  // pointers, so the target and the key must outlive this object.
  toml::array* arr_ = nullptr;
  toml::table* tbl_ = nullptr;
  const std::string* key_ = nullptr;
};

// Recurses through `to_toml` for objects and through itself for arrays. A container is built
// locally and handed to `put` only once it is complete, and the first error is passed straight up.
std::expected<void, std::string> insert_toml(const OutNode& n, const TomlPut& put) {
  switch (n.kind) {
    case OutNode::Kind::Absent:
      return {};  // TOML has no null: an absent value is left out
    case OutNode::Kind::Bool:
      put(n.b);
      return {};
    case OutNode::Kind::UInt:
      // TOML integers are signed 64-bit: 9223372036854775807 passes, and one more fails instead of
      // wrapping to a negative number.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected<std::string>("u64 value was too large");
      }
      put(static_cast<std::int64_t>(n.u));
      return {};
    case OutNode::Kind::F64:
    case OutNode::Kind::F32:
      // Both widths are stored as a double, so an F32 is not shortened here as it is in `pretty`.
      // Infinity and NaN are kept, because TOML can spell them.
      put(n.f);
      return {};
    case OutNode::Kind::String:
      put(n.s);
      return {};
    case OutNode::Kind::Array: {
      toml::array arr;
      // An absent element is skipped, so the array gets shorter and later elements move down by
      // one.
      for (const auto& e : n.items) {
        if (auto r = insert_toml(e, TomlPut(arr)); !r) return r;
      }
      put(std::move(arr));
      return {};
    }
    case OutNode::Kind::Object: {
      auto t = to_toml(n);
      if (!t) return std::unexpected(std::move(t.error()));
      put(std::move(*t));
      return {};
    }
  }
  return {};
}

}  // namespace

std::string to_pretty_json(const OutNode& root) {
  std::string out;
  // A starting capacity to save reallocations, not a limit.
  out.reserve(8192);
  pretty(out, root, 0);
  return out;
}

// `nlohmann::json` sorts object keys, so declaration order is lost here; `to_pretty_json` keeps
// it. Non-finite numbers become null in both.
nlohmann::json to_json(const OutNode& n) {
  switch (n.kind) {
    case OutNode::Kind::Absent:
      return nullptr;
    case OutNode::Kind::Bool:
      return n.b;
    case OutNode::Kind::UInt:
      return n.u;
    case OutNode::Kind::F64:
    case OutNode::Kind::F32:
      if (!std::isfinite(n.f)) return nullptr;
      return n.f;
    case OutNode::Kind::String:
      return n.s;
    case OutNode::Kind::Array: {
      auto arr = nlohmann::json::array();
      for (const auto& e : n.items) arr.push_back(to_json(e));
      return arr;
    }
    case OutNode::Kind::Object: {
      auto obj = nlohmann::json::object();
      for (std::size_t i = 0; i < n.items.size(); ++i) obj[n.keys[i]] = to_json(n.items[i]);
      return obj;
    }
  }
  return nullptr;
}

// Reads `keys` and `items` without looking at `kind`, so the caller must pass an object. An absent
// entry leaves its key out of the table altogether.
std::expected<toml::table, std::string> to_toml(const OutNode& object) {
  toml::table t;
  for (std::size_t i = 0; i < object.items.size(); ++i) {
    const std::string& key = object.keys[i];
    auto r = insert_toml(object.items[i], TomlPut(t, key));
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return t;
}

}  // namespace tesk_config::codec
