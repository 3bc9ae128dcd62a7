// Scripted faults: matched before normal handling, first active one in insertion order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace webplatform {

struct Fault {
  int id = 0;
  std::optional<Listener> listener;
  std::optional<std::string> method;
  std::string path;
  std::map<std::string, std::string> query;
  int skip = 0;
  int times = 1;  // -1: always
  int matched = 0;
  int acted = 0;
  std::optional<Response> respond;
  int delay_ms = 0;
  bool hold = false;
  bool pass_through = false;
  std::string drop = "none";  // none, before-response, reset, mid-body
  // Releases every request this fault holds (each wakes on its own executor).
  std::vector<std::function<void()>> holds;
};

// What one request meets: a copy of the acting fault.
struct FaultAction {
  int id = 0;
  std::optional<Response> respond;
  int delay_ms = 0;
  bool hold = false;
  bool pass_through = false;
  std::string drop = "none";
};

// Reads a fault body of the control API; an error text for a bad one.
std::optional<std::string> parse_fault(const nlohmann::json& body, Fault& out);

// "*" is one segment, a final "**" any rest.
bool fault_path_matches(std::string_view pattern, std::string_view path);

}  // namespace webplatform
