// What the server tells its host: the desktop window and the headless daemon
// each implement this. Every call comes on the loop's thread, synchronously,
// after the server's own state has changed (a row's texts can be read back
// from SessionServer::table() inside the call); only OnRowAboutToBeRemoved
// comes before its change.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

struct ServerEvent {
  enum class Kind {
    kStarted,       // address, name: host name, detail: port text, peer_port: port bound, listening
    kListenFailed,  // address, name, detail: why, peer_port: port tried (low 16 bits)
    kStopped,
    kConnectionAccepted,    // address, peer_port
    kConnectionClosed,      // address, peer_port, detail: why
    kSessionCreated,        // row, address, name
    kSessionClosed,         // row, address, name, detail: why
    kListUpdate,            // row, address, name, detail: "COMMAND status"
    kLoginRefused,          // address, name, detail: why (never the code or identifier)
    kVerifyRefused,         // address, name: the session's, if any; detail: why
    kPenaltyStarted,        // address: the address or block, detail: seconds
    kPenaltyEnded,          // address: the address or block
    kGuardFigures,          // detail: the login guard's totals, at each stop
    kSharedBudgetEmpty,     // detail: how it refills ("60 an hour")
    kSharedBudgetRefilled,  // detail: its size
    kNetworkShareSpent,     // address: the network, detail: how its share refills
    kTableFull,             // address: the source the login guard cannot track, detail: done
    kTlsStarted,            // peer_port: TLS port bound, detail: what a client must present
    kTlsFailed,             // detail: why the TLS port is not open (a file, a setting, listen)
    kTlsKept,         // peer_port: TLS port still bound, detail: why a reload left it as it was
    kTlsEstablished,  // address, peer_port, detail: the client certificate's subject
    kTlsCrlDueSoon,   // detail: when TlsClientCrl's list runs out, and what then
    kTlsCrlPast,      // detail: that it has, and that every client certificate is refused
  };
  Kind kind;
  int row = -1;
  std::string address{};
  uint16_t peer_port = 0;
  std::string name{};
  std::string detail{};
  // kListenFailed: seconds until the next try, 0 when the server does not retry.
  int retry_seconds = 0;
  // kStarted: what was bound ("every IPv4 address", "127.0.0.1 and [::1] only").
  std::string listening{};
};

class ServerHost {
 public:
  virtual ~ServerHost() = default;
  // Status-bar panes 1..4 (address, port, host name, device status value).
  virtual void SetStatusPaneText(int /*pane*/, const std::string& /*text*/) {}
  // The document's title; the caption reads "TITLE - VTServer".
  virtual void SetDocumentTitle(const std::string& /*title*/) {}
  virtual void OnRowInserted(int /*row*/) {}
  virtual void OnRowTextChanged(int /*row*/, int /*column*/) {}
  // Comes just before a row leaves the table (its texts can still be read),
  // so that a host mirroring the rows can announce the removal first.
  virtual void OnRowAboutToBeRemoved(int /*row*/) {}
  virtual void OnRowRemoved(int /*row*/) {}
  virtual void ScrollRowIntoView(int /*row*/) {}
  // For logs: never carries an access code or access identifier.
  virtual void OnServerEvent(const ServerEvent& /*event*/) {}
  // kListUpdate comes once per request; a host that drops it says so here and
  // the server does not build it (keeping the request path free of allocations).
  virtual bool WantsListUpdateEvents() const { return true; }
};

}  // namespace vt
