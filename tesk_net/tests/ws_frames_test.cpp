/*
 * Checks the pure helpers behind the connection loop, with no socket or clock involved. One group
 * feeds raw frame text to the classifiers and the message extractor, which match characters and do
 * not parse JSON. The other steps the back-off from one second upwards and compares the waits in
 * milliseconds, including values near the 64-bit limit. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "tesk_net/sources/ws.hpp"

namespace ws = tesk_net::sources::ws;

namespace {

struct FrameCase {
  const char* text;
  bool error;
  // Independent of auth: a frame can set both. The loop tests expect such a frame to get the
  // connection-limit wait, 45565 ms, not the auth one.
  bool conn_limit;
  bool auth;
};

TEST(WsFrameTests, ClassifyErrorFramesByteForByte) {
  const FrameCase cases[] = {
      {R"({"type":"error","message":"x"})", true, false, false},
      {R"({"type": "error","code":4001})", true, false, true},
      {R"({"type":"error","code":4201,"message":"m"})", true, false, true},
      {R"({"type":"error","code": 4001})", true, false, false},  // blank after the colon
      {R"({"type":"error","code":40010})", true, false, true},   // plain substring test
      {R"({"type":"error","message":"expired_access_token"})", true, false, true},
      {R"({"type": "error","message":"连接限制"})", true, true, false},
      {R"({"type":"error","reason":"max_connections"})", true, true, false},
      {R"({"type":"error","reason":"超过服务器连接数"})", true, true, false},
      {R"({"type":"error","reason":"conn_limit","code":4001})", true, true, true},
      {R"({"type":"Error","reason":"conn_limit"})", false, false, false},
      {R"({"type" : "error","reason":"conn_limit"})", false, false, false},
      {R"({"type":"jma_eew","message":"invalid_api_key"})", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The other two checks depend on this one: a known reason inside a frame of another type, such
    // as jma_eew, must count as neither.
    EXPECT_EQ(ws::is_error_frame(c.text), c.error);
    EXPECT_EQ(ws::is_conn_limit_error(c.text), c.conn_limit);
    EXPECT_EQ(ws::is_auth_error(c.text), c.auth);
  }
}

TEST(WsFrameTests, ErrorMessageTakesTextBetweenTheNextTwoQuotes) {
  // An empty message yields an empty view, while a missing quoted key or closing quote yields
  // nullopt, so callers can tell them apart.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {R"({"message":"token expired"})", "token expired"},
      {R"({"message": "a\"b"})", "a\\"},  // no escape handling
      {R"({"message":""})", ""},
      {R"({"message":12,"x":"y"})", "x"},  // the next two quotes, wherever they are
      {R"({"message":"first"},{"message":"second"})", "first"},
      {R"({"message":"open)", std::nullopt},
      {R"({"message":5})", std::nullopt},
      {R"({"msg":"x"})", std::nullopt},
      {R"({message:"x"})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ws::error_message(text), want);
  }
}

TEST(WsBackoffTests, WaitsFollowTheDocumentedSequence) {
  const auto run = [](std::uint64_t max_backoff, int steps) {
    std::vector<std::int64_t> waits;
    std::uint64_t b = 1;
    for (int i = 0; i < steps; ++i) {
      // The wait is b seconds plus (137 × b) mod 800 ms: b = 8 gives 8000 + 1096 mod 800 = 8296.
      waits.push_back(ws::backoff_wait(b).count());
      b = ws::next_backoff(b, max_backoff);
    }
    return waits;
  };
  // After 32 the doubled 64 is cut to 60, which then repeats.
  EXPECT_EQ(run(60, 9), (std::vector<std::int64_t>{1137, 2274, 4548, 8296, 16592, 32384, 60220, 60220, 60220}));
  // A cap below 60 still allows 60 s.
  EXPECT_EQ(run(5, 8), run(60, 8));
  EXPECT_EQ(run(300, 11), (std::vector<std::int64_t>{1137, 2274, 4548, 8296, 16592, 32384, 64768, 128736,
                                                      256672, 300300, 300300}));
}

TEST(WsBackoffTests, FloorsAndOverflow) {
  // The loop tests meet these three values as first waits: 20 after an auth error, 45 after a
  // connection limit, 15 after a failed address lookup.
  EXPECT_EQ(ws::backoff_wait(20).count(), 20340);
  EXPECT_EQ(ws::backoff_wait(45).count(), 45565);
  EXPECT_EQ(ws::backoff_wait(15).count(), 15455);
  EXPECT_EQ(ws::backoff_jitter(0).count(), 0);
  // 137 × b no longer fits in 64 bits: the fixed 415 ms.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() / 137 + 1;
  EXPECT_EQ(ws::backoff_jitter(big).count(), 415);
  // The largest b whose product still fits keeps the normal formula.
  EXPECT_EQ(ws::backoff_jitter(big - 1).count(), static_cast<std::int64_t>(((big - 1) * 137) % 800));
  // Doubling must saturate here; wrapping around would shorten the wait.
  EXPECT_EQ(ws::next_backoff(std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  // The count is signed, so a huge b must not turn it negative.
  EXPECT_GT(ws::backoff_wait(std::numeric_limits<std::uint64_t>::max()).count(), 0);
}

}  // namespace
