#include "tesk_util/log_sanitize.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_util/credentials.hpp"

namespace {

using tesk_util::log_sanitize::redact_secrets;
using tesk_util::log_sanitize::redact_url;

struct SanitizeCase {
  std::string in;
  std::string out;
};

void expect_cases(const std::vector<SanitizeCase>& cases) {
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(redact_secrets(c.in), c.out) << "input: " << c.in;
    EXPECT_EQ(redact_url(c.in), c.out) << "input: " << c.in;
  }
}

TEST(RedactSecrets, MasksParameterValuesUpToEachTerminator) {
  expect_cases({
      {"token=abc123&x=1", "token=***&x=1"},
      {"TOKEN=Abc def", "TOKEN=*** def"},
      {"Api_Key=zz", "Api_Key=***"},
      {"monkey=banana", "monkey=***"},  // the name may end a longer word
      {"password=", "password=***"},
      {"secret=xyz", "secret=***"},
      {"a=1&access_token=t0k\"rest", "a=1&access_token=***\"rest"},
      {"refresh_token=r1\tnext", "refresh_token=***\tnext"},
      {"apikey=v\nline2", "apikey=***\nline2"},
      {"authorization=v\r\n", "authorization=***\r\n"},
      {"key=v#frag", "key=***#frag"},
      {"key=v'q", "key=***'q"},
      {"key=v?q=1", "key=***?q=1"},
      {"key=a key=b", "key=*** key=***"},
      // Everything up to a terminator is the value, "=" and "," included.
      {"key=a=b,c;d e", "key=*** e"},
      {"key=&x", "key=***&x"},
  });
}

TEST(RedactSecrets, MasksBearerTokens) {
  expect_cases({
      {"Authorization: Bearer abc.def-123", "Authorization: Bearer ***"},
      {"authorization: bearer abc, next", "authorization: bearer ***, next"},
      {"BEARER t1;BEARER t2", "BEARER ***;BEARER ***"},
      {"Bearer tok\u3000rest", "Bearer ***\u3000rest"},   // ideographic space ends it
      {"Bearer tok\u00a0rest", "Bearer ***\u00a0rest"},   // no-break space ends it
      {"bearer  word", "bearer  word"},                   // empty token: nothing to mask
      {"bearer \u3000Bearer x", "bearer \u3000Bearer ***"},
      {"bearer ", "bearer "},
      {"bearer", "bearer"},
      {"\"Bearer\" 'x'", "\"Bearer\" 'x'"},
  });
}

TEST(RedactSecrets, MasksPrefixedCredentialsOfTheOwnService) {
  using namespace tesk_util::credentials;
  const std::string rt(kRefreshTokenPrefix);
  const std::string at(kAccessTokenPrefix);
  const std::string lk(kLoginKeyPrefix);
  std::string upper_at = at;
  for (char& c : upper_at) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_cases({
      {rt + "abcdefgh", rt + "***"},                          // exactly eight characters
      {rt + "abcdefg", rt + "abcdefg"},                       // seven: too short
      {"x " + at + "ab-cd_ef01 y", "x " + at + "*** y"},
      {"t:" + lk + "AAAAAAAAAAAA", "t:" + lk + "***"},
      {upper_at + "abcdefghij", upper_at + "***"},            // prefix case kept
      {"x" + at + "abcdefghij", "x" + at + "abcdefghij"},     // inside a word
      {"1" + at + "abcdefghij", "1" + at + "abcdefghij"},
      {"_" + at + "abcdefghij", "_" + at + "abcdefghij"},
      {"-" + at + "abcdefghij", "-" + at + "***"},
      {"id=" + at + "abcdefghij&x", "id=" + at + "***&x"},
      {"\u00e9" + at + "abcdefghij", "\u00e9" + at + "***"},  // non-ASCII before is not a word byte
      {at, at},
      {at + lk + "abcdefgh", at + "***"},                     // the body runs over the second prefix
      {lk + "abcdefgh." + rt + "12345678", lk + "***." + rt + "***"},
  });
}

