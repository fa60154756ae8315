// The key's reachability per path, over both transports, as the backends
// tell it: known after a probe, changes reported once each, the status value
// each path last gave, and whether the last step reached the key.
#include "device/key_watch.h"

#include <gtest/gtest.h>

#include "device/driver_port.h"
#include "device/usb_interface.h"
#include "tests/device/key_rig.h"

namespace vt {
namespace {

using testing::KeyRig;
using testing::Transport;

class KeyWatchTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    watch.set_on_change([this](DevicePath path, const DevicePathState& state) {
      changes.push_back(std::string(DevicePathName(path)) + (*state.reachable ? " up" : " down"));
    });
  }
  void Probe() {
    port.DrvProbe();
    usb.UsbProbe();
  }
  KeyRig rig{GetParam()};
  KeyWatch watch;
  DriverPort port{rig.io(), &watch};
  UsbInterface usb{rig.io(), &watch};
  std::vector<std::string> changes;
};

TEST_P(KeyWatchTest, ProbeAndRequestsReportEachChangeOnce) {
  Probe();
  Probe();
  EXPECT_EQ(changes, (std::vector<std::string>{"driver port up", "USB interface up"}));
  EXPECT_FALSE(watch.state(DevicePath::kDriverPort).status_value);  // needs credentials
  EXPECT_EQ(watch.state(DevicePath::kDriverPort).last_error, 0u);

  rig.Detach();
  changes.clear();
  const auto& id = rig.key().settings().identifier;
  const auto* id_bytes = reinterpret_cast<const uint8_t*>(id.c_str());
  EXPECT_NE(port.DrvSelect(id_bytes, rig.key().settings().access_code), 0);
  EXPECT_FALSE(port.key_reached());
  uint16_t status = 0;
  EXPECT_NE(usb.UsbStatusValue(id_bytes, rig.key().settings().access_code, &status), 0);
  EXPECT_FALSE(usb.key_reached());
  Probe();
  EXPECT_EQ(changes, (std::vector<std::string>{"driver port down", "USB interface down"}));
  EXPECT_FALSE(watch.state(DevicePath::kDriverPort).why.empty());

  rig.Attach();
  changes.clear();
  EXPECT_EQ(usb.UsbStatusValue(id_bytes, rig.key().settings().access_code, &status), 0);
  EXPECT_EQ(changes, (std::vector<std::string>{"USB interface up"}));
  EXPECT_EQ(watch.state(DevicePath::kUsbInterface).status_value, status);
  EXPECT_EQ(port.DrvSelect(id_bytes, rig.key().settings().access_code), 0);
  EXPECT_EQ(watch.state(DevicePath::kDriverPort).status_value, std::nullopt);
  EXPECT_GE(port.DrvStatusValue(), 0);
  EXPECT_EQ(watch.state(DevicePath::kDriverPort).status_value, rig.key().settings().status_value);
  port.DrvRelease();
  // A wrong code is the key's answer: the path stays reachable.
  EXPECT_NE(port.DrvSelect(id_bytes, static_cast<uint16_t>(rig.key().settings().access_code + 1)),
            0);
  EXPECT_TRUE(port.key_reached());
  EXPECT_EQ(changes, (std::vector<std::string>{"USB interface up", "driver port up"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, KeyWatchTest,
                         ::testing::Values(Transport::kSockets, Transport::kInProcess),
                         testing::TransportParamName);

}  // namespace
}  // namespace vt
