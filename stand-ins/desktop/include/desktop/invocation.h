// Page calls: invocations, their single reply, arguments, channels and resource tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/result.h"

namespace desktop {

class App;
namespace detail {
struct CallState;
struct PageState;
}  // namespace detail

// Thread-safe and copyable; the first reply wins. When the last copy goes away without a
// reply, the call is rejected with "command <name> ended without a reply".
class Responder {
 public:
  explicit Responder(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}
  void resolve(Json value);
  void reject(std::string error);
  bool replied() const;

 private:
  std::shared_ptr<detail::CallState> state_;
};

// A native object handed to the page by id.
class Resource {
 public:
  virtual ~Resource();
  virtual std::string_view kind() const = 0;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  template <class T>
  Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
    auto r = get_any(rid);
    if (!r.ok()) return fail(r.error());
    auto typed = std::dynamic_pointer_cast<T>(r.value());
    if (!typed) return fail(wrong_kind(rid, T::kKindText));
    return typed;
  }
  Status close(std::uint32_t rid);
  // A page load empties the table; ids keep growing.
  void clear();

 private:
  Result<std::shared_ptr<Resource>> get_any(std::uint32_t rid) const;
  static std::string wrong_kind(std::uint32_t rid, std::string_view kind_text);
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

// A page callback passed in the arguments as {"__pelvarChannel": <u32>}.
class Channel {
 public:
  Channel(std::uint32_t id, std::shared_ptr<detail::PageState> page, std::uint64_t generation)
      : id_(id), page_(std::move(page)), generation_(generation) {}
  std::uint32_t id() const { return id_; }
  // Any thread, never blocks; fails with "channel <id> is closed" after a page load.
  Status send(const Json& message);

 private:
  std::uint32_t id_;
  std::shared_ptr<detail::PageState> page_;
  std::uint64_t generation_;
};

class Invocation {
 public:
  Invocation(std::string command, Json args, std::shared_ptr<detail::PageState> page,
             std::uint64_t generation, Responder responder, std::shared_ptr<App> app);
  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }  // always an object
  const std::string& webview_label() const;   // from the webview that posted
  const std::string& origin() const;          // always "pelvar-app://localhost"
  Responder& responder() { return responder_; }
  std::shared_ptr<ResourceTable> resources() const;
  Result<Channel> channel(std::string_view key) const;
  App& app() const { return *app_; }

 private:
  std::string command_;
  Json args_;
  std::shared_ptr<detail::PageState> page_;
  std::uint64_t generation_;
  Responder responder_;
  std::shared_ptr<App> app_;
};

namespace args {

// Reads one member of the arguments as T. T is std::string, bool, std::uint64_t,
// std::uint32_t, std::int64_t, double, std::vector<std::string> or Json.
template <class T>
Result<T> from_json(const Json* value, std::string_view key, std::string_view command);

template <class T>
Result<T> required(const Invocation& call, std::string_view key) {
  const Json& a = call.args();
  auto it = a.find(std::string(key));
  return from_json<T>(it == a.end() ? nullptr : &*it, key, call.command());
}

template <class T>
Result<std::optional<T>> optional(const Invocation& call, std::string_view key) {
  const Json& a = call.args();
  auto it = a.find(std::string(key));
  if (it == a.end() || it->is_null()) return std::optional<T>{};
  auto r = from_json<T>(&*it, key, call.command());
  if (!r.ok()) return fail(r.error());
  return std::optional<T>(std::move(r).value());
}

// The argument error text: "invalid args `<key>` for command `<name>`: <reason>".
std::string error_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace args
}  // namespace desktop
