#include "server/accept_policy.h"

namespace vt {

bool AcceptPolicy::Admit(Socket& socket, const IpAddress& address, uint16_t peer_port, bool tls,
                         std::optional<GuardSource>* source) {
  if (!guard_.AdmitsConnection(address)) {
    Refuse(socket, address, peer_port, "address not allowed (AllowFrom)");
    return false;
  }
  if (!tls && host_.ClearPortRefuses(address)) {
    Refuse(socket, address, peer_port, "the clear port serves GuardExempt networks only (TlsOnly)");
    return false;
  }
  *source = rowless_.SourceOf(address);
  if (*source) {
    // The newcomer is let in; its source's longest silent connections
    // make room, so whoever holds them cannot keep their neighbours out.
    for (ClientConnection* silent :
         rowless_.SilentBeyond(**source, clock_.NowSeconds(), per_source_cap_)) {
      host_.CloseConnection(*silent,
                            "too many silent connections without a session from this address");
    }
  }
  if (rowless_.size() >= cap_) {
    CloseSilentLongest("closed to make room: too many connections without a session");
  }
  return true;
}

bool AcceptPolicy::CloseSilentLongest(const char* why) {
  ClientConnection* silent = rowless_.SilentLongest();
  if (silent == nullptr) return false;
  host_.CloseConnection(*silent, why);
  return true;
}

void AcceptPolicy::Refuse(Socket& socket, const IpAddress& address, uint16_t peer_port,
                          const char* why) {
  // Closed before anything is read or watched: the peer learns only that.
  socket.Close();
  host_.Notice({.kind = ServerEvent::Kind::kConnectionClosed,
                .address = address.Text(),
                .peer_port = peer_port,
                .detail = why});
}

}  // namespace vt