TEST(RedactSecrets, CombinesPassesInOrder) {
  const std::string rt(tesk_util::credentials::kRefreshTokenPrefix);
  expect_cases({
      // The parameter pass masks the value; the bearer pass then sees only the mask.
      {"authorization=Bearer", "authorization=***"},
      {"key=Bearer\"Bearer tok\"", "key=***\"Bearer ***\""},
      {"GET /ws?token=" + rt + "abcdefghij HTTP", "GET /ws?token=*** HTTP"},
      {"refresh " + rt + "abcdefghij failed", "refresh " + rt + "*** failed"},
      {"wss://h/p?key=k1&room=1 Bearer b1", "wss://h/p?key=***&room=1 Bearer ***"},
  });
}

// Feed addresses are typed into the settings by people, who may put a user
// and password into them and seldom percent-encode what they type. The mask
// takes the user-info to run to the last "@" in the line that a host may
// follow, as the connections do (tesk_util/address.hpp).
TEST(RedactSecrets, MasksTheUserInfoOfAddresses) {
  expect_cases({
      {"connecting url=ws://user:secret@host/all", "connecting url=ws://***@host/all"},
      {"url=\"wss://secret@127.0.0.1:42200\" next", "url=\"wss://***@127.0.0.1:42200\" next"},
      {"WS://Bob:S3cret@Host:80?x=1", "WS://***@Host:80?x=1"},
      {"ws://u:p@[::1]:42201/a", "ws://***@[::1]:42201/a"},
      // Not encoded: "@", "?", "#", "/", a blank and a quote inside the password.
      {"ws://bob:p@ss#w?rd\"x@relay.example/all", "ws://***@relay.example/all"},
      {"connecting url=ws://slash:pa/ss@host/all", "connecting url=ws://***@host/all"},
      {"spawn url=ws://fsuser:fs PW04@host/fssn poll_secs=60", "spawn url=ws://***@host/fssn poll_secs=60"},
      {"url=ws://u3:x@leakpart#@host/", "url=ws://***@host/"},
      // One address per line; in a line with more text after an address, an
      // "@" in that text may end the user-info: the mask hides too much
      // rather than too little.
      {"ws://a:b@h1\nws://h2/x\nws://c:d@h3\r\n", "ws://***@h1\nws://h2/x\nws://***@h3\r\n"},
      {"from http://a:b@h1/ to https://c:d@h2", "from http://***@h2"},
      {"url=ws://host next=a@b", "url=ws://***@b"},
      {"https://host/path?mail=a@b.example", "https://***@b.example"},
      // An "@" before a blank or a quote ends no user-info.
      {"url=ws://host/x who=a@ next", "url=ws://host/x who=a@ next"},
      {"https://host/path?mail=a%40b.example", "https://host/path?mail=a%40b.example"},
      // Already masked, or nothing to mask.
      {"ws://***@host/", "ws://***@host/"},
      {"ws://@host/", "ws://***@host/"},
      {"user@host mailto:a@b :// x", "user@host mailto:a@b :// x"},
      // With a named parameter inside: the parameter pass takes the rest.
      {"ws://u:key=v@h/", "ws://u:key=***"},
  });
}

TEST(RedactSecrets, LeavesTextWithoutSecretsUnchanged) {
  expect_cases({
      {"", ""},
      {"plain log line: connected to wss://example.org/all_eew", "plain log line: connected to wss://example.org/all_eew"},
      {"震源深度10千米 key 石川県=能登 token:", "震源深度10千米 key 石川県=能登 token:"},
      {"invalid \xff\xfe bytes", "invalid \xff\xfe bytes"},
      {"qv quick quiet q", "qv quick quiet q"},
  });
}

