// Every public header compiles on its own and the plain types behave as
// values.
#include "tesk_core/agency.hpp"
#include "tesk_core/color.hpp"
#include "tesk_core/intensity_kind.hpp"
#include "tesk_core/link_state.hpp"
#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"

#include <gtest/gtest.h>

namespace {

// The sizes are checked while compiling, the numbers at run time. Reordering the enumerators would
// still compile, and only these checks would show that the stored byte had changed meaning.
TEST(ModelValues, ByteSizedEnumsHaveTheirWireValues) {
  static_assert(sizeof(tesk_core::LinkState) == 1);
  static_assert(sizeof(tesk_core::IntensityKind) == 1);
  EXPECT_EQ(static_cast<int>(tesk_core::LinkState::Connected), 0);
  EXPECT_EQ(static_cast<int>(tesk_core::LinkState::Connecting), 1);
  EXPECT_EQ(static_cast<int>(tesk_core::LinkState::Failed), 2);
  EXPECT_EQ(static_cast<int>(tesk_core::IntensityKind::Cn), 1);
}

// Edits a string two vectors down in the copy. The original must keep its own, and the comparison
// must reach that depth to see the difference.
TEST(ModelValues, CopiesAreDeep) {
  tesk_core::TyphoonInfo t;
  t.points.push_back({});
  t.points[0].forecasts.push_back({.agency = "日本", .points = {{}}});
  tesk_core::TyphoonInfo copy = t;
  copy.points[0].forecasts[0].agency = "美国";
  EXPECT_EQ(t.points[0].forecasts[0].agency, "日本");
  EXPECT_NE(t, copy);
}

}  // namespace
