#include "tesk_util/address.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_util/log_sanitize.hpp"

namespace {

namespace address = tesk_util::address;

struct Read {
  std::string in;
  // Expected when the address is read; `error` names a refusal instead.
  std::string user_info;
  bool has_user_info;
  std::string host;
  std::string port;
  std::string target;
  std::string error;
};

// Every address a connection may be given, as people type them.
const std::vector<Read>& reads() {
  static const std::vector<Read> cases = {
      {"wss://h.example/all", "", false, "h.example", "443", "/all", ""},
      {"ws://user:pw@h:81/", "user:pw", true, "h", "81", "/", ""},
      {"ws://@h/x", "", true, "h", "80", "/x", ""},
      {"https://h?x=1#f", "", false, "h", "443", "/?x=1", ""},
      {"ws://u:p@[::1]:9/p", "u:p", true, "::1", "9", "/p", ""},
      // Unencoded in the password: "/", a blank, "?", "#", "@", a quote.
      {"ws://slash:pa/ss@host/all", "slash:pa/ss", true, "host", "80", "/all", ""},
      {"ws://fsuser:fs PW04@host/fssn", "fsuser:fs PW04", true, "host", "80", "/fssn", ""},
      {"ws://u:p?w@host/x?y=1", "u:p?w", true, "host", "80", "/x?y=1", ""},
      {"ws://u3:x@leak#@host", "u3:x@leak#", true, "host", "80", "/", ""},
      {"ws://bob:p@ss#w?rd\"x@relay.example/all", "bob:p@ss#w?rd\"x", true, "relay.example", "80", "/all", ""},
      {"ws://u:a b/c@host/p q", "", false, "", "", "", "bad path"},
      // An "@" after the path or query, in an address whose host may as
      // well be the text before them: which host is meant cannot be told.
      {"https://host/path?mail=a@b.example", "", false, "", "", "", "ambiguous address"},
      {"ws://u3:x@leak?@host", "", false, "", "", "", "ambiguous address"},
      {"ws://tok/en@host", "", false, "", "", "", "ambiguous address"},
      {"ws://user:12/34@host", "", false, "", "", "", "ambiguous address"},
      // An encoded "@" is part of the path.
      {"https://host/path?mail=a%40b.example", "", false, "host", "443", "/path?mail=a%40b.example", ""},
      // No host after the user-info, or no usable one.
      {"ws://user:pw@", "", false, "", "", "", "without a host"},
      {"ws://user:pw@/x", "", false, "", "", "", "without a host"},
      {"ws://u:p@h:8a/", "", false, "", "", "", "bad port"},
      {"ws://u:p\n@h/", "", false, "", "", "", "line break"},
  };
  return cases;
}

TEST(AddressTest, ReadsTheHostAfterTheUserAndPassword) {
  for (const Read& c : reads()) {
    SCOPED_TRACE(c.in);
    const auto parts = address::split(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(parts.has_value());
      EXPECT_NE(parts.error().display().find(c.error), std::string::npos) << parts.error().display();
      continue;
    }
    ASSERT_TRUE(parts.has_value()) << parts.error().display();
    EXPECT_EQ(parts->has_user_info, c.has_user_info);
    EXPECT_EQ(parts->user_info, c.user_info);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->target, c.target);
  }
}

// The log's mask and the connection read an address by one rule: the mask
// hides exactly what the connection takes as the user and password, and
// shows the host it connects to. A refused address is masked up to its last
// "@", so neither of its possible passwords shows.
TEST(AddressTest, TheLogMaskHidesExactlyTheUserInfo) {
  for (const Read& c : reads()) {
    SCOPED_TRACE(c.in);
    if (c.in.find('\n') != std::string::npos) continue;  // a line break ends a log line's address
    const std::string masked = tesk_util::log_sanitize::redact_url(c.in);
    const std::size_t rest = c.in.find("://") + 3;
    const auto parts = address::split(c.in);
    if (parts && !parts->has_user_info) {
      EXPECT_EQ(masked, c.in);
    } else if (parts) {
      EXPECT_EQ(masked, c.in.substr(0, rest) + "***" + c.in.substr(rest + parts->user_info.size()));
      EXPECT_NE(masked.find(parts->host), std::string::npos);
    } else if (const auto at = c.in.rfind('@'); at != std::string::npos) {
      EXPECT_EQ(masked, c.in.substr(0, rest) + "***" + c.in.substr(at));
    }
  }
}

TEST(AddressTest, EncodesWhatWouldEndTheUserInfo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ws://slash:pa/ss@host/all", "ws://slash:pa%2Fss@host/all"},
      {"WSS://fsuser:fs PW04@host:8443/x?y=1#f", "wss://fsuser:fs%20PW04@host:8443/x?y=1"},
      {"http://u3:x@leak#@host", "http://u3:x%40leak%23@host/"},
      {"http://u:p?\"w'@[::1]:80", "http://u:p%3F%22w%27@[::1]:80/"},
      // Kept: what the user encoded, a second ":" and the sub-delimiters.
      {"https://u:p%41:b!$&()*+,;=~@h", "https://u:p%41:b!$&()*+,;=~@h/"},
      {"https://u:p\xc3\xa9@h/", "https://u:p%C3%A9@h/"},
      {"https://h/p", "https://h/p"},
      {"https://@h/p", "https://@h/p"},
  };
  for (const auto& c : cases) {
    const auto parts = address::split(c.in);
    ASSERT_TRUE(parts.has_value()) << c.in;
    EXPECT_EQ(address::encoded(*parts), c.out) << c.in;
  }
}

}  // namespace
