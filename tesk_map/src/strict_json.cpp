/*
 * A strict JSON reader that the caller pulls values from, one at a time. Reader moves pos_ through
 * the text: begin_array or begin_object opens a container, next_element or next_key steps through
 * it until false, and after each true the caller must consume exactly one value. depth_ and first_
 * track the open containers and whether a comma is due. Bad input throws ParseError with a byte
 * offset, which describe_position turns into a line and column. expect_end comes last, to refuse
 * anything after the top value.
 */
#include "tesk_map/strict_json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tesk_util/text.hpp"

namespace tesk_map::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view kind_text(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace

bool valid_utf8(std::string_view text) { return tesk_util::text::is_valid_utf8(text); }

std::string describe_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by the first byte alone, so "nul" counts as null here and is refused later by read_null.
Kind Reader::kind_at(std::size_t at) const {
  if (at >= text_.size()) throw ParseError("EOF while parsing a value", at);
  switch (text_[at]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (text_[at] == '-' || is_digit(text_[at])) return Kind::Number;
      throw ParseError("expected value", at);
  }
}

// Leaves pos_ on the first byte of the value; the scan functions rely on being called from there.
Kind Reader::peek() {
  skip_ws();
  return kind_at(pos_);
}

void Reader::fail_here(std::string message) {
  skip_ws();
  throw ParseError(std::move(message), pos_);
}

void Reader::fail_type(std::string_view expected) {
  // If no value starts here at all, peek throws its own, more fitting error first.
  const Kind k = peek();
  throw ParseError("invalid type: " + std::string(kind_text(k)) + ", expected " + std::string(expected),
                   pos_);
}

void Reader::enter(std::size_t at) {
  // Checked before first_ is indexed, so depth_ never reaches past kMaxDepth there. It also bounds
  // the recursion of skip_value and read_value.
  if (++depth_ > kMaxDepth) throw ParseError("recursion limit exceeded", at);
  first_[static_cast<std::size_t>(depth_)] = true;
}

void Reader::read_null() {
  if (peek() != Kind::Null) fail_type("null");
  // Near the end of the text substr comes back shorter, so the comparison fails without reading
  // too far.
  if (text_.substr(pos_, 4) != "null") throw ParseError("expected ident", pos_);
  pos_ += 4;
}

// Without escapes the result is a view into the text itself and nothing is copied. With escapes it
// is a view into scratch, good only until scratch changes or goes away.
std::string_view Reader::scan_string(std::string& scratch) {
  // At the opening quote.
  const std::size_t open = pos_;
  std::size_t i = pos_ + 1;
  // Start of the plain bytes not yet copied. For ab\ncd the escape appends "ab" and a newline and
  // moves run to c; "cd" follows after the loop.
  std::size_t run = i;
  bool escaped = false;
  scratch.clear();
  while (true) {
    if (i >= text_.size()) throw ParseError("EOF while parsing a string", i);
    const char c = text_[i];
    if (c == '"') break;
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      throw ParseError("control character (\\u0000-\\u001F) found while parsing a string", i);
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    if (!escaped) {
      escaped = true;
    }
    scratch.append(text_.substr(run, i - run));
    if (i + 1 >= text_.size()) throw ParseError("EOF while parsing a string", i + 1);
    const char e = text_[i + 1];
    i += 2;
    switch (e) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        const auto hex4 = [&](std::size_t at) -> std::uint32_t {
          if (at + 4 > text_.size()) throw ParseError("EOF while parsing a string", text_.size());
          std::uint32_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(text_[at + k]);
            if (h < 0) throw ParseError("invalid escape", at + k);
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        std::uint32_t cp = hex4(i);
        i += 4;
        // A low surrogate may only follow a high one, so on its own it is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw ParseError("lone leading surrogate in hex escape", i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // The length test must come first, as it guards the two reads after it.
          if (i + 2 > text_.size() || text_[i] != '\\' || text_[i + 1] != 'u') {
            throw ParseError("lone leading surrogate in hex escape", i);
          }
          const std::uint32_t low = hex4(i + 2);
          if (low < 0xDC00 || low > 0xDFFF) throw ParseError("lone leading surrogate in hex escape", i);
          i += 6;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        tesk_util::text::append_utf8(scratch, static_cast<char32_t>(cp));
        break;
      }
      default:
        throw ParseError("invalid escape", i - 1);
    }
    run = i;
  }
  pos_ = i + 1;
  if (!escaped) return text_.substr(open + 1, i - open - 1);
  scratch.append(text_.substr(run, i - run));
  return scratch;
}

