/*
 * Checks the Host, Origin, preflight and body size rules, mostly as tables of inputs and expected
 * results. The tables share the Policy built by policy(), so their ports and origins have meaning
 * only against its values.
 */
#include "http/policy.h"

#include <gtest/gtest.h>

namespace plot::http {
namespace {

// Rows with port 8165 or one of these two origins are meant to match; changing a value here
// changes what the tables expect.
Policy policy(bool localhost = false) {
  return Policy{8165, {"pelvar-app://localhost", "http://127.0.0.1:4173"}, localhost};
}

TEST(HostRule, Table) {
  struct Case {
    std::optional<std::string_view> host;
    bool localhost_switch;
    bool allowed;
  };
  // The near misses matter most: a port one higher, a colon without a port, and a name that merely
  // begins with 127.0.0.1. With the switch on, localhost still has to carry the right port or
  // none.
  const Case cases[] = {
      {"127.0.0.1", false, true},           {"127.0.0.1:8165", false, true},     {"127.0.0.1:8166", false, false},
      {"127.0.0.1:", false, false},         {"localhost", false, false},         {"localhost", true, true},
      {"localhost:8165", true, true},       {"localhost:80", true, false},       {"evil.example", true, false},
      {"127.0.0.1.evil.example", false, false}, {std::nullopt, false, false},    {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(policy(c.localhost_switch), c.host), c.allowed) << c.host.value_or("(none)");
  }
}

TEST(OriginRule, Table) {
  struct Case {
    std::optional<std::string_view> origin;
    OriginVerdict verdict;
  };
  // Origins are compared character by character, so a trailing slash, capitals or port 4174
  // instead of 4173 each lead to a refusal. An empty Origin is refused, not absent, because the
  // header was sent.
  const Case cases[] = {
      {std::nullopt, OriginVerdict::absent},
      {"pelvar-app://localhost", OriginVerdict::allowed},
      {"http://127.0.0.1:4173", OriginVerdict::allowed},
      {"null", OriginVerdict::refused},
      {"pelvar-app://localhost/", OriginVerdict::refused},
      {"PELVAR-APP://localhost", OriginVerdict::refused},
      {"http://127.0.0.1:4174", OriginVerdict::refused},
      {"", OriginVerdict::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(check_origin(policy(), c.origin), c.verdict) << c.origin.value_or("(none)");
}

TEST(Preflight, Table) {
  struct Case {
    std::optional<std::string_view> origin, method, private_network;
    int status;
    bool private_header;
  };
  // The refused rows fail for different reasons: PATCH is not a listed method, the next row names
  // no method, and the last two have a foreign or an absent origin.
  const Case cases[] = {
      {"pelvar-app://localhost", "POST", std::nullopt, 204, false},
      {"pelvar-app://localhost", "DELETE", "true", 204, true},
      {"pelvar-app://localhost", "PATCH", std::nullopt, 403, false},
      {"pelvar-app://localhost", std::nullopt, std::nullopt, 403, false},
      {"https://evil.example", "GET", std::nullopt, 403, false},
      {std::nullopt, "GET", std::nullopt, 403, false},
  };
  for (const auto& c : cases) {
    auto r = preflight_reply(policy(), {c.origin, c.method, c.private_network});
    EXPECT_EQ(r.status, c.status);
    bool has_private = false, has_allow_origin = false;
    for (const auto& [k, v] : r.headers) {
      has_private = has_private || k == "Access-Control-Allow-Private-Network";
      has_allow_origin = has_allow_origin || k == "Access-Control-Allow-Origin";
    }
    // The private network header is expected only where the request asked for it with "true".
    EXPECT_EQ(has_private, c.private_header);
    // A refusal must neither carry the allow header itself nor, through no_cors, let the server
    // add it later.
    EXPECT_EQ(has_allow_origin, c.status == 204);
    EXPECT_EQ(r.no_cors, c.status != 204);
    if (c.status == 204) {
      // A 204 has no body, and an empty type makes the server leave out Content-Type.
      EXPECT_TRUE(r.content_type.empty());
    }
  }
}

TEST(BodyLimits, DependOnThePath) {
  // Expected sizes are written out instead of using the constants, so changing a limit in the
  // header fails here. The last two paths match no special rule and get the general limit.
  EXPECT_EQ(body_limit_for("/api/proxy/c1/runlisp-nowait"), 1024u * 1024u);
  EXPECT_EQ(body_limit_for("/api/analyze/frames"), 64u * 1024u * 1024u);
  EXPECT_EQ(body_limit_for("/api/templates/import"), 8u * 1024u * 1024u);
  EXPECT_EQ(body_limit_for("/api/userprefs/printer"), 8u * 1024u * 1024u);
}

}  // namespace
}  // namespace plot::http
