#pragma once
// The main window's title for a language setting. Pure; any thread.

#include <string>
#include <string_view>

namespace quorvel {

// "Quorvel · {local name}  [Beta] v1.5.1" for the language setting in any
// form the configuration accepts.
std::string window_title_for_lang(std::string_view language);

}  // namespace quorvel
