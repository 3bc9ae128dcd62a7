/*
 * Keeps the connected CAD clients, the plot connections with their groups, and the CAD requests
 * still awaiting an answer, all guarded by mu_. Methods ending in _locked expect the caller to
 * hold it. A change to the CAD list raises revision_ and sends the whole list to every plot
 * connection under the same lock, so revisions go out in order. A request enters pending_ in
 * start_request and leaves through resolve, forget, a lost connection or the shutdown.
 */
#include "clients.h"

#include "hub/framing.h"
#include "logging.h"

#include <algorithm>

namespace plot {

ojson to_json(const CadClientInfo& c) {
  ojson j;
  j["clientId"] = c.client_id;
  j["clientName"] = c.client_name;
  j["cadVersion"] = c.cad_version;
  j["processName"] = c.process_name;
  j["processId"] = c.process_id;
  j["platform"] = c.platform;
  j["pluginVersion"] = c.plugin_version;
  // A constant, because a client is listed only while it has an entry in cad_.
  j["connected"] = true;
  j["documentReady"] = c.document_ready;
  j["activeDocumentName"] = c.active_document_name;
  j["activeDocumentPath"] = c.active_document_path;
  j["connectedAt"] = c.connected_at;
  return j;
}

std::string Registry::clients_changed_record_locked() const {
  ojson list = ojson::array();
  for (const auto& e : cad_) list.push_back(to_json(e.info));
  ojson arg;
  arg["serviceInstanceId"] = instance_id_;
  arg["revision"] = revision_;
  arg["clients"] = std::move(list);
  return hub::invocation_record("CadClientsChanged", ojson::array({arg}));
}

// The record is built once and shared by all receivers.
void Registry::broadcast_locked() {
  const auto record = clients_changed_record_locked();
  for (const auto& [id, conn] : plot_) conn->send(record);
}

// For shutting_down the connection number is ignored and every request fails. try_send does not
// wait, so it can run under the lock. Erasing drops only the map's reference; the caller of
// start_request still holds the request and can read the outcome.
void Registry::fail_pending_locked(std::uint64_t connection, CadOutcome::Kind kind) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (kind == CadOutcome::shutting_down || it->second->connection == connection) {
      it->second->channel.try_send(boost::system::error_code{}, CadOutcome{kind, false, {}});
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void Registry::add_cad(const CadClientInfo& info, std::shared_ptr<HubConnection> conn) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    conn->close(false);
    return;
  }
  // Client ids stay unique in cad_: a newcomer with a known id takes over. The swap counts as one
  // change, so revision 7 becomes 8 with a single broadcast.
  auto it = std::find_if(cad_.begin(), cad_.end(), [&](const CadEntry& e) { return e.info.client_id == info.client_id; });
  if (it != cad_.end()) {
    log_info("CAD client " + info.client_id + " replaced by a new connection");
    // Requests sent over the old connection fail now, because resolve accepts an answer only from
    // the connection that was asked.
    fail_pending_locked(it->conn->serial(), CadOutcome::disconnected);
    it->conn->close(false);
    cad_.erase(it);
  }
  cad_.push_back(CadEntry{info, std::move(conn)});
  ++revision_;
  broadcast_locked();
}

void Registry::remove_cad(const HubConnection& conn) {
  std::lock_guard lock(mu_);
  // Matching by connection rather than client id keeps the late removal of a replaced connection
  // from deleting its successor.
  auto it = std::find_if(cad_.begin(), cad_.end(), [&](const CadEntry& e) { return e.conn.get() == &conn; });
  if (it == cad_.end()) return;  // already replaced by a newer connection
  fail_pending_locked(conn.serial(), CadOutcome::disconnected);
  cad_.erase(it);
  ++revision_;
  broadcast_locked();
}

void Registry::update_cad_state(const HubConnection& conn, bool ready, const std::string& name,
                                const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(cad_.begin(), cad_.end(), [&](const CadEntry& e) { return e.conn.get() == &conn; });
  if (it == cad_.end()) return;
  auto& i = it->info;
  // A repeated report of the same state neither raises the revision nor causes a broadcast.
  if (i.document_ready == ready && i.active_document_name == name && i.active_document_path == path) return;
  i.document_ready = ready;
  i.active_document_name = name;
  i.active_document_path = path;
  ++revision_;
  broadcast_locked();
}

std::vector<CadClientInfo> Registry::cad_clients() const {
  std::lock_guard lock(mu_);
  std::vector<CadClientInfo> out;
  for (const auto& e : cad_) out.push_back(e.info);
  return out;
}

std::size_t Registry::cad_count() const {
  std::lock_guard lock(mu_);
  return cad_.size();
}

std::uint64_t Registry::revision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

// Only closes the connection; the entry stays listed until remove_cad takes it out. False means
// that the id is unknown.
bool Registry::disconnect_cad(const std::string& client_id) {
  std::lock_guard lock(mu_);
  for (const auto& e : cad_) {
    if (e.info.client_id == client_id) {
      e.conn->close(false);
      return true;
    }
  }
  return false;
}

