/*
 * Checks how an audio cue becomes a sound file: the cue gives a pack role and an event name, the
 * role picks a pack, and the catalog entry is joined to the sound root and looked up on disk. The
 * first tests need only cues and catalog text. The fixture tests also create files and capture the
 * log, so they can tell an unlisted event, which gives nothing, from a listed file that is
 * missing, which leads to one second try and then a warning.
 */
#include "tesk_audio/router.hpp"

#include "support/log_capture.hpp"
#include "support/sound_tree.hpp"

#include <gtest/gtest.h>

namespace tesk_audio::router {
namespace {

using cue::AudioCue;
using cue::CueKind;
using cue::TsunamiCueKind;

// Tsunami grades are held to 1..3 in the event name: 0 gives "tsunami1_update", while 9 and 255
// give "tsunami3_...". Countdown seconds are not clamped, so -3 gives "-3s", and both loop states
// share one name.
TEST(CueRouting, EveryCueHasItsPackAndEventName) {
  struct Case {
    AudioCue cue;
    PackRole role;
    const char* event;
  };
  const Case cases[] = {
      {AudioCue::of(CueKind::Issue), PackRole::Event, "issue"},
      {AudioCue::of(CueKind::Update), PackRole::Event, "update"},
      {AudioCue::of(CueKind::Final), PackRole::Event, "final"},
      {AudioCue::of(CueKind::Cancel), PackRole::Event, "cancel"},
      {AudioCue::of(CueKind::Prompt), PackRole::Event, "prompt"},
      {AudioCue::of(CueKind::Caution), PackRole::Event, "caution"},
      {AudioCue::of(CueKind::Warn), PackRole::Event, "warn"},
      {AudioCue::tsunami(0, TsunamiCueKind::Update), PackRole::Event, "tsunami1_update"},
      {AudioCue::tsunami(2, TsunamiCueKind::Issue), PackRole::Event, "tsunami2_issue"},
      {AudioCue::tsunami(9, TsunamiCueKind::Cancel), PackRole::Event, "tsunami3_cancel"},
      {AudioCue::tsunami(255, TsunamiCueKind::Issue), PackRole::Event, "tsunami3_issue"},
      {AudioCue::countdown(0), PackRole::Countdown, "0s"},
      {AudioCue::countdown(60), PackRole::Countdown, "60s"},
      {AudioCue::countdown(-3), PackRole::Countdown, "-3s"},
      {AudioCue::countdown_loop(true), PackRole::Countdown, "countdown_loop"},
      {AudioCue::countdown_loop(false), PackRole::Countdown, "countdown_loop"},
      {AudioCue::of(CueKind::UiConnectOk), PackRole::Ui, "connect_ok"},
      {AudioCue::of(CueKind::UiConnectFail), PackRole::Ui, "connect_fail"},
      {AudioCue::of(CueKind::UiNotify), PackRole::Ui, "notify"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_role(c.cue), c.role) << cue::debug_text(c.cue);
    EXPECT_EQ(event_name(c.cue), c.event) << cue::debug_text(c.cue);
  }
}

// The printed grade is the one passed in, and negative seconds and the loop flag show up too.
TEST(CueRouting, DebugTextNamesVariantAndPayload) {
  EXPECT_EQ(cue::debug_text(AudioCue::of(CueKind::Issue)), "Issue");
  EXPECT_EQ(cue::debug_text(AudioCue::of(CueKind::UiNotify)), "UiNotify");
  EXPECT_EQ(cue::debug_text(AudioCue::countdown(-3)), "Countdown(-3)");
  EXPECT_EQ(cue::debug_text(AudioCue::countdown_loop(false)), "CountdownLoop(false)");
  EXPECT_EQ(cue::debug_text(AudioCue::tsunami(3, TsunamiCueKind::Cancel)), "Tsunami { grade: 3, kind: Cancel }");
  // Holds a cue, payload included, to eight bytes; a larger payload type would fail here.
  EXPECT_LE(sizeof(AudioCue), 8u);
}

// The configured pack wins if the catalog has it, then the "default_eew" route, then "kova". Only
// the first step checks that the pack exists: a route to "zz" yields "zz" even with "kova"
// present, and "kova" is returned when only "Kova" is listed.
TEST(CueRouting, EventPackChoiceFallsBackToRouteThenKova) {
  struct Case {
    const char* name;
    const char* catalog;
    const char* configured;
    const char* chosen;
  };
  const Case cases[] = {
      {"configured exists", R"({"version":1,"routing":{"default_eew":"b"},"packs":{"a":{},"b":{}}})", "a", "a"},
      {"route to existing", R"({"version":1,"routing":{"default_eew":"b"},"packs":{"b":{}}})", "a", "b"},
      {"route to missing pack", R"({"version":1,"routing":{"default_eew":"zz"},"packs":{"kova":{}}})", "a", "zz"},
      {"no route", R"({"version":1,"routing":{"x":"b"},"packs":{"b":{}}})", "a", "kova"},
      {"case matters", R"({"version":1,"routing":{},"packs":{"Kova":{}}})", "kova", "kova"},
  };
  for (const auto& c : cases) {
    const auto cat = test::SoundTree::parse(c.catalog);
    const Router r("/s", c.configured, "countdown");
    EXPECT_EQ(r.event_pack_name(cat), c.chosen) << c.name;
  }
}

// GoogleTest builds a new fixture object per test, so the catalog and captured lines start afresh
// each time.
class ResolveTest : public ::testing::Test {
 protected:
  test::SoundTree tree;
  test::LogCapture logs;
  // The route points to "alt" while the second try for a missing file goes to "eew", so a result
  // shows which of the two rules produced it. Listing a path here creates no file; each test adds
  // those it needs.
  catalog::SoundCatalog cat = test::SoundTree::parse(R"({
    "version": 1, "routing": {"default_eew": "alt"},
    "packs": {
      "main": {"events": {"issue": "main/issue.ogg", "warn": "main/warn.ogg", "cancel": "main/cancel.ogg",
                          "final": "main/final_dir", "tsunami1_update": "main/t1u.ogg"}},
      "alt": {"events": {"issue": "alt/issue.ogg"}},
      "eew": {"events": {"warn": "eew/warn.ogg", "update": "eew/update.ogg", "cancel": "eew/cancel.ogg",
                         "final": "eew/final.ogg", "10s": "eew/10s.ogg", "connect_ok": "eew/ok.ogg"}},
      "countdown": {"events": {"10s": "countdown/10s.ogg", "countdown_loop": "countdown/loop.ogg"}},
      "ui": {"events": {"connect_ok": "ui/ok.ogg", "notify": "ui/notify.ogg"}}
    }})");

