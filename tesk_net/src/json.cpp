/*
 * Parses JSON text into a value, or returns nothing and, if the caller asked, a message saying
 * why. A cheap scan of the bracket nesting runs first, so the parser never sees text beyond the
 * depth limit. Rejecting repeated keys takes a separate path with a parser callback, because the
 * plain parse accepts them silently.
 */
#include "tesk_net/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace tesk_net::json {
namespace {

// Maximum bracket nesting outside strings; stops counting past the limit.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int max_depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string and expose
        // its brackets to the count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        max_depth = depth;
        if (max_depth > kMaxDepth) return max_depth;
      }
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take the depth below zero; the parser then rejects such text.
      --depth;
    }
  }
  return max_depth;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, ParseOptions options,
                                    std::string* error) {
  const auto set_error = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
  };
  if (nesting_depth(text) > kMaxDepth) {
    set_error(fmt::format("nesting deeper than {}", kMaxDepth));
    return std::nullopt;
  }
  try {
    if (!options.reject_duplicate_keys) {
      // The last argument turns exceptions off, so malformed text comes back as a discarded value.
      nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
      if (value.is_discarded()) {
        // Parse again with exceptions for the message; errors are rare.
        try {
          const nlohmann::json again = nlohmann::json::parse(text);
          (void)again;
        } catch (const nlohmann::json::exception& e) {
          set_error(e.what());
        }
        return std::nullopt;
      }
      return value;
    }
    // Keys always belong to the innermost open object, so one key set per open
    // object catches repeats.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool has_duplicate = false;
    const nlohmann::json::parser_callback_t callback =
        [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          switch (event) {
            case nlohmann::json::parse_event_t::object_start:
              open_objects.emplace_back();
              break;
            case nlohmann::json::parse_event_t::object_end:
              if (!open_objects.empty()) open_objects.pop_back();
              break;
            case nlohmann::json::parse_event_t::key:
              // The insert fails when the open object already holds the key. {"a":1,"b":{"a":2}}
              // passes, since the inner object has its own set, while {"a":1,"a":2} is refused.
              // Only the first repeat is remembered for the message.
              if (!open_objects.empty() && parsed.is_string() &&
                  !open_objects.back().insert(parsed.get<std::string>()).second &&
                  !has_duplicate) {
                has_duplicate = true;
                duplicate = parsed.get<std::string>();
              }
              break;
            default:
              break;
          }
          // Returning true keeps every element and lets the parse run to its end, so a syntax
          // error after a repeated key is the one reported.
          return true;
        };
    nlohmann::json value = nlohmann::json::parse(text, callback, true);
    if (has_duplicate) {
      set_error(fmt::format("duplicate field `{}`", duplicate));
      return std::nullopt;
    }
    return value;
  } catch (const nlohmann::json::exception& e) {
    set_error(e.what());
  } catch (const std::exception& e) {
    // Failures from outside the JSON library, such as running out of memory, also end as an empty
    // result.
    set_error(e.what());
  }
  return std::nullopt;
}

}  // namespace tesk_net::json
