#pragma once
// Writers of the store's answers that the program writes only through its
// one writer (the count at home, `AppSnapshot::request_focus` and
// `AppSnapshot::request_tab`): for tests of the code that reads them, set
// without counting or asking. Every component's tests may include it.

#include "tesk_core/state.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tesk_core {

// The count's answer set in a store without counting, for tests of the
// code that reads it; the program writes it through `HomeCount` only.
struct HomeCountWriter {
  static std::optional<CountedQuake>& home_quake(AppSnapshot& s) { return s.home_quake_; }
  static std::vector<EventRef>& arrived_at_home(AppSnapshot& s) { return s.arrived_at_home_; }
  static std::vector<EventRef>& over_at_home(AppSnapshot& s) { return s.over_at_home_; }
  static bool& hand_focus(AppSnapshot& s) { return s.hand_focus_; }
};

// The focus set in a store without asking, for tests of the code that reads
// it; the program asks through `AppSnapshot::request_focus` only.
struct FocusWriter {
  static void set(AppSnapshot& s, std::optional<EewReport> focused, bool static_focus = false) {
    s.focused_ = std::move(focused);
    s.static_focus_ = static_focus;
  }
  static void tab(AppSnapshot& s, ListKind kind) { s.focus_kind_ = kind; }
  static void tab_by_hand(AppSnapshot& s, bool by_hand) { s.tab_by_hand_ = by_hand; }
};

}  // namespace tesk_core
