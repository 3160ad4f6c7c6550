#include "tesk_net/adapter/tsunami.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tesk_net/time_parse.hpp"

using namespace tesk_net::adapter;

namespace {
tesk_core::TsunamiInfo parse(const char* text) { return parse_tesk_tsunami(Json::parse(text)); }
std::vector<std::string> area_names(const tesk_core::TsunamiInfo& info) {
  std::vector<std::string> out;
  for (const auto& a : info.areas) out.push_back(a.name + "=" + a.grade);
  return out;
}
}  // namespace

TEST(Tsunami, GradeWords) {
  struct Case {
    const char* text;
    const char* grade;
  };
  for (const Case& c : {Case{"大津波警報", "MajorWarning"}, {"大海啸", "MajorWarning"}, {"津波警報", "Warning"},
                        {"MajorWarning", "Warning"}, {"津波注意報", "Watch"}, {"Advisory", "Watch"},
                        {"若干の海面変動", "Forecast"}, {"", "Forecast"}, {"warning", "Forecast"}}) {
    EXPECT_EQ(tsunami_kind_to_grade(c.text), c.grade) << c.text;
  }
  EXPECT_EQ(tsunami_grade_rank("Major"), 4);
  EXPECT_EQ(tsunami_grade_rank("forecast"), 1);
  EXPECT_EQ(tsunami_grade_rank("Cancel"), 0);
}

TEST(Tsunami, AreaListSkipsAndDeduplicates) {
  const auto info = parse(R"({"area": [
      {"name": "宮城県", "kind": "津波注意報"}, {"name": "宮城県", "kind": "大津波警報"},
      {"name": "岩手県", "kind": "津波警報"}, {"name": "福島県", "kind": "津波注意報", "kindCode": "00"},
      {"name": "茨城県", "kind": "津波なし"}, {"name": "千葉県", "kind": "警報解除"},
      {"name": "-", "kind": "津波警報"}, {"name": "青森県", "kind": "津波警報", "cleared": true},
      {"name": "北海道", "kind": "津波注意報"}]})");
  EXPECT_EQ(area_names(info), (std::vector<std::string>{"宮城県=Watch", "岩手県=Warning", "北海道=Watch"}));
  EXPECT_EQ(info.grade, "Warning");
  EXPECT_EQ(info.title, "海啸警报");
  EXPECT_EQ(info.area_text, "宮城県、岩手県、北海道");
  EXPECT_EQ(info.source, "tesk");
  EXPECT_EQ(info.priority, 3);
  EXPECT_FALSE(info.is_cancel);
}

TEST(Tsunami, CancellationsAndGradesWithoutAreas) {
  const auto cleared = parse(R"({"area": [{"name": "宮城県", "kindCode": "00"}], "cleared": true, "title": "津波警報"})");
  EXPECT_TRUE(cleared.is_cancel);
  EXPECT_EQ(cleared.grade, "Cancel");
  EXPECT_EQ(cleared.title, "海啸情报解除");
  EXPECT_EQ(cleared.area_text, "—");

  const auto watch = parse(R"({"level": "津波注意報"})");
  EXPECT_EQ(watch.grade, "Watch");
  EXPECT_EQ(watch.title, "海啸注意报");
  const auto major = parse(R"({"level": "大津波警報", "title": "津波情報"})");
  EXPECT_EQ(major.grade, "MajorWarning");
  EXPECT_EQ(major.title, "大海啸警报");
  EXPECT_TRUE(parse(R"({"infoType": "取消", "area": [{"name": "宮城県", "kind": "津波警報"}]})").is_cancel);
  const auto kept_areas = parse(R"({"isCancel": "取消", "area": [{"name": "宮城県", "kind": "津波警報"}]})");
  EXPECT_TRUE(kept_areas.is_cancel);
  EXPECT_EQ(kept_areas.area_text, "宮城県");
  EXPECT_TRUE(parse(R"({"title": "津波警報解除"})").is_cancel);
  EXPECT_FALSE(parse(R"({"title": "津波警報解除", "area": "宮城県 津波注意報"})").is_cancel);
}

