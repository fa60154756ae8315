// The server's announcement on the local network (DNS-SD through
// avahi-daemon), so that clients find it without being told its address:
// the clear port as _vtip._tcp, the TLS port as _vtips._tcp while it
// listens, each with a TXT record of the version, the host name and the
// instance name. Opt-in: the Announce setting, read at each Update.
//
// The announcement follows what the server listens on (Update after each
// start, stop, reload and listening change): moved with the port, withdrawn
// at a stop, made only where clients can connect (announce_scope.h). An
// avahi-daemon (or system bus) that is absent or goes away is logged once
// and waited for; it never stops the server.
//
// Avahi's calls that change the announcement are D-Bus round trips made on
// the loop; they happen only when the announcement changes, not per request.
//
// Ownership: borrows the loop, the server and the settings, which must
// outlive it. One thread: the loop's.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/announce_scope.h"
#include "host/avahi_loop_poll.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/server_host.h"
#include "server/session_server.h"

namespace vt {

// How long a lost system bus is left before the next try.
inline constexpr std::chrono::seconds kAnnounceRetry{5};

class ServiceAnnouncer {
 public:
  ServiceAnnouncer(EventLoop& loop, const SessionServer& server, const SettingsStore& settings,
                   std::string version);
  ~ServiceAnnouncer();
  ServiceAnnouncer(const ServiceAnnouncer&) = delete;
  ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

  // The instance name the server was started with (empty: the default).
  void set_instance(std::string instance) { instance_ = std::move(instance); }

  // Reads Announce and what the server listens on, and makes the
  // announcement match: made, moved, withdrawn or left alone.
  void Update();
  // Update on the events that change what the server listens on.
  void OnServerEvent(const ServerEvent& event);

  // What the server wants announced now (for its log and tests).
  struct Wanted {
    uint16_t port = 0;      // the clear port; 0: not announced
    uint16_t tls_port = 0;  // 0: not announced
    std::vector<AnnounceScope> scopes;
    bool operator==(const Wanted&) const = default;
  };

 private:
  static void OnClientState(AvahiClient* client, AvahiClientState state, void* self);
  static void OnGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);

  Wanted WantedNow() const;
  void Connect();
  void DropClient();
  void Publish();
  // AVAHI_OK, or avahi's error (AVAHI_ERR_COLLISION: the name is taken).
  int AddServices(const Wanted& wanted);
  void RetryLater();
  void SayUnavailable(const std::string& why);

  EventLoop& loop_;
  const SessionServer& server_;
  const SettingsStore& settings_;
  std::string version_;
  std::string instance_;
  AvahiLoopPoll poll_;
  AvahiClient* client_ = nullptr;
  bool client_running_ = false;
  AvahiEntryGroup* group_ = nullptr;
  Wanted published_;
  bool published_valid_ = false;  // published_ is what the daemon holds
  std::string name_;              // the service name, once chosen
  EventLoop::TimerId retry_timer_ = 0;
  bool unavailable_said_ = false;
  bool loopback_said_ = false;
};

}  // namespace vt
