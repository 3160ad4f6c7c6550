#pragma once
// Reading and writing configuration records. One key table per record drives
// every reader (base TOML document, TOML value tree, JSON value tree; object
// and array forms) and every writer (TOML table, JSON value, the indented JSON
// text of "settings.json"). Pure functions on the caller's thread.
//
// The record templates are instantiated for `AppConfig`, its ten sections and
// the seven source records.

#include "tesk_config/config.hpp"
#include "tesk_config/read_error.hpp"

#include "tesk_util/nlohmann_json.hpp"
#include <toml++/toml.h>

#include <expected>
#include <string>
#include <string_view>

namespace tesk_config {

template <class T>
using ReadResult = std::expected<T, ConfigReadError>;

// Parses TOML text and reads its root; a syntax error is reported like a
// reader failure, with its position. Failures carry the document text.
ReadResult<AppConfig> read_base_document(std::string_view text);

// A TOML value tree (a merged legacy overlay): failures carry the key path.
template <class T>
ReadResult<T> deserialize_toml(const toml::node& node);

// A JSON value tree (the merged user overlay): failures carry only a message.
template <class T>
ReadResult<T> deserialize_json(const nlohmann::json& value);

// The indented JSON text of "settings.json": keys in declaration order, two
// spaces per level, no line break after the last brace.
template <class T>
std::string serialize_pretty(const T& record);

// The JSON value tree: absent values and non-finite floats as null.
template <class T>
nlohmann::json serialize_json(const T& record);

// The TOML value tree: absent values left out; fails with "u64 value was too
// large" for an unsigned value beyond the signed 64-bit range.
template <class T>
std::expected<toml::table, std::string> serialize_toml(const T& record);

}  // namespace tesk_config
