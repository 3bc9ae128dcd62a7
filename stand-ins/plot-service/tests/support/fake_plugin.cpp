/*
 * Plays the plug-in's side of the hub connection, so tests can see what the service sends and
 * choose how it is answered. The connection is upgraded and shaken hands on in the caller's
 * thread; after that a reader thread takes in the frames, stores each command under the mutex,
 * asks the script for an answer and sends it back. Test threads look at the stored commands and
 * the closed flag by polling. The script runs on the reader thread, so whatever it shares with the
 * test needs its own synchronisation.
 */
#include "fake_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace plot_test {

namespace {
// Percent-encodes byte by byte, so a space becomes %20 and each byte of a UTF-8 character gets its
// own escape. The unsigned type keeps bytes above 127 valid for isalnum and as table indexes.
std::string encode(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::string FakePlugin::query_for(const std::string& instance_id, const std::string& client_id,
                                  const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> q = {{"clientName", "Fake CAD"}, {"cadVersion", "25.0"},
                                          {"processName", "FakeCAD"}, {"processId", std::to_string(::getpid())},
                                          {"platform", "darwin"},     {"pluginVersion", "1.0.34"},
                                          {"documentReady", "true"},  {"activeDocumentName", "Plan.dwg"},
                                          {"activeDocumentPath", "/p/Plan.dwg"}};
  // Extra entries replace defaults of the same name, or add new keys.
  for (const auto& [k, v] : extra) q[k] = v;
  std::string out = "/cadHub?clientId=" + encode(client_id);
  for (const auto& [k, v] : q) {
    if (k != "serviceInstanceId") out += "&" + k + "=" + encode(v);
  }
  // An instance id in the extras wins over the parameter, which lets a test present a different
  // one from the service's own.
  out += "&serviceInstanceId=" + encode(q.count("serviceInstanceId") ? q["serviceInstanceId"] : instance_id);
  return out;
}

std::unique_ptr<FakePlugin> FakePlugin::connect(int port, const std::string& instance_id,
                                                const std::string& client_id, Script script,
                                                const std::map<std::string, std::string>& query_extra) {
  auto p = std::unique_ptr<FakePlugin>(new FakePlugin());
  p->script_ = std::move(script);
  std::string reply;
  const int status = p->ws_.connect(port, query_for(instance_id, client_id, query_extra), {}, &reply);
  if (status != 101) {
    ADD_FAILURE() << "cadHub upgrade answered " << status << ": " << reply;
    return nullptr;
  }
  if (!p->ws_.hub_handshake()) {
    ADD_FAILURE() << "cadHub handshake failed";
    return nullptr;
  }
  // Started only after the handshake, because both read from the same socket. The raw pointer
  // stays valid since the destructor joins the thread before the members go.
  p->reader_ = std::thread([raw = p.get()] { raw->read_loop(); });
  return p;
}

FakePlugin::~FakePlugin() {
  // The reader checks this flag between frames, so the join can take a 50 ms read timeout, or as
  // long as a running script and its delay.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void FakePlugin::send_record(const std::string& record) { ws_.send_text(record); }

void FakePlugin::send_state(bool ready, const std::string& name, const std::string& path) {
  nlohmann::json j = {{"type", 1}, {"target", "CadStateChanged"}, {"arguments", {ready, name, path}}};
  ws_.send_text(j.dump() + "\x1e");
}

std::vector<Command> FakePlugin::commands() {
  std::lock_guard lock(mu_);
  return commands_;
}

bool FakePlugin::wait_commands(std::size_t n, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock ends before the sleep; otherwise the reader could hardly get in to add a command.
      std::lock_guard lock(mu_);
      if (commands_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool FakePlugin::wait_closed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return closed_;
}

void FakePlugin::read_loop() {
  while (!stop_) {
    if (!ws_.is_open()) {
      closed_ = true;
      return;
    }
    auto f = ws_.read_frame(std::chrono::milliseconds(50));
    // No frame means either that 50 ms passed quietly or that the connection is gone; only the
    // second counts as closed.
    if (!f) {
      if (!ws_.is_open()) closed_ = true;
      continue;
    }
    if (f->opcode == 8) {
      closed_ = true;
      ws_.drop();
      return;
    }
    if (f->opcode != 1) continue;
    std::string body = f->payload;
    // Hub records end with the 0x1E separator, which is not part of the JSON.
    if (!body.empty() && body.back() == '\x1e') body.pop_back();
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("target", "") != "ExecuteCommand") continue;
    Command c{*f, j["arguments"][0], j["arguments"][1], j["arguments"][2]};
    {
      // Stored before the script runs, so waiting tests see a command even when its answer is
      // delayed or never sent.
      std::lock_guard lock(mu_);
      commands_.push_back(c);
    }
    const Answer a = script_ ? script_(c) : Answer{};
    // Sleeps on the reader thread, so later commands wait behind a delayed answer.
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    if (a.mode == Answer::never) continue;
    if (a.mode == Answer::disconnect) {
      ws_.drop();
      closed_ = true;
      return;
    }
    // The success flag goes out as the text "true" or "false", not as a JSON boolean.
    nlohmann::json r = {{"type", 1}, {"target", "CadResult"},
                        {"arguments", {c.request_id, a.ok ? "true" : "false", a.text}}};
    ws_.send_text(r.dump() + "\x1e");
  }
}

}  // namespace plot_test