  // Strips the tree's directory so that tests compare short paths such as "main/issue.ogg". The
  // step is purely lexical, so a symlink keeps its own name. It always uses the fixture's catalog;
  // tests with another one call the router directly.
  std::optional<std::string> resolve(const Router& r, AudioCue c) {
    auto p = r.resolve(cat, c);
    if (!p) return std::nullopt;
    return p->lexically_relative(tree.dir()).string();
  }
};

TEST_F(ResolveTest, FindsFilesOfTheRightPack) {
  // The "eew" files exist on purpose: if the router wrongly turned to that pack for an unlisted
  // event or a UI cue, it would find a file and the test would fail.
  for (const char* f : {"main/issue.ogg", "main/t1u.ogg", "alt/issue.ogg", "countdown/10s.ogg",
                        "countdown/loop.ogg", "ui/ok.ogg", "eew/ok.ogg", "eew/update.ogg"}) {
    tree.file(f);
  }
  Router r(tree.dir(), "main", "countdown");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Issue)), "main/issue.ogg");
  EXPECT_EQ(resolve(r, AudioCue::tsunami(0, TsunamiCueKind::Update)), "main/t1u.ogg");
  EXPECT_EQ(resolve(r, AudioCue::countdown(10)), "countdown/10s.ogg");
  EXPECT_EQ(resolve(r, AudioCue::countdown_loop(false)), "countdown/loop.ogg");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::UiConnectOk)), "ui/ok.ogg");

  // Not listed anywhere, or listed only in "eew": silent, no second try.
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Prompt)), std::nullopt);
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Update)), std::nullopt);
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::UiConnectFail)), std::nullopt);

  // An unknown configured pack goes through "default_eew".
  r.set_packs("gone", "countdown");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Issue)), "alt/issue.ogg");
  // The countdown pack has no fallback, even though "eew" lists 10s.
  tree.file("eew/10s.ogg");
  r.set_packs("main", "gone");
  EXPECT_EQ(resolve(r, AudioCue::countdown(10)), std::nullopt);
  // Looks at warn level and above only.
  EXPECT_TRUE(logs.warnings().empty());
}

