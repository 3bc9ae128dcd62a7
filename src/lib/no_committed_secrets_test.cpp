// The repository carries no private or secret key: tests make theirs when they run.
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/test_paths.h"

namespace {

// The markers are assembled here so that this file does not carry them itself.
std::vector<std::string> secret_markers() {
  const std::string begin = "-----BEGIN ";
  return {
      "untrusted comment: minisign " + std::string("encrypted secret key"),
      "untrusted comment: minisign " + std::string("secret key"),
      // The first line of a minisign secret key file in Base64.
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWdu" + std::string("IGVuY3J5cHRlZCBzZWNyZXQga2V5"),
      begin + "PRIVATE KEY-----",
      begin + "ENCRYPTED PRIVATE KEY-----",
      begin + "RSA PRIVATE KEY-----",
      begin + "EC PRIVATE KEY-----",
      begin + "OPENSSH PRIVATE KEY-----",
  };
}

TEST(Repository, HoldsNoSecretKey) {
  const std::string root = pelvar_test::source_dir();
  const std::string command = "git -C '" + root + "' ls-files -z";
  FILE* list = popen(command.c_str(), "r");
  ASSERT_NE(list, nullptr);
  std::string names;
  std::array<char, 65536> buf{};
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), list)) > 0;) names.append(buf.data(), n);
  ASSERT_EQ(pclose(list), 0) << "git ls-files failed";
  const auto markers = secret_markers();
  std::size_t files = 0;
  for (std::size_t start = 0, end; (end = names.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.substr(start, end - start);
    std::ifstream in(root + "/" + name, std::ios::binary);
    if (!in) continue;  // listed but removed in this working tree
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    for (const auto& marker : markers) {
      EXPECT_EQ(text.find(marker), std::string::npos) << name << " holds a secret key";
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
