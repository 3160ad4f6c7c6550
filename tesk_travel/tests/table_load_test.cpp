#include <gtest/gtest.h>

#include <string>

#include "support_tables.hpp"
#include "tesk_travel/table.hpp"

namespace tesk_travel {
namespace {

using testing_support::ScratchDir;

TEST(TravelTableParse, ObjectAndArrayFormsReadTheSameTable) {
  const char* object_form = R"({
    "s_times_s": [[0, 2.5], [1, 3]], "extra": {"a": 1, "a": 2},
    "name": "t", "depths_km": [0, 10.5], "distances_km": [0, 5],
    "p_times_s": [[0, 1.25], [0.5, 2]] } )";
  const char* array_form = R"(["t", [0, 10.5], [0, 5], [[0, 1.25], [0.5, 2]], [[0, 2.5], [1, 3]]])";
  for (const char* text : {object_form, array_form}) {
    SCOPED_TRACE(text);
    auto t = TravelTable::parse_json(text);
    ASSERT_TRUE(t.has_value()) << t.error().display();
    EXPECT_EQ(t->name, "t");
    EXPECT_EQ(t->depths_km, (std::vector<double>{0, 10.5}));
    EXPECT_EQ(t->distances_km, (std::vector<double>{0, 5}));
    EXPECT_EQ(t->p_times_s, (std::vector<std::vector<double>>{{0, 1.25}, {0.5, 2}}));
    EXPECT_EQ(t->s_times_s, (std::vector<std::vector<double>>{{0, 2.5}, {1, 3}}));
  }
}

TEST(TravelTableParse, RefusesBadDocuments) {
  struct Case {
    const char* text;
    TravelError::Kind kind;
    const char* fragment;  // expected inside the display text
  };
  const Case cases[] = {
      {R"({"name":"t","depths_km":[],"distances_km":[1],"p_times_s":[],"s_times_s":[]})",
       TravelError::Kind::EmptyGrid, "表为空或网格无效"},
      {R"({"name":"t","depths_km":[1],"distances_km":[],"p_times_s":[[]],"s_times_s":[[]]})",
       TravelError::Kind::EmptyGrid, "表为空或网格无效"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[[1]]})", TravelError::Kind::Json,
       "json: missing field `s_times_s`"},
      {R"({"name":"t","name":"u","depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "duplicate field `name`"},
      {R"(["t",[1],[1],[[1]]])", TravelError::Kind::Json, "invalid length 4, expected struct TravelTable"},
      {R"(["t",[1],[1],[[1]],[[1]],6])", TravelError::Kind::Json, "invalid length 6"},
      {"42", TravelError::Kind::Json, "expected struct TravelTable"},
      {R"("table")", TravelError::Kind::Json, "expected struct TravelTable"},
      {R"({"name":"t","depths_km":["1"],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "depths_km"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[1],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "p_times_s"},
      {R"({"name":7,"depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "name"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]} x)",
       TravelError::Kind::Json, "json: "},
      {"", TravelError::Kind::Json, "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TravelTable::parse_json(c.text);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind, c.kind);
    EXPECT_NE(t.error().display().find(c.fragment), std::string::npos) << t.error().display();
  }
}

TEST(TravelTableLoad, ReportsFileErrorsAsIo) {
  ScratchDir dir;
  auto missing = TravelTable::load_json(dir.path() / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, TravelError::Kind::Io);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");

  auto folder = TravelTable::load_json(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, TravelError::Kind::Io);

  const auto file = dir.write("one.json", testing_support::one_point_json(3.0));
  auto ok = TravelTable::load_json(file);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->p_times_s[0][0], 3.0);
}

}  // namespace
}  // namespace tesk_travel
