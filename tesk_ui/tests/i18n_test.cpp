#include "tesk_ui/i18n.hpp"

#include "tesk_ui/i18n_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Counts allocations while `g_counting` is on, to show that the lookup takes
// none. Every replaceable form, so memory is always taken and returned
// through the same pair.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void* counted_alloc(std::size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tesk_ui::i18n {
namespace {

// Every test leaves this thread in the default language, as it found it.
class I18n : public ::testing::Test {
 protected:
  void TearDown() override { CURRENT = Lang::ZhCn; }
};

TEST_F(I18n, LangParseTakesEverySpellingTheConfigurationAccepts) {
  struct Case {
    std::string_view word;
    Lang lang;
  };
  const Case cases[] = {
      {"ja", Lang::Ja},          {"ja-JP", Lang::Ja},     {"japanese", Lang::Ja}, {"jp", Lang::Ja},
      {"  ja\t", Lang::Ja},      {"zh-TW", Lang::ZhTw},   {"zh_Hant", Lang::ZhTw}, {"zh-tw", Lang::ZhTw},
      {"en", Lang::En},          {"en-GB", Lang::En},     {"english", Lang::En},  {"zh-CN", Lang::ZhCn},
      {"fr", Lang::ZhCn},        {"", Lang::ZhCn},        {"JA", Lang::ZhCn},     {"zh-HK", Lang::ZhCn},
      {"English", Lang::ZhCn},   {"\xff\xfe", Lang::ZhCn},
  };
  for (const Case& c : cases) EXPECT_EQ(Lang::parse(c.word), c.lang) << "'" << c.word << "'";
}

TEST_F(I18n, LanguageValuesAreTheConfigurationOrder) {
  // Stored as one byte in this order; other code may keep it.
  EXPECT_EQ(static_cast<int>(Lang::Value::ZhCn), 0);
  EXPECT_EQ(static_cast<int>(Lang::Value::ZhTw), 1);
  EXPECT_EQ(static_cast<int>(Lang::Value::Ja), 2);
  EXPECT_EQ(static_cast<int>(Lang::Value::En), 3);
  EXPECT_EQ(Lang{}, Lang::ZhCn);
}

TEST_F(I18n, ConfiguredWordSelectsTheTextsShown) {
  struct Case {
    std::string_view word;
    std::string_view settings;  // t("设置")
    std::string_view eew;       // t("预警")
  };
  const Case cases[] = {
      {"ja-JP", "設定", "緊急地震速報"}, {"japanese", "設定", "緊急地震速報"}, {"jp", "設定", "緊急地震速報"},
      {"zh_Hant", "設定", "預警"},       {"en-GB", "Settings", "EEW"},         {"fr", "设置", "预警"},
      {"", "设置", "预警"},
  };
  for (const Case& c : cases) {
    set_lang_from_config(c.word);
    EXPECT_EQ(t("设置"), c.settings) << c.word;
    EXPECT_EQ(t("预警"), c.eew) << c.word;
  }
}

TEST_F(I18n, SimplifiedChineseReturnsTheCallersOwnText) {
  const std::string key = "设置";
  EXPECT_EQ(t(key).data(), key.data());  // the same bytes, not a copy
  // The table holds nothing for the source language.
  EXPECT_FALSE(table::TABLE.find(Lang::ZhCn, "设置").has_value());
}

TEST_F(I18n, TextThatIsNoKeyComesBackUnchangedInEveryLanguage) {
  const std::string_view texts[] = {
      "石川県能登地方",              // a place name from a feed
      "版本 Beta 1.5.1",             // a key already filled with its value
      "[自动测定]",                  // a key without its leading blank
      "中心气压：{pressure}",        // a key with a full-width colon for the half-width one
      "",
      "设置 ",                       // a trailing blank
  };
  for (const Lang lang : {Lang::ZhCn, Lang::ZhTw, Lang::Ja, Lang::En}) {
    CURRENT = lang;
    for (const std::string_view text : texts) {
      const std::string_view got = t(text);
      EXPECT_EQ(got, text);
      EXPECT_EQ(got.data(), text.data());
    }
  }
}

TEST_F(I18n, NoFallbackBetweenTargetLanguages) {
  // Each target language is looked up on its own: a key's Japanese text never
  // comes out for English or the other way round.
  CURRENT = Lang::Ja;
  EXPECT_EQ(t("S波已到达"), "S波到達");
  CURRENT = Lang::En;
  EXPECT_EQ(t("S波已到达"), "S-wave arrived");
  CURRENT = Lang::ZhTw;
  EXPECT_EQ(t("S波已到达"), "S波已到達");
}

TEST_F(I18n, LeadingBlankOfAKeyIsKeptInEveryTranslation) {
  const std::array<std::pair<Lang, std::string_view>, 3> expected{
      {{Lang::ZhTw, " [自動測定]"}, {Lang::Ja, " [自動]"}, {Lang::En, " [auto]"}}};
  for (const auto& [lang, text] : expected) {
    CURRENT = lang;
    EXPECT_EQ(t(" [自动测定]"), text);
  }
}

TEST_F(I18n, OtherThreadsKeepTheirOwnLanguage) {
  set_lang_from_config("en");
  ASSERT_EQ(t("设置"), "Settings");
  std::string seen_before;
  std::string seen_after;
  Lang other_lang = Lang::En;
  std::thread worker([&] {
    seen_before = std::string(t("设置"));  // never set on this thread
    set_lang_from_config("ja");
    other_lang = CURRENT;
    seen_after = std::string(t("设置"));
  });
  worker.join();
  EXPECT_EQ(seen_before, "设置");
  EXPECT_EQ(other_lang, Lang::Ja);
  EXPECT_EQ(seen_after, "設定");
  // The worker's choice did not reach this thread.
  EXPECT_EQ(CURRENT, Lang::En);
  EXPECT_EQ(t("设置"), "Settings");
}

TEST_F(I18n, SettingsDraftLanguageLastsOnlyUntilTheNextMainFrame) {
  // The frame sets the live language, the settings window its draft's, and
  // the next frame the live one again: the draft never sticks.
  const std::string live = "ja";
  const std::string draft = "en";
  CURRENT = Lang::parse(live);  // main window, frame 1
  EXPECT_EQ(t("暂无预警"), "警報なし");
  CURRENT = Lang::parse(draft);  // settings window, drawn inside frame 1
  EXPECT_EQ(t("暂无预警"), "No EEW");
  CURRENT = Lang::parse(live);  // main window, frame 2, settings closed unsaved
  EXPECT_EQ(t("暂无预警"), "警報なし");
}

TEST_F(I18n, LookupAllocatesNothing) {
  // The first lookup builds the table; only later ones must be free.
  CURRENT = Lang::En;
  ASSERT_EQ(t("设置"), "Settings");
  const std::string_view keys[] = {"设置", "中心位置: ({:.1}°N, {:.1}°E)", "石川県能登地方", "",
                                   "本软件仅供信息展示与学习研究，不构成官方预警渠道。"};
  std::size_t total = 0;
  g_allocations = 0;
  g_counting = true;
  for (const Lang lang : {Lang::ZhCn, Lang::ZhTw, Lang::Ja, Lang::En}) {
    CURRENT = lang;
    for (const std::string_view key : keys) total += t(key).size();
    total += table::TABLE.find(lang, "设置").value_or("").size();
  }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(total, 0U);
}

TEST_F(I18n, FirstLookupsFromManyThreadsSeeOneCompleteTable) {
  // Run alone in its process (as CTest runs each test), this is the first
  // lookup: every thread must wait for the whole table, never see a part.
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      CURRENT = Lang::En;
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      got[static_cast<std::size_t>(i)] = std::string(t("预计解除 —"));
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& s : got) EXPECT_EQ(s, "Expected cancel —");
}

