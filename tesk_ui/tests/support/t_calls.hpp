#pragma once
// Finds the keys that source code passes to the translation lookup `t`, so a
// test can check each of them against the table. A small C++ lexer: comments,
// character literals, prefixed and raw strings are skipped; a call is `t`
// (also `i18n::t`, `tesk_ui::i18n::t`), "(", one or more adjacent plain string
// literals, ")"; a conditional argument (`t(live ? "a" : "b")`) gives each
// literal branch. Member calls (`x.t(…)`, `p->t(…)`) are someone else's `t`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_ui::test {

struct TCall {
  std::string where;  // "file:line"
  std::string key;    // the literal's value, escapes decoded
};

struct TCallScan {
  std::vector<TCall> calls;
  // Calls whose argument holds a literal that is not a whole key
  // (`t("a" + b)`): never a key the table can hold.
  std::vector<std::string> suspicious;
};

TCallScan scan_t_calls(std::string_view source, std::string_view file_name);

// The value of every plain string literal of `source`, escapes decoded
// (prefixed and raw literals are skipped, as above).
std::vector<std::string> string_literals(std::string_view source);

// Every .cpp, .hpp and .h file under `<root>/tesk_*/src` and
// `<root>/tesk_*/include`.
std::vector<std::filesystem::path> component_sources(const std::filesystem::path& root);

}  // namespace tesk_ui::test
