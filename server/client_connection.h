// One accepted client connection. Owned by the SessionServer from accept to
// close, whether or not a session row refers to it; a SessionRecord holds a
// plain pointer to it. After the server closes it, the descriptor is gone at
// once but the object lives until the current event has been handled, so a
// handler holding a reference may still return through it safely.
//
// It also carries the frame being gathered: the first read of a frame goes to
// the server's shared frame buffer, and when the rest has not all arrived the
// bytes so far are parked here (the shared buffer serves other connections
// meanwhile) until the rest comes or the deadline passes. The parking space
// is made on the first such frame: most connections never need it, and an
// idle session then costs a few hundred bytes less.
//
// Its bytes go through a transport: the socket itself, or a TLS session
// over it (a connection of the TLS port, which owns the session from accept
// to close). Frames read and written through Receive and Send look alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "guard/guard_source.h"
#include "platform/event_loop.h"
#include "platform/ip_address.h"
#include "platform/socket.h"
#include "protocol/frame_layout.h"
#include "server/tls_session.h"

namespace vt {

class ClientConnection {
 public:
  ClientConnection(Socket socket, IpAddress address, uint16_t peer_port)
      : socket_(std::move(socket)), address_(std::move(address)), peer_port_(peer_port) {}
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  int fd() const { return socket_.fd(); }
  bool open() const { return socket_.valid(); }
  // The peer's address and port, taken when the connection was accepted.
  const IpAddress& address() const { return address_; }
  uint16_t peer_port() const { return peer_port_; }

  // --- Transport ------------------------------------------------------------
  // As ReceiveSome and SendSome on the socket, through TLS when there is a session.
  ssize_t Receive(uint8_t* data, size_t size, int* error);
  ssize_t Send(const uint8_t* data, size_t size, int* error);
  // Makes this a TLS connection whose handshake is still to come.
  void BeginTls(std::unique_ptr<TlsSession> session) { tls_ = std::move(session); }
  TlsSession* tls() const { return tls_.get(); }
  bool handshaking() const { return tls_ && !tls_->established(); }
  // Bytes the transport holds that the descriptor does not show as readable.
  bool has_buffered() const { return tls_ && tls_->Buffered(); }
  // The verified client certificate as the login guard counts it; nothing
  // for a clear connection or one without a client certificate.
  std::optional<GuardSource> certificate() const;

  // --- Frame gathering (frame_io) ------------------------------------------
  bool gathering() const { return frame_size_ != 0; }
  // Parks the `got` bytes of a first read whose frame occupies `frame_size`.
  void BeginGather(const uint8_t* data, size_t got, size_t frame_size);
  void EndGather() { frame_size_ = have_ = 0; }
  uint8_t* gather_end() { return pending_->data() + have_; }
  size_t gather_missing() const { return frame_size_ - have_; }
  void GatherAdvance(size_t count) { have_ += count; }
  // Copies the whole gathered frame to `frame` and ends the gathering.
  void TakeGathered(FrameBuffer& frame);

  // --- Server bookkeeping ---------------------------------------------------
  EventLoop::TimerId deadline_timer = 0;  // 0: none armed
  EventLoop::TimerId rest_timer = 0;      // not read until it fires; 0: none armed
  bool send_failed = false;               // an answer could not be handed over whole
  // The request handed to the key thread and not yet answered, 0 if none:
  // the connection is not read meanwhile, so its answers keep their order.
  uint64_t key_job = 0;
  EventLoop::TimerId buffered_timer = 0;  // reads what TLS holds; 0: none armed

  // Shuts down the sending side when asked, then closes the descriptor.
  void Close(bool shutdown_send);

 private:
  Socket socket_;
  std::unique_ptr<TlsSession> tls_;  // declared after socket_: freed before it closes
  IpAddress address_;
  uint16_t peer_port_;
  std::unique_ptr<FrameBuffer> pending_;  // made by the first BeginGather
  size_t have_ = 0;
  size_t frame_size_ = 0;
};

}  // namespace vt
