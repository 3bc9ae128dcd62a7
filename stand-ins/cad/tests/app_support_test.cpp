// Where the host keeps its per-user files: under the Application Support folder of HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cadhost/app_support.h"
#include "cadhost/control.h"

namespace {

// Sets HOME for one case and puts the old value back.
class HomeAs {
 public:
  explicit HomeAs(std::optional<std::string> value) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) ::setenv("HOME", value->c_str(), 1);
    else ::unsetenv("HOME");
  }
  ~HomeAs() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  HomeAs(const HomeAs&) = delete;
  HomeAs& operator=(const HomeAs&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(ApplicationSupport, HoldsTheControlSocketAndTheAddInFolder) {
  struct Case {
    std::optional<std::string> home;
    std::string socket, addins;
  };
  const Case cases[] = {
      {"/h", "/h/Library/Application Support/CadHostStandIn/control.sock",
       "/h/Library/Application Support/Autodesk/ApplicationAddins"},
      {"/h/", "/h/Library/Application Support/CadHostStandIn/control.sock",
       "/h/Library/Application Support/Autodesk/ApplicationAddins"},
      {"/home/a b", "/home/a b/Library/Application Support/CadHostStandIn/control.sock",
       "/home/a b/Library/Application Support/Autodesk/ApplicationAddins"},
      // Without a home the host still starts, in the folder it was started in.
      {std::nullopt, "./Library/Application Support/CadHostStandIn/control.sock",
       "./Library/Application Support/Autodesk/ApplicationAddins"},
      {"", "./Library/Application Support/CadHostStandIn/control.sock",
       "./Library/Application Support/Autodesk/ApplicationAddins"},
  };
  for (const auto& c : cases) {
    HomeAs home(c.home);
    const std::string label = c.home ? "HOME=\"" + *c.home + "\"" : "HOME unset";
    EXPECT_EQ(cadhost::default_control_socket().string(), c.socket) << label;
    EXPECT_EQ(cadhost::default_addins_dir().string(), c.addins) << label;
  }
}

}  // namespace