TEST(RedactSecrets, IsIdempotent) {
  const std::string rt(tesk_util::credentials::kRefreshTokenPrefix);
  for (const std::string& in : std::vector<std::string>{
           "token=abc&key=def password=\"x\"",
           "Authorization: Bearer abc.def-123",
           "login with " + rt + "abcdefghijkl",
           "bearer  word monkey=banana secret=",
       }) {
    const std::string once = redact_secrets(in);
    EXPECT_EQ(redact_secrets(once), once) << in;
  }
}

// The log writer may see a line that was already redacted (the panic report
// quotes log lines; the old log file is redacted again at start-up). Random
// texts built from the pieces the passes react to must not change twice.
TEST(RedactSecrets, IsIdempotentOnMixedFragments) {
  using namespace tesk_util::credentials;
  const std::vector<std::string> pieces = {
      "key",     "KEY",         "=",      "token",  "access_",  "refresh_", "api",    "_",
      "password", "Secret",     "authorization", "Bearer", " ", "bearer ", "\t",     "\n",
      "\"",      "'",          "#",      "&",      "?",        ",",        ";",      "-",
      std::string(kRefreshTokenPrefix), std::string(kAccessTokenPrefix), std::string(kLoginKeyPrefix),
      "abcdefgh", "1234567",    "x",      "\u3000", "\u00a0", "é",        "***",    "\xff",
      "://",     "ws://",      "@",      "/",
  };
  std::mt19937 rng(20261212);
  for (int i = 0; i < 20000; ++i) {
    std::string in;
    for (int n = static_cast<int>(rng() % 14); n > 0; --n) in += pieces[rng() % pieces.size()];
    const std::string once = redact_secrets(in);
    ASSERT_EQ(redact_secrets(once), once) << "input: " << in;
  }
}

// A large text (the old log file) is redacted piece by piece. The result
// must be the same as redacting each line on its own, which in turn must be
// the same as one run over a short multi-line text: no secret spans a line
// feed, and a credential may begin a line as it may begin the text.
TEST(RedactSecrets, LargeTextsGiveTheSameResultAsLineByLine) {
  using namespace tesk_util::credentials;
  const std::vector<std::string> pieces = {
      "key=",   "Token=", "v",         "Bearer ",  "bearer",  " ",      "\n",     "\r\n",   "\"",
      "&",      "#",      "\u3000",    "é",        "x",       "-",      "_",      "abcdefgh",
      std::string(kRefreshTokenPrefix), std::string(kAccessTokenPrefix), std::string(kLoginKeyPrefix),
      "wss://", "@",     "/",
  };
  std::mt19937 rng(7);
  auto random_text = [&](std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += pieces[rng() % pieces.size()];
    return text;
  };
  auto line_by_line = [](const std::string& text) {
    std::string out;
    std::size_t from = 0;
    while (from <= text.size()) {
      std::size_t lf = text.find('\n', from);
      if (lf == std::string::npos) lf = text.size();
      out += redact_secrets(std::string_view(text).substr(from, lf - from));
      if (lf < text.size()) out += '\n';
      from = lf + 1;
    }
    return out;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string text = random_text(rng() % 120);
    ASSERT_EQ(redact_secrets(text), line_by_line(text)) << "input: " << text;
  }
  for (std::size_t bytes : {70'000u, 200'000u, 1'000'000u}) {
    const std::string text = random_text(bytes);
    EXPECT_EQ(redact_secrets(text), line_by_line(text)) << bytes;
  }
  // A long text without any line feed is still redacted whole.
  const std::string one_line = "password=" + std::string(100'000, 'p') + " key=k1 " + std::string(kLoginKeyPrefix) +
                               "abcdefghij";
  EXPECT_EQ(redact_secrets(one_line), "password=*** key=*** " + std::string(kLoginKeyPrefix) + "***");
  // A secret that straddles the point where a piece would be cut is masked.
  std::string straddle(64 * 1024 - 3, 'a');
  straddle += " token=" + std::string(5000, 's') + "\nnext Bearer zz\n";
  EXPECT_EQ(redact_secrets(straddle), std::string(64 * 1024 - 3, 'a') + " token=***\nnext Bearer ***\n");
}

}  // namespace
