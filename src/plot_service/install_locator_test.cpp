/*
 * Checks the locator's exact text and how it is replaced on disk. The second test is one sequence
 * in which each step relies on the file left by the step before.
 */
#include "plot_service/install_locator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/test_support.h"

namespace plot_service {
namespace {

using namespace installer_test;

// Only the version and the executable path reach the locator; the resource folder just completes
// the struct.
PackagedApp app_at(const std::string& exe) {
  PackagedApp app;
  app.resource_dir = [] { return desktop::Result<fs::path>(test_root()); };
  app.shell_version = "1.0.34";
  app.executable_path = [exe] { return desktop::Result<fs::path>(fs::path(exe)); };
  return app;
}

TEST(InstallLocator, ExactBytes) {
  const struct {
    const char* path;
    const char* rendered;
  } cases[] = {
      {"/Applications/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell",
       "\"/Applications/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell\""},
      {"/opt/\xe7\xbb\x98\xe5\x9b\xbe/\"q\"\\x", "\"/opt/\xe7\xbb\x98\xe5\x9b\xbe/\\\"q\\\"\\\\x\""},
  };
  // In the second path the quotes and the backslash each gain a backslash, while the slashes and
  // the multi-byte characters stay as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(render_install_locator(c.path, "1.0.34-beta.1+7").value(),
              std::string("{\n  \"launchUri\": \"vaskor-pelvar://cad/open\",\n  \"schemaVersion\": 1,\n"
                          "  \"shellPath\": ") +
                  c.rendered + ",\n  \"shellVersion\": \"1.0.34-beta.1+7\"\n}");
  }
  // The byte 0xff cannot occur in UTF-8.
  EXPECT_FALSE(render_install_locator("/bad/\xff", "1.0.34").ok());
}

TEST(InstallLocator, WrittenByRenameInTheProductDataFolder) {
  const fs::path folder = app_support() / "VaskorPelvar";
  ASSERT_TRUE(write_install_locator(app_at("/x/vaskor-pelvar-shell")).ok());
  // A second write with another path shows that the file is replaced, not kept or added to.
  ASSERT_TRUE(write_install_locator(app_at("/y/vaskor-pelvar-shell")).ok());
  EXPECT_EQ(read_file(folder / "install.json"), render_install_locator("/y/vaskor-pelvar-shell", "1.0.34").value());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";

  EXPECT_FALSE(write_install_locator(app_at("/bad/\xff")).ok());
  // The bad path fails while rendering, so the locator from the /y write is still there.
  EXPECT_EQ(read_file(folder / "install.json"), render_install_locator("/y/vaskor-pelvar-shell", "1.0.34").value());

  PackagedApp own = app_at("");
  // An empty function makes the writer ask the system for the path of the running test program.
  own.executable_path = nullptr;
  ASSERT_TRUE(write_install_locator(own).ok());
  EXPECT_NE(read_file(folder / "install.json").find(fs::canonical("/proc/self/exe").string()), std::string::npos);

  ::unsetenv("HOME");
  // Without HOME the support folder cannot be found. HOME stays unset afterwards, so this step has
  // to come last.
  EXPECT_EQ(write_install_locator(own).error(), "Unable to resolve the current user's application-data directory");
}

}  // namespace
}  // namespace plot_service
