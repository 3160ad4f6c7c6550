/*
 * Checks, from tables and without any network traffic, how a status code becomes text and how an
 * address is split into the parts a connection needs.
 */
#include <gtest/gtest.h>

#include "tesk_net/http.hpp"
#include "url.hpp"

namespace {

TEST(HttpStatusTests, StatusTextCarriesTheStandardPhrase) {
  // A code without a known phrase, even 0 or a negative one, gives just its number with no
  // trailing blank.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},          {404, "404 Not Found"},         {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"}, {418, "418 I'm a teapot"}, {308, "308 Permanent Redirect"},
      {599, "599"},             {0, "0"},                       {-1, "-1"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(tesk_net::status_text(code), text) << code;
}

TEST(UrlTests, SplitsWebSocketAndHttpAddresses) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  // Without a port the scheme decides, 443 or 80, and the Host header then names none. IPv6
  // brackets stay in the header but not in the host. User info and fragment are dropped, and a
  // target always starts with a slash.
  const Case cases[] = {
      {"wss://ws-api.example.com/all_eew", true, "ws-api.example.com", "443", "ws-api.example.com", "/all_eew"},
      {"ws://127.0.0.1:8080/x?key=a", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/x?key=a"},
      {"WS://h", false, "h", "80", "h", "/"},
      {"https://h?x=1", true, "h", "443", "h", "/?x=1"},
      {"ws://[::1]:9/p#frag", false, "::1", "9", "[::1]:9", "/p"},
      {"ws://user:pw@h:81/", false, "h", "81", "h:81", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = tesk_net::detail::split_url(c.url);
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_EQ(p->tls, c.tls);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->host_header, c.host_header);
    EXPECT_EQ(p->target, c.target);
  }
  // Ports 0 and 65536 lie just outside the accepted range, and "8a" shows that a port must be
  // digits to its end.
  for (const char* bad : {"", "example.com/x", "ftp://h/", "ws:///path", "ws://h:0/", "ws://h:65536/",
                          "ws://h:8a/", "ws://[::1/", "ws://h h/"}) {
    EXPECT_FALSE(tesk_net::detail::split_url(bad).has_value()) << bad;
  }
}

}  // namespace