// Walks the JSON grammar first and converts afterwards, because from_chars alone would take forms
// JSON forbids, such as "01".
Number Reader::scan_number() {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  if (i < text_.size() && text_[i] == '-') ++i;
  if (i >= text_.size() || !is_digit(text_[i])) throw ParseError("invalid number", i);
  // A leading zero stands alone: "01" reads as 0 and leaves the 1, which the next structural check
  // refuses.
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  bool integral = true;
  bool negative_exponent = false;
  if (i < text_.size() && text_[i] == '.') {
    integral = false;
    ++i;
    if (i >= text_.size() || !is_digit(text_[i])) throw ParseError("invalid number", i);
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    integral = false;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
      // Kept for the range check below, where from_chars reports too small and too large with the
      // same error.
      negative_exponent = text_[i] == '-';
      ++i;
    }
    if (i >= text_.size() || !is_digit(text_[i])) throw ParseError("invalid number", i);
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + i;
  pos_ = i;
  Number n;
  // Tries signed, then unsigned, then float: 9223372036854775807 stays Signed, 9223372036854775808
  // becomes Unsigned and 18446744073709551616 becomes Float.
  if (integral) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec == std::errc{} && p == last) {
      n.form = Number::Form::Signed;
      n.i = v;
      return n;
    }
    // A negative number cannot fit an unsigned type, so it goes straight to the float path.
    if (*first != '-') {
      std::uint64_t u = 0;
      auto [pu, ecu] = std::from_chars(first, last, u);
      if (ecu == std::errc{} && pu == last) {
        n.form = Number::Form::Unsigned;
        n.u = u;
        return n;
      }
    }
    // Beyond 64 bits: read as a float, like a number with a fraction.
  }
  double d = 0.0;
  auto [p, ec] = std::from_chars(first, last, d);
  // For example, 1e-400 becomes 0 while 1e400 throws.
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is refused: no infinity
    // may reach a coordinate.
    if (!negative_exponent) throw ParseError("number out of range", start);
    d = *first == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc{} || p != last || !std::isfinite(d)) {
    throw ParseError("number out of range", start);
  }
  n.form = Number::Form::Float;
  n.f = d;
  return n;
}

std::string Reader::read_string(std::string_view expected) {
  if (peek() != Kind::String) fail_type(expected);
  std::string scratch;
  std::string_view s = scan_string(scratch);
  // Copied because the view may point into scratch, which ends with this call.
  return std::string(s);
}

Number Reader::read_number(std::string_view expected) {
  if (peek() != Kind::Number) fail_type(expected);
  return scan_number();
}

std::int64_t Reader::read_i64(std::string_view expected) {
  if (peek() != Kind::Number) fail_type(expected);
  // scan_number moves pos_ past the number, so the start is kept for the errors below. A float
  // form is refused even when whole, as in 1.0.
  const std::size_t at = pos_;
  const Number n = scan_number();
  if (n.form == Number::Form::Signed) return n.i;
  if (n.form == Number::Form::Unsigned) {
    throw ParseError("invalid value: integer beyond the signed 64-bit range, expected " +
                         std::string(expected),
                     at);
  }
  throw ParseError("invalid type: floating point, expected " + std::string(expected), at);
}

void Reader::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) fail_type(expected);
  enter(pos_);
  ++pos_;
}

// True means the comma is consumed and a value should follow; false means the closing bracket is
// consumed and the parent container is current again.
bool Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) throw ParseError("EOF while parsing a list", pos_);
  // One flag per depth, so a nested array does not disturb its parent's. For "[,1]" the flag is
  // still true, no comma is expected, and the error comes from reading the value.
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') throw ParseError("expected `,` or `]`", pos_);
    ++pos_;
    skip_ws();
    // Catches "[1,]" here, where the message can name the comma.
    if (pos_ < text_.size() && text_[pos_] == ']') throw ParseError("trailing comma", pos_);
  }
  first = false;
  return true;
}

void Reader::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) fail_type(expected);
  enter(pos_);
  ++pos_;
}

// On true, pos_ is just past the colon. The key may point into key_scratch_, which nested objects
// share, so a caller that needs it after reading the value must copy it first.
bool Reader::next_key(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) throw ParseError("EOF while parsing an object", pos_);
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') throw ParseError("expected `,` or `}`", pos_);
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') throw ParseError("trailing comma", pos_);
  }
  first = false;
  if (pos_ >= text_.size() || text_[pos_] != '"') throw ParseError("key must be a string", pos_);
  key = scan_string(key_scratch_);
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != ':') throw ParseError("expected `:`", pos_);
  ++pos_;
  return true;
}

// Skipped values are still checked in full, so an error inside an ignored field throws like one
// anywhere else.
void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null:
      read_null();
      return;
    case Kind::Bool:
      if (text_.substr(pos_, 4) == "true") {
        pos_ += 4;
      } else if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
      } else {
        throw ParseError("expected ident", pos_);
      }
      return;
    case Kind::Number:
      scan_number();
      return;
    case Kind::String: {
      std::string scratch;
      scan_string(scratch);
      return;
    }
    case Kind::Array:
      begin_array("sequence");
      while (next_element()) skip_value();
      return;
    case Kind::Object: {
      begin_object("map");
      std::string_view key;
      while (next_key(key)) skip_value();
      return;
    }
  }
}

nlohmann::json Reader::read_value() {
  switch (peek()) {
    case Kind::Null:
      read_null();
      return nullptr;
    case Kind::Bool:
      if (text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        return true;
      }
      if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        return false;
      }
      throw ParseError("expected ident", pos_);
    case Kind::Number: {
      // Keeping the form lets integers stay integers in the result, without rounding through
      // double.
      const Number n = scan_number();
      switch (n.form) {
        case Number::Form::Signed: return n.i;
        case Number::Form::Unsigned: return n.u;
        case Number::Form::Float: return n.f;
      }
      return n.f;
    }
    case Kind::String: {
      std::string scratch;
      return std::string(scan_string(scratch));
    }
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      begin_array("sequence");
      while (next_element()) out.push_back(read_value());
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      begin_object("map");
      std::string_view key;
      while (next_key(key)) {
        // Copied before the recursive call, since a nested object may overwrite the scratch behind
        // key.
        std::string k(key);
        // A repeated key inside a free-form value keeps its last value.
        out[k] = read_value();
      }
      return out;
    }
  }
  return nullptr;
}

// The other reads stop right after their own value, so without this call text such as "1 2" would
// pass as 1.
void Reader::expect_end() {
  skip_ws();
  if (pos_ != text_.size()) throw ParseError("trailing characters", pos_);
}

}  // namespace tesk_map::json
