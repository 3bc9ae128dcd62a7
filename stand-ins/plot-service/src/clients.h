// Shared registries: connected CAD clients (with the list revision), /plotHub connections and
// their groups, and CAD requests waiting for a result.
#pragma once

#include "util.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace plot {

struct CadClientInfo {
  std::string client_id;
  std::string client_name;
  std::string cad_version;
  std::string process_name;
  long long process_id = 0;
  std::string platform;
  std::string plugin_version;
  bool document_ready = false;
  std::string active_document_name;
  std::string active_document_path;
  std::string connected_at;
};
ojson to_json(const CadClientInfo& c);

// What the registry needs from a hub connection; sending never blocks.
class HubConnection {
 public:
  virtual ~HubConnection() = default;
  virtual void send(std::string record) = 0;
  // Ends the connection; with `say_goodbye` a /plotHub close record goes first.
  virtual void close(bool say_goodbye) = 0;
  virtual std::uint64_t serial() const = 0;
};

// What ends a CAD request's wait: the registry sends the first three, the call itself the
// time-out and the caller's going away.
struct CadOutcome {
  enum Kind { result, disconnected, shutting_down, timed_out, caller_gone } kind = result;
  bool ok = false;
  std::string text;
};

using OutcomeChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, CadOutcome)>;

struct PendingRequest {
  std::string request_id;
  std::string client_id;
  std::string action;
  std::uint64_t connection = 0;
  std::chrono::steady_clock::time_point started;
  OutcomeChannel channel;
  PendingRequest(const boost::asio::any_io_executor& ex) : channel(ex, 1) {}
};

class Registry {
 public:
  explicit Registry(std::string instance_id) : instance_id_(std::move(instance_id)) {}

  // CAD clients. A second connection with the same id replaces the first.
  void add_cad(const CadClientInfo& info, std::shared_ptr<HubConnection> conn);
  void remove_cad(const HubConnection& conn);
  void update_cad_state(const HubConnection& conn, bool ready, const std::string& name, const std::string& path);
  std::vector<CadClientInfo> cad_clients() const;
  std::size_t cad_count() const;
  std::uint64_t revision() const;
  // Closes the socket of a client; false when it is not connected.
  bool disconnect_cad(const std::string& client_id);

  // /plotHub connections.
  void add_plot(std::shared_ptr<HubConnection> conn);  // sends the current list at once
  void remove_plot(const HubConnection& conn);
  void join_group(const std::shared_ptr<HubConnection>& conn, const std::string& token);  // no reply sent
  void leave_group(const HubConnection& conn, const std::string& token);
  void send_to_group(const std::string& token, const std::string& record);
  std::size_t plot_count() const;
  std::map<std::string, std::size_t> group_sizes() const;

  // CAD requests: sends ExecuteCommand and registers the request; nullptr when the client is
  // not connected.
  std::shared_ptr<PendingRequest> start_request(const boost::asio::any_io_executor& ex, const std::string& client_id,
                                                const std::string& action, const std::string& params);
  // A CadResult from `conn`; false when no such request is pending on that connection.
  bool resolve(const HubConnection& conn, const std::string& request_id, bool ok, std::string text);
  void forget(const std::string& request_id);
  struct PendingView {
    std::string request_id, client_id, action;
    long long age_ms;
  };
  std::vector<PendingView> pending() const;

  // Stop: every pending request answers "shutting down"; every hub gets its close.
  void shut_down();
  // After the loop stopped: lets go of every connection and request.
  void release_all();

  std::string clients_changed_record_locked() const;

 private:
  struct CadEntry {
    CadClientInfo info;
    std::shared_ptr<HubConnection> conn;
  };
  void broadcast_locked();
  void fail_pending_locked(std::uint64_t connection, CadOutcome::Kind kind);

  std::string instance_id_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::uint64_t revision_ = 0;
  std::uint64_t request_counter_ = 0;
  std::vector<CadEntry> cad_;  // in connection order
  std::map<std::uint64_t, std::shared_ptr<HubConnection>> plot_;
  std::map<std::string, std::set<std::uint64_t>> groups_;
  std::map<std::string, std::shared_ptr<PendingRequest>> pending_;
};

}  // namespace plot
