/*
 * Follows publish progress the way a page would: it joins a token's group, then a reader thread
 * collects the events while the test thread polls or copies them. The mutex covers the event list
 * and the callback, the two things both threads touch.
 */
#include "progress_listener.h"

#include <gtest/gtest.h>

namespace plot_test {

using nlohmann::json;

std::unique_ptr<ProgressListener> ProgressListener::join(int port, const std::string& token) {
  auto p = std::unique_ptr<ProgressListener>(new ProgressListener());
  if (p->ws_.connect(port, "/plotHub") != 101 || !p->ws_.hub_handshake()) {
    ADD_FAILURE() << "plotHub connection failed";
    return nullptr;
  }
  p->ws_.send_text(json{{"type", 1}, {"target", "JoinTicketGroup"}, {"arguments", {token}}}.dump() + "\x1e");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Other messages may arrive before the confirmation; they are skipped and not kept as events.
    auto text = p->ws_.read_text(std::chrono::seconds(10));
    if (!text) break;
    if (text->find("\"GroupJoined\"") != std::string::npos) {
      // The reader starts only now, so two threads never read the socket at once.
      p->reader_ = std::thread([raw = p.get()] { raw->read_loop(); });
      return p;
    }
  }
  ADD_FAILURE() << "no GroupJoined for " << token;
  return nullptr;
}

ProgressListener::~ProgressListener() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void ProgressListener::read_loop() {
  while (!stop_) {
    auto text = ws_.read_text(std::chrono::milliseconds(100));
    if (!text) {
      if (!ws_.is_open()) return;
      continue;
    }
    std::size_t start = 0;
    while (start < text->size()) {
      // One message can hold several records, each ended by 0x1E; a last one without the separator
      // runs to the end of the text.
      auto end = text->find('\x1e', start);
      if (end == std::string::npos) end = text->size();
      auto record = json::parse(text->substr(start, end - start), nullptr, false);
      start = end + 1;
      if (!record.is_object() || record.value("target", "") != "SheetSetPublishProgress") continue;
      std::function<void(const json&)> callback;
      {
        std::lock_guard lock(mu_);
        events_.push_back(record["arguments"][0]);
        // Copied under the lock but called after it is released, so a callback can itself call
        // events() without deadlock.
        callback = callback_;
      }
      if (callback) callback(record["arguments"][0]);
    }
  }
}

std::vector<json> ProgressListener::events() {
  std::lock_guard lock(mu_);
  return events_;
}

void ProgressListener::on_event(std::function<void(const json&)> callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

bool ProgressListener::wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checks a fresh copy of the whole history on each pass, so an event that arrived before the
    // call matches too.
    for (const auto& e : events()) {
      if (match(e)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace plot_test
