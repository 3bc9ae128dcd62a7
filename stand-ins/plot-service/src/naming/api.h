// The naming endpoints: single files, merge groups, from the frames a page sends.
#pragma once

#include "http/reply.h"
#include "naming/evaluator.h"

#include <map>
#include <string>
#include <string_view>

namespace plot::naming {

struct NamingEnv {
  std::map<std::string, std::string> system;  // system.* values of this request
  std::string locale = "en-US";               // case-mapping locale
};

http::Reply name_single(std::string_view body, const NamingEnv& env);
http::Reply name_merge(std::string_view body, const NamingEnv& env);

// Reads one NamingFrame of a request; the error names the field ("frames[2].index").
Result<NamingFrame> frame_from_json(const ojson& j, const std::string& where);

inline constexpr std::size_t kMaxFramesPerRequest = 10000;

}  // namespace plot::naming