TEST(Tsunami, TextFormAndNineAreas) {
  const auto info = parse(R"({"area": "北海道太平洋沿岸東部 津波注意報；青森県太平洋沿岸 津波注意報\n・ 岩手県\t津波警報;x"})");
  EXPECT_EQ(area_names(info), (std::vector<std::string>{"北海道太平洋沿岸東部=Watch", "青森県太平洋沿岸=Watch", "岩手県=Warning"}));
  EXPECT_TRUE(parse(R"({"area": "—"})").areas.empty());
  EXPECT_EQ(parse(R"({"description": "宮城県[津波警報]"})").areas.at(0).name, "宮城県");

  Json nine = {{"area", Json::array()}};
  for (int i = 1; i <= 9; ++i) nine["area"].push_back({{"name", "区域" + std::to_string(i)}, {"kind", "津波注意報"}});
  const auto many = parse_tesk_tsunami(nine);
  EXPECT_EQ(many.areas.size(), 9u);
  EXPECT_EQ(many.area_text, "区域1、区域2、区域3、区域4、区域5、区域6、区域7、区域8");
}

TEST(Tsunami, IssueAndExpiryTimes) {
  EXPECT_EQ(parse(R"({"originTime": 1700000000})").issued_ms, 1'700'000'000'000);
  EXPECT_EQ(parse(R"({"originTime": 1700000000000})").issued_ms, 1'700'000'000'000);
  EXPECT_EQ(parse(R"({"originTime": 86400})").issued_ms, 0);
  EXPECT_EQ(parse(R"({"originTime": "2024-01-01T00:00:00Z"})").issued_ms, 1'704'067'200'000);

  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"endTime": 86400, "expireTime": 1700000000})")),
            1'700'000'000'000);
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"until": "junk", "cancelTime": "2024-01-01T00:00:00Z"})")),
            1'704'067'200'000);
  // 2 January 2024 12:00 China time.
  const std::int64_t want = tesk_net::time_parse::parse_time_str("2024-01-02 12:00:00").value();
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"description": "本预报有效期至2024年01月02日12时00分。"})")), want);
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"description": "有效期至2024年01月02日"})")), 0);
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"description": "有效期至2024年13月02日12时00分"})")), 0);
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"description": 5, "text": "有效期至202401021200"})")), 0);
  // Digits are read after the marker only; Japanese markers are Japan time.
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"text": "2024/01/02 12:00まで有効"})")), 0);
  EXPECT_EQ(parse_tsunami_expire_ms(Json::parse(R"({"text": "解除予定時刻：2024年01月02日12時00分"})")),
            tesk_net::time_parse::parse_time_str("2024/01/02 12:00:00").value());
}

// A relay frame may be tens of megabytes: the area reading must stay linear in
// the number of areas (a scan per area stalled the feed thread for minutes).
// The reader counts what it looks at: each byte of an area text once, and a
// name compared only with the names that share its hash. Counted, the work
// shows at any size; a scan per area would compare 200 million names here.
TEST(Tsunami, HugeNoticesStayLinear) {
  constexpr int kAreas = 20'000;
  std::string text;
  Json list = {{"area", Json::array()}};
  for (int i = 0; i < kAreas; ++i) {
    const std::string name = "区域" + std::to_string(i);
    text += name + " 津波注意報\n";
    list["area"].push_back({{"name", name}, {"kind", "津波注意報"}});
  }
  text += "区域0 大津波警報";  // a repeated name adds nothing
  list["area"].push_back({{"name", "区域0"}, {"kind", "大津波警報"}});
  for (const Json& notice : {Json{{"area", text}}, list}) {
    SCOPED_TRACE(notice.at("area").is_string() ? "text" : "list");
    tesk_net::adapter::TsunamiAreaWork work;
    const auto info = parse_tesk_tsunami(notice, &work);
    EXPECT_EQ(info.areas.size(), static_cast<std::size_t>(kAreas));
    EXPECT_EQ(info.areas.back().name, "区域" + std::to_string(kAreas - 1));
    EXPECT_EQ(info.grade, "Watch");
    EXPECT_LE(work.text_bytes_searched, text.size());
    // The repeated name, the first few names (a set of a few is searched
    // through before it hashes: about two hundred comparisons) and any whose
    // hashes collide; none in proportion to the areas.
    EXPECT_GE(work.name_comparisons, 1U);
    EXPECT_LE(work.name_comparisons, 1000U);
  }
}
