#pragma once
// The translation table: every Simplified Chinese key of the main window and
// the settings panel with its Traditional Chinese, Japanese and English text.
//
// Process-wide and read-only. It is built on the first lookup in a language
// other than Simplified Chinese, from whichever thread gets there first (the
// others wait for it), and never changes afterwards; every key and text is a
// static string that lives as long as the program. Simplified Chinese has no
// entries: `t` returns the key itself for it.

#include "tesk_ui/i18n.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tesk_ui::i18n::table {

struct Entry {
  Lang lang;
  std::string_view key;
  std::string_view text;
};

// A handle on the one table; holds no data of its own.
class Table {
 public:
  // The text for (lang, key), the key compared byte for byte; nothing for a
  // text that is no key, and nothing in Simplified Chinese. Allocates nothing
  // once the table exists.
  std::optional<std::string_view> find(Lang lang, std::string_view key) const;

  // Number of (language, key) entries.
  std::size_t size() const;

  // Every entry, in no particular order: for checks that walk the whole table.
  std::vector<Entry> entries() const;
};

inline constexpr Table TABLE{};

}  // namespace tesk_ui::i18n::table
