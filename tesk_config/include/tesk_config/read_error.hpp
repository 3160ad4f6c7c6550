#pragma once
// The failure of a configuration reader, and the text the loader prints for it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tesk_config {

struct ByteSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // exclusive
};

struct ConfigReadError {
  std::string message;
  // Keys from the document root down to the failing value, outermost first.
  std::vector<std::string> key_path;
  // Only failures of the base document carry a position and the text.
  std::optional<ByteSpan> span;
  std::optional<std::string> document_text;

  // With a position: the "TOML parse error at line {}, column {}" heading, the
  // quoted line and carets under the span, then the message. Otherwise the
  // message and, with a key path, "in `a.b`". Every line ends with "\n".
  std::string display() const;
};

}  // namespace tesk_config
