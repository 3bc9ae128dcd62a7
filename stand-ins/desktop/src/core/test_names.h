// Test support: readable names for parameterised cases that carry a `what` text.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace desktop::test {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
      const char c = *p;
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      name.push_back(alnum ? c : '_');
    }
    return name + "_" + std::to_string(info.index);
  }
};

}  // namespace desktop::test
