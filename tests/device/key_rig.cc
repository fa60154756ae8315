#include "tests/device/key_rig.h"

#include <gtest/gtest.h>

namespace vt::testing {

DeviceHandle RecordingIo::Open(const std::string& endpoint) {
  const DeviceHandle handle = inner_.Open(endpoint);
  if (handle != kInvalidDeviceHandle) {
    ++opens;
    open_.insert(handle);
  }
  return handle;
}

bool RecordingIo::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                          std::span<uint8_t> out, uint32_t* error) {
  sent.push_back({code, std::vector<uint8_t>(in.begin(), in.end()), out.size()});
  return inner_.Control(handle, code, in, out, error);
}

bool RecordingIo::Close(DeviceHandle handle) {
  if (fail_closes > 0) {
    --fail_closes;
    return false;
  }
  if (!inner_.Close(handle)) return false;
  open_.erase(handle);
  return true;
}

bool RecordingIo::ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) {
  return inner_.ListInterfaces(class_guid, members);
}

KeyRig::KeyRig(Transport transport, KeySettings settings, std::chrono::milliseconds answer_timeout)
    : transport_(transport) {
  std::string error;
  key_ = EmulatedKey::Create(std::move(settings), &error);
  if (!key_) {
    ADD_FAILURE() << error;
    return;
  }
  if (transport == Transport::kSockets) {
    server_ = std::make_unique<KeySocketServer>(key_, dir());
    io_ = std::make_unique<SocketDeviceIo>(dir(), answer_timeout);
  } else {
    io_ = std::make_unique<EmbeddedKeyIo>(key_);
  }
  recorder_ = std::make_unique<RecordingIo>(*io_);
  Attach();
}

KeyRig::~KeyRig() = default;

void KeyRig::Detach() {
  if (server_) server_->Stop();
  if (transport_ == Transport::kInProcess) static_cast<EmbeddedKeyIo&>(*io_).SetAttached(false);
}

void KeyRig::Attach() {
  std::string error;
  if (server_ && !server_->Start(&error)) ADD_FAILURE() << error;
  if (transport_ == Transport::kInProcess) static_cast<EmbeddedKeyIo&>(*io_).SetAttached(true);
}

std::string TransportParamName(const ::testing::TestParamInfo<Transport>& param_info) {
  return param_info.param == Transport::kSockets ? "Sockets" : "InProcess";
}

}  // namespace vt::testing
