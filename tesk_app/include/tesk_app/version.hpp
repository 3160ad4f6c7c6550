#pragma once
// The program's name and version as it shows them.

#include <string_view>

namespace quorvel {

inline constexpr std::string_view kAppName = "Quorvel";
inline constexpr std::string_view kVersion = "1.5.1";

}  // namespace quorvel
