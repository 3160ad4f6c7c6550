#pragma once
// Strict JSON reading for the map's data files (basemap GeoJSON and TopoJSON,
// fault lines, tsunami coast).
//
// nlohmann's parser is lenient where these files must not be: it accepts a
// byte-order mark, keeps the last of two equal keys and nests as deep as memory
// allows. This is a pull reader of our own instead: typed record readers walk
// the text value by value, and `read_record` enforces the record rules every
// map file shares: members matched exactly, unknown members skipped, a listed
// member given twice or a required one missing rejected, and the array form
// (the members' values in table order). Members typed "any JSON value" are
// taken whole as nlohmann value trees with `Reader::read_value`.
//
// Breaches throw `ParseError` inside `read_document`, which turns them into an
// error value naming the fault, the record expected and the line and column;
// nothing is thrown out of it. Pure functions of the text, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_util/error.hpp"

namespace tesk_map::json {

// Arrays and objects nest at most this deep; the top value is level one.
inline constexpr int kMaxDepth = 127;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A breach of the format at a byte offset of the text. Only thrown inside
// `read_document`.
class ParseError : public std::runtime_error {
 public:
  ParseError(std::string message, std::size_t offset)
      : std::runtime_error(std::move(message)), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// A number as written: integers without fraction or exponent keep their exact
// value when they fit 64 bits (signed, or unsigned above the signed range).
struct Number {
  enum class Form : std::uint8_t { Signed, Unsigned, Float } form = Form::Float;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0.0;
  double as_double() const {
    switch (form) {
      case Form::Signed: return static_cast<double>(i);
      case Form::Unsigned: return static_cast<double>(u);
      case Form::Float: return f;
    }
    return f;
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Kind of the next value; a byte that starts none is an error.
  Kind peek();
  bool at_null() { return peek() == Kind::Null; }

  void read_null();
  // `expected` names what the caller wanted, for the error text.
  std::string read_string(std::string_view expected);
  Number read_number(std::string_view expected);
  double read_double(std::string_view expected) { return read_number(expected).as_double(); }
  // An integer written without fraction or exponent, within the signed range.
  std::int64_t read_i64(std::string_view expected);

  // Arrays: begin_array, then `next_element()` before each element; false at
  // the closing bracket (which it consumes).
  void begin_array(std::string_view expected);
  bool next_element();

  // Objects: begin_object, then `next_key()` before each member; false at the
  // closing brace. The key stays valid until the next call on the reader.
  void begin_object(std::string_view expected);
  bool next_key(std::string_view& key);

  void skip_value();
  nlohmann::json read_value();

  // Fails at the start of the value about to be read.
  [[noreturn]] void fail_here(std::string message);
  [[noreturn]] void fail_type(std::string_view expected);

  // After the top value: nothing but white space may follow.
  void expect_end();
  std::size_t offset() const { return pos_; }

 private:
  void skip_ws();
  void enter(std::size_t at);
  Kind kind_at(std::size_t at) const;
  std::string_view scan_string(std::string& scratch);
  Number scan_number();
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string key_scratch_;
  // Per open array or object: whether its first member is still to come.
  std::array<bool, kMaxDepth + 2> first_{};
};

// The record rules. `fields` are the member names in table order;
// `required` has bit i set when member i is required; an array form must
// hold at least `min_array` members (the others may end it early).
struct Record {
  std::string_view name;  // "FeatureCollection": written "struct FeatureCollection"
  std::span<const std::string_view> fields;
  std::uint64_t required = 0;
  std::size_t min_array = 0;
};

// Reads one record; `member(i)` is called with the reader at the value of
// member i (it must consume that value). Object members not listed are
// skipped.
template <class F>
void read_record(Reader& r, const Record& rec, F&& member) {
  const std::string expected = "struct " + std::string(rec.name);
  const std::size_t start = r.offset();
  const Kind k = r.peek();
  if (k == Kind::Array) {
    r.begin_array(expected);
    std::size_t n = 0;
    while (r.next_element()) {
      if (n >= rec.fields.size()) {
        throw ParseError("invalid length " + std::to_string(n + 1) + ", expected " + expected +
                             " with " + std::to_string(rec.fields.size()) + " elements",
                         r.offset());
      }
      member(n);
      ++n;
    }
    if (n < rec.min_array) {
      throw ParseError("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                           std::to_string(rec.fields.size()) + " elements",
                       r.offset());
    }
    return;
  }
  if (k != Kind::Object) r.fail_type(expected);
  r.begin_object(expected);
  std::uint64_t seen = 0;
  std::string_view key;
  while (r.next_key(key)) {
    std::size_t index = rec.fields.size();
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (rec.fields[i] == key) {
        index = i;
        break;
      }
    }
    if (index == rec.fields.size()) {
      r.skip_value();
      continue;
    }
    if ((seen >> index) & 1U) {
      throw ParseError("duplicate field `" + std::string(key) + "` in " + expected, r.offset());
    }
    seen |= std::uint64_t{1} << index;
    member(index);
  }
  const std::uint64_t missing = rec.required & ~seen;
  if (missing != 0) {
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if ((missing >> i) & 1U) {
        throw ParseError("missing field `" + std::string(rec.fields[i]) + "` in " + expected,
                         r.offset() == 0 ? start : r.offset() - 1);
      }
    }
  }
}

// "line L column C" of a byte offset (both from 1; columns count bytes).
std::string describe_position(std::string_view text, std::size_t offset);

// Runs `read_top(reader)` over the whole text, then checks that nothing but
// white space follows. Invalid UTF-8 and every breach become an error value
// "<what> at line L column C".
template <class T, class F>
tesk_util::Result<T> read_document(std::string_view text, F&& read_top);

bool valid_utf8(std::string_view text);

template <class T, class F>
tesk_util::Result<T> read_document(std::string_view text, F&& read_top) {
  if (!valid_utf8(text)) return tesk_util::fail("stream did not contain valid UTF-8");
  Reader r(text);
  try {
    T value = read_top(r);
    r.expect_end();
    return value;
  } catch (const ParseError& e) {
    return tesk_util::fail(std::string(e.what()) + " at " + describe_position(text, e.offset()));
  } catch (const nlohmann::json::exception& e) {
    return tesk_util::fail(std::string(e.what()) + " at " + describe_position(text, r.offset()));
  }
}

}  // namespace tesk_map::json
