// The accept policy: what becomes of a socket just accepted. An address
// AllowFrom does not admit, or one the clear port turns away (TlsOnly), is
// closed before anything is read. Anyone else is let in, and room is made
// for them among the connections without a session: beyond the per-source
// cap, that source's longest-silent ones are closed (only silent ones count,
// so whoever holds them cannot keep their neighbours out); at the overall
// cap, the longest-silent of all.
//
// Ownership: borrows the clock, the rowless book, the guard and the host,
// all the session server's, which outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "guard/access_guard.h"
#include "platform/clock.h"
#include "platform/ip_address.h"
#include "platform/socket.h"
#include "server/rowless_connections.h"
#include "server/server_host.h"
#include "server/server_settings.h"

namespace vt {

class ClientConnection;

// What the policy asks of the server, on the loop.
class AcceptHost {
 public:
  virtual ~AcceptHost() = default;
  // Closes the connection alone (`why` for the log).
  virtual void CloseConnection(ClientConnection& client, const char* why) = 0;
  virtual void Notice(ServerEvent event) const = 0;
  // TlsOnly: the clear port turns away all but GuardExempt networks.
  virtual bool ClearPortRefuses(const IpAddress& address) const = 0;
};

class AcceptPolicy {
 public:
  AcceptPolicy(const Clock& clock, RowlessConnections& rowless, AccessGuard& guard,
               AcceptHost& host)
      : clock_(clock), rowless_(rowless), guard_(guard), host_(host) {}
  AcceptPolicy(const AcceptPolicy&) = delete;
  AcceptPolicy& operator=(const AcceptPolicy&) = delete;

  // The caps read at a start or a reload (the overall one as set by hand, if set).
  void Apply(const ServerSettings& read) {
    cap_ = read.rowless_cap;
    per_source_cap_ = read.rowless_per_source_cap;
  }
  // On `socket` just accepted: false when it is refused (then closed, and
  // said); else room is made for it and `*source` is what it counts under.
  bool Admit(Socket& socket, const IpAddress& address, uint16_t peer_port, bool tls,
             std::optional<GuardSource>* source);
  // Closes the connection without a row silent longest; false when there is none.
  bool CloseSilentLongest(const char* why);

  size_t cap() const { return cap_; }
  size_t cap_set() const { return cap_set_; }
  void set_cap(size_t cap) {
    cap_set_ = cap;
    if (cap != 0) cap_ = cap;
  }
  size_t per_source_cap() const { return per_source_cap_; }

 private:
  void Refuse(Socket& socket, const IpAddress& address, uint16_t peer_port, const char* why);

  const Clock& clock_;
  RowlessConnections& rowless_;
  AccessGuard& guard_;
  AcceptHost& host_;
  size_t cap_ = 1;
  size_t cap_set_ = 0;  // set by hand; 0: from the settings
  size_t per_source_cap_ = 1;
};

}  // namespace vt