TEST(Fill, ReplacesPlaceholdersOfTheTranslatedText) {
  EXPECT_EQ(fill("{name}·Off", {{"{name}", "Wolfx"}}), "Wolfx·Off");
  EXPECT_EQ(fill("D{day} {hour}h", {{"{day}", "12"}, {"{hour}", "08"}}), "D12 08h");
  // The order of the text counts, not the order of the list.
  EXPECT_EQ(fill("{hour}時{day}日", {{"{day}", "12"}, {"{hour}", "08"}}), "08時12日");
  EXPECT_EQ(fill("{idx_mark}{} ({agency}) · Cancelled", {{"{idx_mark}", "#2 "}, {"{}", "Noto"}, {"{agency}", "JMA"}}),
            "#2 Noto (JMA) · Cancelled");
  // Listed twice: the occurrences take the values in order.
  EXPECT_EQ(fill("Center: ({:.1}°N, {:.1}°E)", {{"{:.1}", "24.5"}, {"{:.1}", "122.1"}}), "Center: (24.5°N, 122.1°E)");
  EXPECT_EQ(fill("{} / {} / {}", {{"{}", "a"}}), "a / a / a");
  EXPECT_EQ(fill("{} / {} / {}", {{"{}", "a"}, {"{}", "b"}}), "a / b / b");
  // Not listed: left in place.
  EXPECT_EQ(fill("Long-lived token: {short}{exp}", {{"{short}", "qvrt_ab…"}}), "Long-lived token: qvrt_ab…{exp}");
  EXPECT_EQ(fill("{name", {{"{name}", "x"}}), "{name");
  EXPECT_EQ(fill("", {{"{}", "x"}}), "");
  EXPECT_EQ(fill("no placeholders", {}), "no placeholders");
  EXPECT_EQ(fill("{}", {{"", "x"}, {"{}", "y"}}), "y");  // an empty placeholder matches nothing
}

TEST(Fill, InsertedValuesAreNeverScannedAgain) {
  // A feed's text may hold braces: it must come out as it came in, and must
  // not pick up the values meant for the rest of the template.
  EXPECT_EQ(fill("{name}: {}", {{"{name}", "{}{name}"}, {"{}", "x"}}), "{}{name}: x");
  EXPECT_EQ(fill("{}", {{"{}", "{}{}"}}), "{}{}");
}

TEST(Fill, UnnamedPlaceholderTakesOneValueEverywhere) {
  EXPECT_EQ(fill("版本 Beta {}", "1.5.1"), "版本 Beta 1.5.1");
  EXPECT_EQ(fill("M{}", "6.5"), "M6.5");
  EXPECT_EQ(fill("Quorvel  v{} ({})", "1.5.1"), "Quorvel  v1.5.1 (1.5.1)");
  // A feed text with braces in it is inserted as it is.
  EXPECT_EQ(fill("ID: {}", "{0}{}"), "ID: {0}{}");
  EXPECT_EQ(fill("{:.1} km", "3"), "{:.1} km");  // only "{}" is unnamed
}

TEST_F(I18n, TranslateFirstThenFill) {
  // The English text moves the value to the other side of the number.
  CURRENT = Lang::En;
  EXPECT_EQ(fill(t("{}级"), "6.8"), "M6.8");
  CURRENT = Lang::Ja;
  EXPECT_EQ(fill(t("{}级"), "6.8"), "6.8級");
  CURRENT = Lang::En;
  EXPECT_EQ(fill(t("（约至 {d}）"), {{"{d}", "09-14"}}), " (~09-14)");
}

}  // namespace
}  // namespace tesk_ui::i18n
