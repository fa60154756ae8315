// The core both hosts run: the key is known before any request (probed at
// start, which the operator's status shows) and probed again every ten
// seconds, each change told once; the clock is moved by hand.
#include "host/server_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "tests/support/manual_clock.h"

namespace vt {
namespace {

class ServerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    std::shared_ptr<EmulatedKey> key = EmulatedKey::Create(KeySettings{}, &error);
    ASSERT_TRUE(key) << error;
    auto io = std::make_unique<EmbeddedKeyIo>(std::move(key));
    io_ = io.get();
    core_ = std::make_unique<ServerCore>(loop_, host_, settings_, clock_, std::move(io), "test");
  }

  // What `vtserverctl status` shows of the key, path by path.
  std::string Reachable() {
    const auto key = core_->control().service().Status()["key"];
    return key["driver_port"]["reachable"].dump() + " " + key["usb_interface"]["reachable"].dump();
  }
  void Advance(std::chrono::seconds step) {
    clock_.Advance(step);
    while (loop_.RunOnce(0) > 0) {
    }
  }

  test::ManualClock clock_;
  EventLoop loop_{clock_};
  ServerHost host_;
  SettingsStore settings_{""};
  EmbeddedKeyIo* io_ = nullptr;  // owned by the core
  std::unique_ptr<ServerCore> core_;
};

TEST_F(ServerCoreTest, TheKeyIsProbedAtStartAndEveryTenSeconds) {
  EXPECT_EQ(Reachable(), "null null");
  std::vector<std::string> changes;
  core_->WatchKey([&](DevicePath path, const DevicePathState& state) {
    changes.push_back(std::string(DevicePathName(path)) + (*state.reachable ? " up" : " down"));
  });
  EXPECT_EQ(Reachable(), "true true");

  io_->SetAttached(false);
  Advance(kKeyProbeInterval - std::chrono::seconds(1));
  EXPECT_EQ(Reachable(), "true true");
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(Reachable(), "false false");
  io_->SetAttached(true);
  Advance(kKeyProbeInterval);
  EXPECT_EQ(Reachable(), "true true");
  EXPECT_EQ(changes,
            (std::vector<std::string>{"driver port up", "USB interface up", "driver port down",
                                      "USB interface down", "driver port up", "USB interface up"}));
}

}  // namespace
}  // namespace vt
