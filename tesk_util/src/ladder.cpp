#include "tesk_util/ladder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>

#include <fmt/format.h>

#include "tesk_util/text.hpp"

namespace tesk_util::ladder {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has(std::string_view s, std::string_view fragment) { return s.find(fragment) != std::string_view::npos; }
bool has_any(std::string_view s, std::initializer_list<std::string_view> fragments) {
  return std::ranges::any_of(fragments, [&](std::string_view f) { return has(s, f); });
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t v = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The digit run starting at `pos` (possibly empty).
std::string_view digit_run(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size() && is_digit(s[end])) ++end;
  return s.substr(pos, end - pos);
}

// The last run of digits whose length lies in [min_len, max_len].
std::optional<std::string_view> last_run(std::string_view s, std::size_t min_len, std::size_t max_len) {
  std::optional<std::string_view> found;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    const auto run = digit_run(s, i);
    if (run.size() >= min_len && run.size() <= max_len) found = run;
    i += run.size();
  }
  return found;
}

double clamp(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

// ---------------------------------------------------------------------------
// Processors
// ---------------------------------------------------------------------------

Tier core_ultra(std::string_view l) {
  int digit = 5;
  double base = 78;
  if (has(l, "ultra 9")) {
    digit = 9;
    base = 92;
  } else if (has(l, "ultra 7")) {
    digit = 7;
    base = 86;
  }
  // Series 2 parts ("Ultra 7 258V") score a little higher.
  const bool series2 = has(l, "2") && has_any(l, {"ultra 5 2", "ultra 7 2", "ultra 9 2", "series 2"});
  return {fmt::format("Intel Core Ultra {}", digit), clamp(base + (series2 ? 4 : 0), 10, 100)};
}

std::optional<Tier> intel_sku(std::string_view l) {
  for (const int n : {9, 7, 5, 3}) {
    const std::string marker = fmt::format("i{}-", n);
    const std::size_t at = l.find(marker);
    if (at == std::string_view::npos) continue;
    const std::size_t digits_at = at + marker.size();
    const std::string_view digits = digit_run(l, digits_at);
    if (digits.size() < 3) continue;
    const auto sku = parse_u32(digits);
    if (!sku) return std::nullopt;

    std::size_t suffix_end = digits_at + digits.size();
    while (suffix_end < l.size() && is_letter(l[suffix_end])) ++suffix_end;
    const std::string_view suffix = l.substr(digits_at + digits.size(), suffix_end - digits_at - digits.size());

    const std::string text = std::to_string(*sku);
    int gen = 1;
    if (text.size() >= 5) {
      gen = (text[0] - '0') * 10 + (text[1] - '0');
    } else if (text.size() == 4) {
      const int two = (text[0] - '0') * 10 + (text[1] - '0');
      gen = two >= 10 && two <= 19 ? two : text[0] - '0';
    }
    static constexpr std::array<double, 15> kBase{28, 28, 34, 38, 44, 48, 52, 56, 64, 70, 74, 78, 86, 92, 95};
    const double base = gen >= 0 && gen < static_cast<int>(kBase.size()) ? kBase[static_cast<std::size_t>(gen)] : 96;

    double factor = 1.0;
    const char* klass = "桌面";
    if (suffix_is_u(suffix)) {
      factor = gen < 8 ? 0.72 : 0.84;
      klass = "低压";
    } else if (suffix_is_h(suffix)) {
      factor = 0.94;
      klass = "标压";
    }
    const double offset = n == 3 ? -12 : n == 5 ? 0 : n == 7 ? 6 : 12;
    return Tier{fmt::format("Intel {} 代{} i{}", gen, klass, n), clamp(base * factor + offset, 12, 100)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Graphics
// ---------------------------------------------------------------------------

Tier nvidia_numbered(std::string_view l, std::string_view prefix) {
  const std::uint32_t n = first_number_after(l, prefix).value_or(0);
  const bool ti_super = has_any(l, {"ti", "super"});
  std::string label = fmt::format("NVIDIA {} {}{}", text::ascii_upper(prefix), n, ti_super ? " Ti/Super" : "");

  double low = 40, high = 64;
  if (prefix == "gt") {
    if (n >= 1030) return {std::move(label), 38};
    low = 16;
    high = 30;
  } else if (prefix == "mx") {
    low = 40;
    high = 58;
  } else if (prefix == "gtx") {
    if (n >= 400 && n <= 599) {
      low = 30, high = 44;
    } else if (n >= 600 && n <= 799) {
      low = 36, high = 58;
    } else if (n >= 900 && n <= 999) {
      low = 44, high = 70;
    } else if (n >= 1000 && n <= 1099) {
      low = 52, high = 80;
    } else if (n >= 1600 && n <= 1699) {
      low = 60, high = 76;
    }
  } else {  // rtx
    low = 70, high = 92;
    if (n >= 2000 && n <= 2099) {
      low = 66, high = 92;
    } else if (n >= 3000 && n <= 3099) {
      low = 72, high = 98;
    } else if (n >= 4000 && n <= 4099) {
      low = 78, high = 100;
    } else if (n >= 5000 && n <= 5099) {
      low = 84, high = 100;
    }
  }
  // Position within the generation from the last two digits (a 3060 sits
  // half-way); signed arithmetic, as a 3010 lies below the bottom of the range.
  const double t = clamp((static_cast<double>(n % 100) - 30.0) / 60.0, 0, 1);
  return {std::move(label), clamp(low + (high - low) * t + (ti_super ? 3 : 0), 10, 100)};
}

double radeon_score(std::uint32_t n) {
  const double r = n % 100;
  double score = 48;
  if (n >= 400 && n <= 499) {
    score = 40 + 0.25 * r;
  } else if (n >= 500 && n <= 599) {
    score = 50 + 0.2 * r;
  } else if (n >= 5000 && n <= 5999) {
    score = 68 + 0.15 * r;
  } else if (n >= 6000 && n <= 6999) {
    score = 76 + 0.12 * r;
  } else if (n >= 7000 && n <= 7999) {
    score = 84 + 0.1 * r;
  }
  return clamp(score, 20, 100);
}

}  // namespace

bool suffix_is_h(std::string_view suffix) { return has(text::ascii_lower(suffix), "h"); }

bool suffix_is_u(std::string_view suffix) {
  const std::string l = text::ascii_lower(suffix);
  return has(l, "u") || has(l, "y") || (has(l, "g") && !has(l, "h"));
}

std::optional<std::uint32_t> trailing_model(std::string_view s) {
  const auto run = last_run(s, 4, std::string_view::npos);
  if (!run) return std::nullopt;
  return parse_u32(*run);
}

std::optional<std::uint32_t> first_number_after(std::string_view s, std::string_view marker) {
  const std::size_t at = s.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  while (i < s.size() && !is_digit(s[i])) ++i;
  const auto digits = digit_run(s, i);
  if (digits.empty()) return std::nullopt;
  return parse_u32(digits);
}

std::optional<Tier> amd_ryzen(std::string_view l) {
  if (!has(l, "ryzen")) return std::nullopt;
  const int b = has(l, "ryzen 9") ? 9 : has(l, "ryzen 7") ? 7 : has(l, "ryzen 3") ? 3 : 5;
  const auto model = trailing_model(l);
  if (!model) return std::nullopt;
  const std::uint32_t g = *model >= 1000 ? *model / 1000 : *model / 100;
  static constexpr std::array<double, 9> kBase{60, 66, 74, 76, 84, 82, 90, 88, 96};
  const double base = g >= 1 && g <= 9 ? kBase[g - 1] : 70;
  const double factor = has(l, "u") && !has(l, "hx") ? 0.82 : has(l, "h") ? 0.96 : 1.0;
  const double bonus = b == 3 ? -10 : b == 5 ? 0 : b == 7 ? 6 : 12;
  return Tier{fmt::format("Ryzen {} {}000", b, g), clamp(base * factor + bonus, 20, 100)};
}

std::optional<Tier> amd_legacy(std::string_view l) {
  if (has(l, "threadripper")) return Tier{"Threadripper", 90};
  if (has_any(l, {"fx-", "fx "})) return Tier{"AMD FX", 32};
  if (has(l, "athlon")) return Tier{"Athlon", 28};
  if (has(l, "phenom")) return Tier{"Phenom", 24};
  if (has_any(l, {"a12", "a10", "a8", "a6", "a4"})) return Tier{"AMD A 系列", 22};
  return std::nullopt;
}

Tier classify_cpu(std::string_view name) {
  const std::string l = text::ascii_lower(name);
  if (has_any(l, {"m4 max", "m3 max"})) return {"Apple Max", 96};
  if (has_any(l, {"m4 pro", "m3 pro", "m2 max"})) return {"Apple Pro / M2 Max", 90};
  if (has_any(l, {"m4", "m3"})) return {"Apple M3/M4", 84};
  if (has_any(l, {"m2", "m1"})) return {"Apple M1/M2", 76};
  if (has(l, "ultra")) return core_ultra(l);
  if (auto t = intel_sku(l)) return *t;
  if (has_any(l, {"n100", "n95", "n97", "n200"})) return {"Intel N100/N200", 42};
  if (has_any(l, {"pentium silver", "celeron n", "n4000", "n4100"})) return {"Pentium Silver / 赛扬 N", 22};
  if (has(l, "pentium gold")) return {"Pentium Gold", 36};
  if (has_any(l, {"celeron", "pentium"})) return {"Pentium / 赛扬", 24};
  if (has(l, "atom")) return {"Atom", 14};
  if (has(l, "xeon")) return {"Xeon", 70};
  if (auto t = amd_ryzen(l)) return *t;
  if (auto t = amd_legacy(l)) return *t;
  return {"未识别 CPU（按入门估）", 36};
}

Tier classify_gpu(std::string_view name) {
  const std::string l = text::ascii_lower(name);
  if (has_any(l, {"basic render", "microsoft basic"})) return {"基本显示驱动", 8};

  if (has_any(l, {"intel", "hd graphics", "uhd", "iris", "arc "})) {
    if (has(l, "arc")) {
      const double score = has_any(l, {"b580", "b570"})           ? 86
                           : has_any(l, {"a770", "a750"})         ? 78
                           : has_any(l, {"a580", "a380", "a310"}) ? 68
                                                                  : 72;
      return {"Intel Arc", score};
    }
    if (has_any(l, {"iris xe", "iris(r) xe"})) return {"Iris Xe", 64};
    if (has_any(l, {"iris plus", "iris"})) return {"Iris", 54};
    std::optional<std::uint32_t> m = trailing_model(l);
    if (!m) {
      if (const auto run = last_run(l, 3, 4)) m = parse_u32(*run);
    }
    if (has(l, "uhd")) {
      if (!m) return {"UHD Graphics", 48};
      const double score = *m >= 770 ? 58 : *m >= 730 ? 54 : *m >= 630 ? 50 : *m >= 620 ? 48 : *m >= 600 ? 46 : 48;
      return {fmt::format("UHD Graphics {}", *m), score};
    }
    if (has_any(l, {"hd graphics", "hd "})) {
      if (!m) return {"HD Graphics", 28};
      const std::uint32_t v = *m;
      const double score = v <= 3000                 ? 16
                           : v == 4000               ? 24
                           : v >= 4200 && v <= 4999  ? 30
                           : v >= 5000 && v <= 5299  ? 34
                           : v >= 5300 && v <= 6999  ? 38
                                                     : 36;
      return {fmt::format("HD Graphics {}", v), score};
    }
  }

  if (has_any(l, {"nvidia", "geforce", "rtx", "gtx", "quadro"})) {
    if (has_any(l, {"quadro", "rtx a"})) return {"NVIDIA 专业卡", 70};
    for (const std::string_view prefix : {"rtx", "gtx", "mx", "gt"}) {
      if (has(l, prefix)) return nvidia_numbered(l, prefix);
    }
    return {"NVIDIA", 40};
  }

  if (has_any(l, {"radeon", "amd", "rx "})) {
    std::optional<std::uint32_t> n = first_number_after(l, "rx");
    if (!n) n = first_number_after(l, "rx ");
    if (n) return {fmt::format("Radeon RX {}", *n), radeon_score(*n)};
    if (has(l, "vega")) {
      const double score = has_any(l, {"vega 11", "vega 10"}) ? 52 : has(l, "vega 8") ? 48 : has(l, "vega 3") ? 40 : 46;
      return {"Radeon Vega", score};
    }
    if (has_any(l, {"radeon graphics", "radeon(tm) graphics"})) return {"Radeon 核显", 46};
    if (has_any(l, {"hd 7", "hd 6", "r5", "r7"})) return {"早期 Radeon", 26};
  }
  return {"未识别显卡（按入门核显估）", 30};
}

}  // namespace tesk_util::ladder
