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
    : loop_(loop),
      service_(server, std::move(version)),
      channel_(loop, [this](const json& request, const ControlPeer& peer) {
        return service_.Handle(request, peer);
      }) {
  if (key_watch != nullptr) {
    service_.AddStatusSection("key", [key_watch] {
      json key = json::object();
      for (DevicePath path : kDevicePaths) key[PathKey(path)] = PathSection(key_watch->state(path));
      return key;
    });
    service_.set_key_watch(key_watch);
  }
  service_.AddStatusSection("control", [this] {
    return json{{"socket", channel_.path()}, {"clients", channel_.ClientCount()}};
  });
  service_.AddStatusSection("http", [this] {
    return json{{"listen", http_.address()}, {"bound_port", http_.bound_port()}};
  });
}

OperatorControl::~OperatorControl() {
  if (snapshot_timer_ != 0) loop_.CancelTimer(snapshot_timer_);
  http_.Close();
}

bool OperatorControl::OpenHttp(const std::string& address, std::string* why) {
  if (!http_.Open(address, why)) return false;
  PublishSnapshot();
  if (snapshot_timer_ == 0) {
    snapshot_timer_ = loop_.AddTimer(kHttpSnapshotInterval, true, [this] { PublishSnapshot(); });
  }
  return true;
}

void OperatorControl::PublishSnapshot() {
  auto snapshot = std::make_shared<HttpSnapshot>();
  snapshot->metrics = service_.MetricsText();
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  snapshot->status = service_.Status().dump(-1, ' ', false, kReplace);
  snapshot->sessions = service_.Sessions().dump(-1, ' ', false, kReplace);
  http_.Publish(std::move(snapshot));
}

}  // namespace vt
