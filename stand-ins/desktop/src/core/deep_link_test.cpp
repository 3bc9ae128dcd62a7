// Link-scheme registration under the test's own XDG folders.
#include "core/deep_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless/harness.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// Checks link registration through the files it leaves behind. A harness start writes the desktop
// entry and mimeapps.list, and the tests read them back or compare their modification times over
// two starts; the last test calls desktop_exec_value directly. PELVAR_TEST_ROOT and
// XDG_CONFIG_HOME must be set, because the getenv results go straight into paths.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A real executable (GIO reads only entries whose program exists) under an awkward folder.
fs::path odd_executable() {
  // The spaces, the "$" and the "%" each exercise a different part of the Exec quoting. The "%"
  // also leads registration into the branch that edits mimeapps.list without GIO.
  const fs::path exe = fs::path(std::getenv("PELVAR_TEST_ROOT")) /
                       "Tools $HOME 100%/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

void start_with_links(test::Harness& h) {
  h.builder().deep_link();
  h.backend().set_executable_path(odd_executable());
  AppConfig c = test::standard_config();
  c.deep_link_schemes = {"vaskor-pelvar"};
  h.start(c);
}

TEST(DeepLinkRegistration, DesktopEntryQuotesThePathAndBecomesTheDefaultHandler) {
  test::Harness h;
  start_with_links(h);
  const fs::path entry = detail::applications_folder() / "com.vaskor.pelvar.shell.desktop";
  // In the written file the "$" has two backslashes before it, one from the quoting and one from
  // the string escape, and "100%" appears as "100%%".
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Draftory Pelvar\n"
            "Exec=\"" + std::string(std::getenv("PELVAR_TEST_ROOT")) +
                "/Tools \\\\$HOME 100%%/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell\" %u\n"
            "Icon=com.vaskor.pelvar.shell\n"
            "Terminal=false\n"
            "StartupWMClass=vaskor-pelvar-shell\n"
            "MimeType=x-scheme-handler/vaskor-pelvar;\n");
  const std::string mimeapps = read_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/vaskor-pelvar=com.vaskor.pelvar.shell.desktop"), std::string::npos)
      << mimeapps;
}

TEST(DeepLinkRegistration, SecondStartRewritesNothing) {
  const fs::path entry = detail::applications_folder() / "com.vaskor.pelvar.shell.desktop";
  {
    // The inner scope destroys the first harness before the times are read and the second one
    // starts.
    test::Harness first;
    start_with_links(first);
  }
  const auto written = fs::last_write_time(entry);
  const auto mimeapps = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
  const auto mime_written = fs::last_write_time(mimeapps);
  test::Harness second;
  start_with_links(second);
  // A rewrite would rename a new file into place with a new time, so equal times show that both
  // files were left alone.
  EXPECT_EQ(fs::last_write_time(entry), written);
  EXPECT_EQ(fs::last_write_time(mimeapps), mime_written);
}

TEST(DeepLinkRegistration, ExecValueEscapesEverySpecialCharacter) {
  // Without the C++ escaping, the quote and the backtick each get two backslashes in front, and
  // the one backslash becomes four.
  EXPECT_EQ(detail::desktop_exec_value("/a b/c\"d`e\\f"), "\"/a b/c\\\\\"d\\\\`e\\\\\\\\f\" %u");
}

}  // namespace
}  // namespace desktop