// The route is followed one step only: "zz" is not in the catalog, and "kova" is not tried
// although it lists the event and its file exists.
TEST_F(ResolveTest, RouteToMissingPackIsSilentWithoutLog) {
  auto c = test::SoundTree::parse(R"({"version":1,"routing":{"default_eew":"zz"},
      "packs":{"kova":{"events":{"issue":"kova/issue.ogg"}}}})");
  tree.file("kova/issue.ogg");
  const Router r(tree.dir(), "a", "countdown");
  EXPECT_EQ(r.resolve(c, AudioCue::of(CueKind::Issue)), std::nullopt);
  EXPECT_EQ(r.resolve(c, AudioCue::tsunami(1, TsunamiCueKind::Issue)), std::nullopt);
  // Stricter than a check on warnings: no line of any level may appear.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ResolveTest, MissingFileTriesEewOnceThenWarnsWithOwnPath) {
  tree.file("eew/warn.ogg");
  tree.file("eew/cancel.ogg");
  // Puts a directory at the very path the catalog lists for "final", so a plain existence check
  // would wrongly accept it.
  std::filesystem::create_directories(tree.dir() / "main/final_dir");
  tree.file("eew/final.ogg");
  const Router r(tree.dir(), "main", "countdown");

  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Warn)), "eew/warn.ogg");
  // A directory is no sound file.
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Final)), "eew/final.ogg");
  // A second try that succeeds leaves no trace in the log.
  EXPECT_TRUE(logs.lines().empty());

  // Now neither pack has its cancel file, so the second try fails as well.
  std::filesystem::remove(tree.dir() / "eew/cancel.ogg");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Cancel)), std::nullopt);
  const auto warns = logs.warnings();
  // Must stop the test on failure, since the next lines index the first element.
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].target, "tesk_audio::router");
  // The path named is the chosen pack's, not the "eew" one tried last.
  EXPECT_EQ(warns[0].message, "audio file missing path=" + (tree.dir() / "main/cancel.ogg").string());

  // Every call looks again: a file that appears is found.
  tree.file("main/cancel.ogg");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Cancel)), "main/cancel.ogg");
}

TEST_F(ResolveTest, FollowsSymlinksAndAbsolutePaths) {
  const auto target = tree.file("elsewhere/real.ogg");
  // The link's parent directory must exist before the link can be created.
  std::filesystem::create_directories(tree.dir() / "main");
  std::filesystem::create_symlink(target, tree.dir() / "main/issue.ogg");
  const Router r(tree.dir(), "main", "countdown");
  EXPECT_EQ(resolve(r, AudioCue::of(CueKind::Issue)), "main/issue.ogg");

  // The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
  auto abs = test::SoundTree::parse(R"({"version":1,"routing":{},"packs":{"kova":{"events":{"issue":")" +
                                    target.string() + R"("}}}})");
  // The root "/nowhere" plays no part in the result: an absolute catalog path comes back
  // unchanged.
  EXPECT_EQ(Router("/nowhere", "kova", "c").resolve(abs, AudioCue::of(CueKind::Issue)), target);
}

}  // namespace
}  // namespace tesk_audio::router
