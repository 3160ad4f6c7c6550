#pragma once
// The codec's own view of a configuration document, so that one reader serves
// the base TOML document, TOML value trees and JSON value trees, and one writer
// feeds the TOML table, the JSON value and the indented JSON text.
//
// `InNode` is what the reader walks: tables keep their entries in the order the
// reader must visit them (document order for the base document, ascending
// bytes for the value trees), and base-document nodes carry their byte range.
// `OutNode` is what the writers produce: entries in declaration order.

#include "tesk_config/read_error.hpp"

#include "tesk_util/nlohmann_json.hpp"
#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_config::codec {

enum class Mode : std::uint8_t { BaseDocument, TomlTree, JsonTree };

struct InNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Table };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0.0;
  std::string s;
  std::vector<InNode> items;      // array elements, or table values
  std::vector<std::string> keys;  // table keys, parallel to `items`
  std::optional<ByteSpan> span;
};

// The key under which the base document presents a date-time: a table with
// one entry that no record knows, so a record's missing-key rules decide.
inline constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

InNode from_base_document(const toml::table& root, std::string_view text);
InNode from_toml_tree(const toml::node& node);
InNode from_json(const nlohmann::json& value);

// "boolean `true`", "integer `-1`", "floating point `60.5`", `string "dark"`,
// "sequence", "map", "null": how a node is named in a reader message.
std::string describe(const InNode& n);
// A text from a document as it may appear in a message that is printed to a
// terminal: control characters (C0, DEL, C1) become "\n", "\r", "\t" or
// "\u{1b}", and with `quoted` also '"' and '\' are escaped, so a hostile
// value can neither break the message's lines nor steer the terminal.
std::string message_text(std::string_view text, bool quoted);
// Plain float text of messages: shortest round trip, no exponent, no ".0".
std::string plain_float(double v);

struct OutNode {
  enum class Kind : std::uint8_t { Absent, Bool, UInt, F64, F32, String, Array, Object };
  Kind kind = Kind::Absent;
  bool b = false;
  std::uint64_t u = 0;
  double f = 0.0;  // an F32 holds its float value exactly
  std::string s;
  std::vector<OutNode> items;
  std::vector<std::string> keys;  // object keys, parallel to `items`
};

std::string to_pretty_json(const OutNode& root);
nlohmann::json to_json(const OutNode& node);
// Fails with "u64 value was too large" for an integer beyond the signed range.
std::expected<toml::table, std::string> to_toml(const OutNode& object);

}  // namespace tesk_config::codec
