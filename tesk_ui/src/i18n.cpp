#include "tesk_ui/i18n.hpp"

#include "tesk_config/config.hpp"
#include "tesk_ui/i18n_table.hpp"

#include <cstddef>
#include <vector>

namespace tesk_ui::i18n {

Lang Lang::parse(std::string_view text) {
  const std::string code = tesk_config::normalize_ui_language(text);
  if (code == "zh-TW") return Lang::ZhTw;
  if (code == "ja") return Lang::Ja;
  if (code == "en") return Lang::En;
  return Lang::ZhCn;
}

void set_lang_from_config(std::string_view language) { CURRENT = Lang::parse(language); }

namespace detail {

std::string_view translate(Lang lang, std::string_view key) {
  // No fallback between the target languages: a missing pair means the text
  // is not a key (a feed's place name, a text already filled with values).
  return table::TABLE.find(lang, key).value_or(key);
}

}  // namespace detail

std::string fill(std::string_view translated, std::initializer_list<Fill> values) {
  const std::vector<Fill> fills(values);
  // How many occurrences of each placeholder have been replaced so far,
  // counted at the first listing of that placeholder.
  std::vector<std::size_t> seen(fills.size(), 0);

  std::string out;
  out.reserve(translated.size());
  std::size_t pos = 0;
  while (pos < translated.size()) {
    const std::string_view rest = translated.substr(pos);
    std::size_t first = fills.size();
    for (std::size_t i = 0; i < fills.size(); ++i) {
      if (!fills[i].placeholder.empty() && rest.starts_with(fills[i].placeholder)) {
        first = i;
        break;
      }
    }
    if (first == fills.size()) {
      out.push_back(translated[pos]);
      ++pos;
      continue;
    }
    // The n-th occurrence takes the n-th listing of its placeholder, the last
    // listing serving every occurrence beyond.
    const std::string_view placeholder = fills[first].placeholder;
    std::size_t chosen = first;
    std::size_t rank = 0;
    for (std::size_t i = first; i < fills.size() && rank <= seen[first]; ++i) {
      if (fills[i].placeholder == placeholder) {
        chosen = i;
        ++rank;
      }
    }
    ++seen[first];
    out.append(fills[chosen].value);
    pos += placeholder.size();
  }
  return out;
}

std::string fill(std::string_view translated, std::string_view value) {
  return fill(translated, {Fill{"{}", value}});
}

}  // namespace tesk_ui::i18n
