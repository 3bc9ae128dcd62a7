/*
 * Tests the two halves of routing apart: split_path turns raw paths into segments, and Router
 * matches segments that are already split. The router under test holds plain ints as handlers, so
 * a row can name the entry it expects.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace plot::http {
namespace {

TEST(SplitPath, DecodesEachSegmentAfterSplitting) {
  struct Case {
    std::string_view raw;
    std::optional<std::vector<std::string>> segments;
  };
  // An encoded slash stays inside its segment and "+" is not turned into a space. The rejected
  // rows cover a trailing and a doubled slash, a bad escape, a line feed, a byte that is not UTF-8
  // and a missing leading slash.
  const Case cases[] = {
      {"/", std::vector<std::string>{}},
      {"/api/clients", std::vector<std::string>{"api", "clients"}},
      {"/api/proxy/a%2Fb%20c/printers", std::vector<std::string>{"api", "proxy", "a/b c", "printers"}},
      {"/api/proxy/a+b/x", std::vector<std::string>{"api", "proxy", "a+b", "x"}},
      {"/api/userprefs/%E4%B8%AD", std::vector<std::string>{"api", "userprefs", "中"}},
      {"/api/clients/", std::nullopt},
      {"/api//clients", std::nullopt},
      {"/api/%ZZ", std::nullopt},
      {"/api/a%0Ab", std::nullopt},
      {"/api/%FF", std::nullopt},
      {"api", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_path(c.raw), c.segments) << c.raw;
}

TEST(Router, LiteralsBeforeParametersAndMethodsPerPath) {
  Router<int> r;
  // Added before the "{}" entries because the first entry that fits both path and method wins.
  r.add("POST", "/api/userprefs/batch", 1);
  r.add("GET", "/api/userprefs/{}", 2);
  r.add("PUT", "/api/userprefs/{}", 3);
  r.add("PUT", "/api/templates/{}/default", 4);
  struct Case {
    std::string method;
    std::vector<std::string> path;
    Router<int>::Match::Kind kind;
    int handler;
    std::vector<std::string> params;
    std::string allow;
  };
  using K = Router<int>::Match::Kind;
  // GET on "batch" passes over the POST entry and reaches handler 2 with "batch" as its parameter.
  // DELETE on "printer" lists only GET and PUT, since the literal "batch" does not match that
  // path.
  const std::vector<Case> cases = {
      {"POST", {"api", "userprefs", "batch"}, K::found, 1, {}, ""},
      {"GET", {"api", "userprefs", "batch"}, K::found, 2, {"batch"}, ""},
      {"PUT", {"api", "userprefs", "printer"}, K::found, 3, {"printer"}, ""},
      {"DELETE", {"api", "userprefs", "printer"}, K::method_not_allowed, 0, {}, "GET, PUT"},
      {"PUT", {"api", "templates", "t1", "default"}, K::found, 4, {"t1"}, ""},
      {"GET", {"api", "templates", "t1", "default"}, K::method_not_allowed, 0, {}, "PUT"},
      {"GET", {"api", "userprefs"}, K::not_found, 0, {}, ""},
      {"GET", {"api", "naming", "single"}, K::not_found, 0, {}, ""},
  };
  for (const auto& c : cases) {
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    // The handler pointer is null for the other kinds, so it may be dereferenced only here.
    if (c.kind == K::found) {
      EXPECT_EQ(*m.handler, c.handler);
      EXPECT_EQ(m.params, c.params);
    }
    // Stays empty for a found route, even when an entry with another method was passed on the way.
    EXPECT_EQ(m.allow, c.allow);
  }
}

}  // namespace
}  // namespace plot::http
