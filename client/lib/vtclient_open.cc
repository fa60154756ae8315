// The configuration and the ways to open a session, in one place: by the
// servers the configuration names, or by an instance name servers announce.
#include <new>

#include "client/lib/api_types.h"
#include "client/server_browse.h"

extern "C" {

// Returns null when memory runs out, so no exception crosses the C boundary.
vtc_config* vtc_config_new(void) { return new (std::nothrow) vtc_config; }

void vtc_config_free(vtc_config* config) { delete config; }

// Appends to the list; a text that does not parse leaves the earlier servers as they were.
int vtc_config_add_server(vtc_config* config, const char* server) {
  if (config == nullptr || server == nullptr) return VTC_E_ARGUMENT;
  std::optional<vt::ServerAddress> address = vt::ParseServerAddress(server);
  if (!address) return VTC_E_ARGUMENT;
  config->options.servers.push_back(std::move(*address));
  return VTC_OK;
}

// Calling this turns TLS on, even with every argument null. Each call replaces all the values, so
// a null clears what an earlier call had set.
int vtc_config_set_tls(vtc_config* config, const char* ca_file, const char* cert_file,
                       const char* key_file, const char* server_name) {
  if (config == nullptr) return VTC_E_ARGUMENT;
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  config->options.tls = {true, text(ca_file), text(cert_file), text(key_file), text(server_name)};
  return VTC_OK;
}

int vtc_config_set_timeout(vtc_config* config, int milliseconds) {
  if (config == nullptr || milliseconds <= 0) return VTC_E_ARGUMENT;
  config->options.timeout = std::chrono::milliseconds(milliseconds);
  return VTC_OK;
}

// Zero is accepted here, unlike for the timeout, which must be positive.
int vtc_config_set_reconnect(vtc_config* config, int deadline_milliseconds) {
  if (config == nullptr || deadline_milliseconds < 0) return VTC_E_ARGUMENT;
  config->options.reconnect_deadline = std::chrono::milliseconds(deadline_milliseconds);
  return VTC_OK;
}

// Hands out the session even when opening fails, so the caller can read its last error and must
// still close it. It stays null only for a bad argument or lack of memory.
int vtc_open(const vtc_config* config, vtc_session** session) {
  if (session == nullptr) return VTC_E_ARGUMENT;
  *session = nullptr;
  if (config == nullptr) return VTC_E_ARGUMENT;
  auto* opened = new (std::nothrow) vtc_session;
  if (opened == nullptr) return VTC_E_NO_MEMORY;
  opened->session = std::make_unique<vt::FailoverSession>(config->options);
  *session = opened;
  vt::ClientError error = opened->session->Open(&opened->last_error);
  // ClientError values are returned as the interface's numbers, so the two lists must agree.
  return static_cast<int>(error);
}

int vtc_open_instance(const vtc_config* config, const char* instance, int wait_milliseconds,
                      vtc_session** session) {
  if (session == nullptr) return VTC_E_ARGUMENT;
  *session = nullptr;
  if (config == nullptr || wait_milliseconds < 0) return VTC_E_ARGUMENT;
  const std::string name = instance != nullptr ? instance : "";
  std::string browse_error;
  const std::vector<vt::BrowsedServer> found =
      vt::BrowseServers(name, std::chrono::milliseconds(wait_milliseconds), &browse_error);
  // The servers found, then those the configuration names, as fallbacks.
  vtc_config announced{config->options};
  // Only the server list is rebuilt; TLS settings, timeout and reconnect deadline stay as
  // configured.
  announced.options.servers.clear();
  for (const vt::BrowsedServer& server : found) {
    // The TLS settings apply to the whole list, so servers announcing the other kind of port are
    // dropped.
    if (server.tls != config->options.tls.enabled) continue;
    // A server announced with two addresses becomes two entries with the same port.
    for (const std::string& address : server.addresses) {
      announced.options.servers.push_back({address, server.port});
    }
  }
  // Taken before the named servers join, so it counts announced entries only; those dropped for
  // their TLS kind count as not found.
  const size_t found_count = announced.options.servers.size();
  for (const vt::ServerAddress& named : config->options.servers) {
    announced.options.servers.push_back(named);
  }
  // The local configuration ends with this function, so the session must not keep references into
  // it.
  const int result = vtc_open(&announced, session);
  // Applies after a success too: if a named server answered, the last error still tells why
  // browsing gave nothing.
  if (found_count == 0 && *session != nullptr) {
    // What the caller needs to know first is why nothing was found.
    std::string why = vt::NothingAnnouncedText(name) + " on the local network";
    if (!browse_error.empty()) why = "cannot browse the local network: " + browse_error;
    std::lock_guard<std::mutex> held((*session)->lock);
    // A reference to the very string assigned next; the new text is complete before the assignment
    // replaces the old. After a failure it reads as the browsing reason, "; " and the open error.
    const std::string& after = (*session)->last_error;
    (*session)->last_error = why + (result == VTC_OK || after.empty() ? "" : "; " + after);
  }
  return result;
}

// Takes no lock, so no other thread may still be using the session.
void vtc_close(vtc_session* session) { delete session; }

const char* vtc_last_error(vtc_session* session) {
  if (session == nullptr) return "";
  std::lock_guard<std::mutex> held(session->lock);
  return session->last_error.c_str();
}

const char* vtc_server(vtc_session* session) {
  if (session == nullptr) return "";
  std::lock_guard<std::mutex> held(session->lock);
  // Kept in the session so the returned pointer outlives the lock; empty while disconnected.
  session->server = session->session->connected() ? session->session->server() : "";
  return session->server.c_str();
}

int vtc_connected(vtc_session* session) {
  if (session == nullptr) return 0;
  std::lock_guard<std::mutex> held(session->lock);
  return session->session->connected() ? 1 : 0;
}

int vtc_reconnects(vtc_session* session) {
  if (session == nullptr) return 0;
  std::lock_guard<std::mutex> held(session->lock);
  return session->session->reconnects();
}

}  // extern "C"
