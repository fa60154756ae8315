// Test rig: an emulated key reached through a chosen transport (its real
// socket endpoints, or in process), behind a DeviceIo wrapper that records
// every request and can make closes fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_socket_server.h"
#include "platform/device_io.h"
#include "platform/device_io_socket.h"
#include "tests/support/temp_dir.h"

namespace vt::testing {

struct SentRequest {
  uint32_t code;
  std::vector<uint8_t> in;
  size_t out_len;
};

// Passes everything through to `inner`, recording what the backend sends.
class RecordingIo final : public DeviceIo {
 public:
  explicit RecordingIo(DeviceIo& inner) : inner_(inner) {}

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override;
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override;

  std::vector<SentRequest> sent;
  int opens = 0;        // successful opens
  int fail_closes = 0;  // this many coming closes report failure and keep the handle open
  size_t open_handles() const { return open_.size(); }

 private:
  DeviceIo& inner_;
  std::set<DeviceHandle> open_;
};

enum class Transport { kSockets, kInProcess };

class KeyRig {
 public:
  explicit KeyRig(Transport transport, KeySettings settings = {},
                  std::chrono::milliseconds answer_timeout = std::chrono::seconds(5));
  ~KeyRig();

  void Detach();
  void Attach();

  EmulatedKey& key() { return *key_; }
  RecordingIo& io() { return *recorder_; }
  // The key's endpoint folder (with the socket transport).
  std::string dir() const { return temp_.path() + "/dev"; }

 private:
  Transport transport_;
  test::TempDir temp_;
  std::shared_ptr<EmulatedKey> key_;
  std::unique_ptr<KeySocketServer> server_;
  std::unique_ptr<DeviceIo> io_;
  std::unique_ptr<RecordingIo> recorder_;
};

// Names the instances of a test parametrised by transport.
std::string TransportParamName(const ::testing::TestParamInfo<Transport>& param_info);

}  // namespace vt::testing
