#include "server/client_connection.h"

#include <cstring>

namespace vt {

void ClientConnection::BeginGather(const uint8_t* data, size_t got, size_t frame_size) {
  if (!pending_) pending_ = std::make_unique<FrameBuffer>();
  std::memcpy(pending_->data(), data, got);
  have_ = got;
  frame_size_ = frame_size;
}

void ClientConnection::TakeGathered(FrameBuffer& frame) {
  std::memcpy(frame.data(), pending_->data(), have_);
  EndGather();
}

void ClientConnection::Close(bool shutdown_send) {
  if (!socket_.valid()) return;
  if (shutdown_send) ShutdownSend(socket_.fd());
  socket_.Close();
}

}  // namespace vt
