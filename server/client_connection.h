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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/event_loop.h"
#include "platform/ip_address.h"
#include "platform/socket.h"
#include "protocol/frame_layout.h"

namespace vt {

class ClientConnection {
 public:
  ClientConnection(Socket socket, IpAddress address, uint16_t peer_port)
      : socket_(std::move(socket)), address_(std::move(address)), peer_port_(peer_port) {}
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  int fd() const { return socket_.fd(); }
  bool open() const { return socket_.valid(); }
  // The peer's address and port, taken when the connection was accepted.
  const IpAddress& address() const { return address_; }
  uint16_t peer_port() const { return peer_port_; }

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

  // Shuts down the sending side when asked, then closes the descriptor.
  void Close(bool shutdown_send);

 private:
  Socket socket_;
  IpAddress address_;
  uint16_t peer_port_;
  std::unique_ptr<FrameBuffer> pending_;  // made by the first BeginGather
  size_t have_ = 0;
  size_t frame_size_ = 0;
};

}  // namespace vt
