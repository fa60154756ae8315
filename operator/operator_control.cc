#include "operator/operator_control.h"

#include "device/key_watch.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;

std::string PathKey(DevicePath path) {
  return path == DevicePath::kDriverPort ? "driver_port" : "usb_interface";
}

json PathSection(const DevicePathState& state) {
  const std::string name = DevicePathStateName(state);
  json section = {{"reachable", state.reachable ? json(*state.reachable) : json()},
                  {"state", name.empty() ? json() : json(name)},
                  {"status_value", state.status_value ? json(*state.status_value) : json()},
                  {"last_error", state.last_error}};
  if (state.reachable == false) section["why"] = state.why;
  return section;
}

}  // namespace

OperatorControl::OperatorControl(EventLoop& loop, SessionServer& server, const KeyWatch* key_watch,
                                 std::string version)
    : service_(server, std::move(version)),
      channel_(loop, [this](const json& request, const ControlPeer& peer) {
        return service_.Handle(request, peer);
      }) {
  if (key_watch != nullptr) {
    service_.AddStatusSection("key", [key_watch] {
      json key = json::object();
      for (DevicePath path : kDevicePaths) key[PathKey(path)] = PathSection(key_watch->state(path));
      return key;
    });
    service_.AddMetrics([key_watch](MetricsText& metrics) {
      metrics.Family("vtserver_key_reachable", "gauge",
                     "1 when the path reaches the key, 0 when not, -1 not yet known");
      for (DevicePath path : kDevicePaths) {
        const DevicePathState& state = key_watch->state(path);
        metrics.Sample(state.reachable ? (*state.reachable ? 1 : 0) : -1,
                       {{"path", PathKey(path)}});
      }
      metrics.Family("vtserver_key_not_answering", "gauge",
                     "1 while the key kept the path's last exchange waiting past the answer "
                     "timeout (requests then fail at once, as with no key), else 0");
      for (DevicePath path : kDevicePaths) {
        metrics.Sample(key_watch->state(path).not_answering ? 1 : 0, {{"path", PathKey(path)}});
      }
    });
  }
  service_.AddStatusSection("control", [this] {
    return json{{"socket", channel_.path()}, {"clients", channel_.ClientCount()}};
  });
}

}  // namespace vt
