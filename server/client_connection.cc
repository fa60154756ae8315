/*
 * Carries a connection's bytes through its TLS session or else the bare socket, and parks a partly
 * received frame between BeginGather and TakeGathered.
 */
#include "server/client_connection.h"

#include <cstring>

namespace vt {

ClientConnection::~ClientConnection() = default;

ssize_t ClientConnection::Receive(uint8_t* data, size_t size, int* error) {
  if (tls_) return tls_->Receive(data, size, error);
  return ReceiveSome(socket_.fd(), data, size, error);
}

ssize_t ClientConnection::Send(const uint8_t* data, size_t size, int* error) {
  if (tls_) return tls_->Send(data, size, error);
  return SendSome(socket_.fd(), data, size, error);
}

std::optional<GuardSource> ClientConnection::certificate() const {
  if (!tls_ || !tls_->established()) return std::nullopt;
  return CertificateSource(tls_->peer_fingerprint());
}

void ClientConnection::BeginGather(const uint8_t* data, size_t got, size_t frame_size) {
  if (!pending_) pending_ = std::make_unique<FrameBuffer>();
  std::memcpy(pending_->data(), data, got);
  have_ = got;
  frame_size_ = frame_size;
}

// Copies only the bytes gathered so far, so call it once gather_missing() is 0.
void ClientConnection::TakeGathered(FrameBuffer& frame) {
  std::memcpy(frame.data(), pending_->data(), have_);
  EndGather();
}

// TLS shuts down first, while the descriptor is still open; a repeated call does nothing.
void ClientConnection::Close(bool shutdown_send) {
  if (!socket_.valid()) return;
  if (tls_) tls_->Shutdown();
  if (shutdown_send) ShutdownSend(socket_.fd());
  socket_.Close();
}

}  // namespace vt
