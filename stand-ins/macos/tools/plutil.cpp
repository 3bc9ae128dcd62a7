// plutil -extract KEY raw -o - FILE: prints one scalar value of an XML property list's
// root dictionary.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "macos/plist.h"
#include "tool_output.h"

namespace {

// 16 * 1024 * 1024 is 16777216 bytes, the limit handed to read_plist.
constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  const tool_output::Tool tool{"plutil"};
  // The count, program name included, is tested first, so a short list never reaches the argv
  // reads after it. The options must stand in exactly this order.
  if (argc != 7 || std::string_view(argv[1]) != "-extract" || std::string_view(argv[3]) != "raw" ||
      std::string_view(argv[4]) != "-o" || std::string_view(argv[5]) != "-") {
    return tool.usage("plutil -extract KEY raw -o - FILE");
  }
  const std::string key = argv[2];
  const std::string file = argv[6];

  auto plist = macos::read_plist(file, kMaxBytes);
  if (!plist) {
    if (plist.error().code == macos::errc::not_a_plist) {
      return tool.fail(file + ": not an XML property list: " + plist.error().message);
    }
    return tool.fail(file + ": " + plist.error().message);
  }
  // Checked before the lookup so that a root of another kind gets its own message instead of "no
  // value for key".
  if (plist->as_dict() == nullptr) {
    return tool.fail(file + ": the root of the property list is not a dictionary");
  }
  const macos::PlistValue* value = plist->find(key);
  if (value == nullptr) return tool.fail(file + ": no value for key " + key);
  auto text = macos::plist_scalar_text(*value);
  if (!text) return tool.fail(file + ": value for " + key + " is not a scalar");
  *text += '\n';
  // write_all returns false straight after the failed write, so errno still holds that write's
  // error when the message is built.
  if (!tool_output::write_all(STDOUT_FILENO, *text)) {
    return tool.fail("standard output: " + macos::system_message(errno));
  }
  return 0;
}