void Registry::add_plot(std::shared_ptr<HubConnection> conn) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    conn->close(true);
    return;
  }
  // Sending the list and registering happen under one lock, so a change is either in this first
  // record or broadcast to the new connection afterwards.
  conn->send(clients_changed_record_locked());
  // std::move is only a cast here; conn is emptied by the assignment itself, after serial() has
  // supplied the key.
  plot_[conn->serial()] = std::move(conn);
}

void Registry::remove_plot(const HubConnection& conn) {
  std::lock_guard lock(mu_);
  plot_.erase(conn.serial());
  for (auto it = groups_.begin(); it != groups_.end();) {
    it->second.erase(conn.serial());
    // Empty groups are dropped, so group_sizes does not report tokens that nobody listens to any
    // more.
    it = it->second.empty() ? groups_.erase(it) : std::next(it);
  }
}

void Registry::join_group(const std::shared_ptr<HubConnection>& conn, const std::string& token) {
  std::lock_guard lock(mu_);
  groups_[token].insert(conn->serial());
}

void Registry::leave_group(const HubConnection& conn, const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(token);
  if (it == groups_.end()) return;
  it->second.erase(conn.serial());
  if (it->second.empty()) groups_.erase(it);
}

void Registry::send_to_group(const std::string& token, const std::string& record) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(token);
  if (it == groups_.end()) return;
  for (auto serial : it->second) {
    // Groups hold serial numbers, not connections, so membership keeps no connection alive and a
    // serial absent from plot_ is passed over.
    if (auto c = plot_.find(serial); c != plot_.end()) c->second->send(record);
  }
}

std::size_t Registry::plot_count() const {
  std::lock_guard lock(mu_);
  return plot_.size();
}

std::map<std::string, std::size_t> Registry::group_sizes() const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::size_t> out;
  for (const auto& [token, members] : groups_) out[token] = members.size();
  return out;
}

// Returns null both when stopping and when the client is unknown. The id joins a running counter
// and a random part, so the 12th request starts with "req-12-".
std::shared_ptr<PendingRequest> Registry::start_request(const boost::asio::any_io_executor& ex,
                                                        const std::string& client_id, const std::string& action,
                                                        const std::string& params) {
  std::lock_guard lock(mu_);
  if (stopping_) return nullptr;
  auto it = std::find_if(cad_.begin(), cad_.end(), [&](const CadEntry& e) { return e.info.client_id == client_id; });
  if (it == cad_.end()) return nullptr;
  auto p = std::make_shared<PendingRequest>(ex);
  p->request_id = "req-" + std::to_string(++request_counter_) + "-" + random_hex(4);
  p->client_id = client_id;
  p->action = action;
  p->connection = it->conn->serial();
  p->started = std::chrono::steady_clock::now();
  // Stored before the command is sent, with the lock held throughout, so even an immediate answer
  // finds its request in resolve.
  pending_[p->request_id] = p;
  it->conn->send(hub::execute_command_record(p->request_id, action, params));
  return p;
}

// The first answer wins: it removes the entry, so a second one returns false, as does an answer to
// a forgotten request or one from another connection.
bool Registry::resolve(const HubConnection& conn, const std::string& request_id, bool ok, std::string text) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(request_id);
  if (it == pending_.end() || it->second->connection != conn.serial()) return false;
  it->second->channel.try_send(boost::system::error_code{}, CadOutcome{CadOutcome::result, ok, std::move(text)});
  pending_.erase(it);
  return true;
}

void Registry::forget(const std::string& request_id) {
  std::lock_guard lock(mu_);
  pending_.erase(request_id);
}

std::vector<Registry::PendingView> Registry::pending() const {
  std::lock_guard lock(mu_);
  std::vector<PendingView> out;
  // One clock reading serves all entries, so their ages are comparable.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, p] : pending_) {
    out.push_back({id, p->client_id, p->action,
                   std::chrono::duration_cast<std::chrono::milliseconds>(now - p->started).count()});
  }
  return out;
}

void Registry::shut_down() {
  std::lock_guard lock(mu_);
  // Set under the lock, so a later add_cad, add_plot or start_request sees it and refuses.
  // Requests are failed before the connections close, so their callers learn of the shutdown
  // rather than of a disconnect.
  stopping_ = true;
  fail_pending_locked(0, CadOutcome::shutting_down);
  for (const auto& [id, conn] : plot_) conn->close(true);
  for (const auto& e : cad_) e.conn->close(false);
}

void Registry::release_all() {
  std::vector<CadEntry> cad;
  std::map<std::uint64_t, std::shared_ptr<HubConnection>> plot;
  std::map<std::string, std::shared_ptr<PendingRequest>> pending;
  {
    // The lock covers only the swaps. Destroying connections while holding mu_ could deadlock if
    // their cleanup called back into the registry.
    std::lock_guard lock(mu_);
    cad.swap(cad_);
    plot.swap(plot_);
    pending.swap(pending_);
    groups_.clear();
  }
  // Destroyed here, outside the lock.
}

}  // namespace plot
