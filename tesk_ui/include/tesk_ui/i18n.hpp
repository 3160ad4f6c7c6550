#pragma once
// The user-interface language and the lookup of translated texts.
//
// Every text the window shows is written in the code as a Simplified Chinese
// literal, which is also its key in the translation table. Drawing code passes
// the literal through `t` and draws what comes back. The language is a
// per-thread value: the user-interface thread sets it and draws; a text
// translated on any other thread comes out in Simplified Chinese.
//
// Texts with values: translate the key with its placeholders still in it, then
// fill the placeholders with `fill`. Never hand a translated text to a
// formatting call as its format string: a translation is data, and a value
// such as a feed's place name may itself hold braces.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tesk_ui::i18n {

// One byte; the enumerators keep the order and values of the configuration's
// four language codes.
class Lang {
 public:
  enum class Value : std::uint8_t {
    ZhCn = 0,  // Simplified Chinese: the source texts, and every unknown word
    ZhTw = 1,  // Traditional Chinese
    Ja = 2,    // Japanese
    En = 3,    // English
  };
  using enum Value;

  constexpr Lang() = default;
  // Implicit both ways, so that `Lang::En` is a Lang and a Lang can be switched on.
  constexpr Lang(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // The language of a configuration word, in any spelling the configuration
  // accepts ("ja-JP", "zh_Hant", "en-GB" …); anything else is ZhCn.
  static Lang parse(std::string_view text);

 private:
  Value value_ = Value::ZhCn;
};
static_assert(sizeof(Lang) == 1);

// The calling thread's language. Every thread starts in Simplified Chinese;
// setting it on one thread changes nothing on the others.
inline thread_local constinit Lang CURRENT{};

// Stores `Lang::parse(language)` into the calling thread's `CURRENT`.
void set_lang_from_config(std::string_view language);

namespace detail {
std::string_view translate(Lang lang, std::string_view key);
}  // namespace detail

// The translation of `key` into the calling thread's language, held by the
// table for the whole run; else `key` itself. Allocates nothing; in Simplified
// Chinese it reads the thread's language and returns.
inline std::string_view t(std::string_view key) {
  const Lang lang = CURRENT;
  if (lang == Lang::ZhCn) return key;
  return detail::translate(lang, key);
}
// A literal key: the usual call.
inline std::string_view t(const char* key) { return t(std::string_view(key)); }
// Not for a temporary text: the result may be a view of the argument, and a
// text built at run time (already filled with values) is no key anyway.
std::string_view t(std::string&& key) = delete;

// One placeholder of a translated text and the text that replaces it.
struct Fill {
  std::string_view placeholder;  // "{name}", "{}", "{:.1}" …
  std::string_view value;
};

// `translated` with its placeholders replaced, by plain text replacement in
// one pass over it (inserted values are never scanned again, so a value that
// holds "{}" stays as it is). A placeholder named once replaces every one of
// its occurrences; named several times, its occurrences take the values in
// order, the last value serving any further ones ("({:.1}°N, {:.1}°E)" with
// two "{:.1}" values). A placeholder not listed stays in the text.
std::string fill(std::string_view translated, std::initializer_list<Fill> values);

// `translated` with every "{}" replaced by `value`.
std::string fill(std::string_view translated, std::string_view value);

}  // namespace tesk_ui::i18n
