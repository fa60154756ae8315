/*
 * Joins the session server to its two outside views: control channel requests go to the service
 * directly, while HTTP requests are answered from snapshots made here and published to the
 * listener. Two repeating timers drive this: one feeds the history whether or not anybody asks,
 * the other, created at the first successful HTTP opening, publishes only while the listener
 * reports recent requests. The configured address and the last failure are kept so that the status
 * can explain a closed view and a reload can try again.
 */
#include "operator/operator_control.h"

#include "device/key_watch.h"
#include "operator/http_port_clash.h"
#include "operator/http_security.h"
#include "server/session_server.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;

std::string PathKey(DevicePath path) {
  return path == DevicePath::kDriverPort ? "driver_port" : "usb_interface";
}

json PathSection(const DevicePathState& state) {
  const std::string name = DevicePathStateName(state);
  // An unset value becomes JSON null, so a reader can tell "not known" from false.
  json section = {{"reachable", state.reachable ? json(*state.reachable) : json()},
                  {"state", name.empty() ? json() : json(name)},
                  {"status_value", state.status_value ? json(*state.status_value) : json()},
                  {"last_error", state.last_error}};
  // An unset optional does not equal false, so `why` appears only for a path known to be
  // unreachable.
  if (state.reachable == false) section["why"] = state.why;
  return section;
}

}  // namespace

OperatorControl::OperatorControl(EventLoop& loop, SessionServer& server, const KeyWatch* key_watch,
                                 std::string version)
    : loop_(loop),
      server_(server),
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
  service_.AddStatusSection("http", [this] { return HttpSection(); });
  // A first sample at once; the timer's own first one comes only after a full kStep.
  history_.Sample(server_.counters());
  history_timer_ =
      loop_.AddTimer(RequestHistory::kStep, true, [this] { history_.Sample(server_.counters()); });
}

OperatorControl::~OperatorControl() {
  // Both timers' callbacks use this object, so they must be cancelled before its members go. The
  // snapshot timer exists only if the HTTP view ever opened.
  if (snapshot_timer_ != 0) loop_.CancelTimer(snapshot_timer_);
  loop_.CancelTimer(history_timer_);
  http_.Close();
}

json OperatorControl::HttpSection() const {
  json section = {{"listen", http_configured_},
                  {"listening", http_.is_open()},
                  {"bound_port", http_.bound_port()},
                  {"tls", http_.tls()},
                  {"authentication", http_.authenticated()}};
  if (!http_configured_.empty() && !http_.is_open()) {
    section["not_listening_because"] = http_problem_;
  }
  return section;
}

bool OperatorControl::OpenHttp(const std::string& address, const SettingsStore& settings,
                               std::span<const IpAddress> listen_defaults, std::string* why) {
  if (http_configured_.empty()) {
    service_.metrics().AddGauge("vtserver_http_listening",
                                "1 while the HTTP view (HttpListen) listens, 0 when it is "
                                "configured but not open",
                                [this] { return http_.is_open() ? 1.0 : 0.0; });
  }
  http_configured_ = address;
  // Kept for ReloadHttp(), which has no defaults of its own to pass.
  http_listen_defaults_.assign(listen_defaults.begin(), listen_defaults.end());
  *why = HttpPortClash(address, settings, listen_defaults);
  std::optional<HttpSecurity> security;
  if (why->empty()) security = ReadHttpSecurity(settings, why);
  // `security` stays empty after a port clash as well as after unreadable files, so this one
  // branch handles every failure, with the reason already in *why.
  if (!security || !http_.Open(address, why, std::move(*security))) {
    http_problem_ = *why;
    return false;
  }
  http_problem_.clear();
  // Published at once, so that early requests need not wait for the timer's first turn.
  PublishSnapshot();
  // The timer outlives a closed view, so opening again must not add a second one.
  if (snapshot_timer_ == 0) {
    snapshot_timer_ = loop_.AddTimer(kHttpSnapshotInterval, true, [this] {
      if (http_.Wanted(std::chrono::steady_clock::now())) PublishSnapshot();
    });
  }
  return true;
}

std::string OperatorControl::ReloadHttp(const SettingsStore& settings) {
  std::string why;
  // A view that could not open (a file fixed since, a port freed) tries again.
  if (!http_configured_.empty() && !http_.is_open()) {
    // A copy, because OpenHttp() assigns its span to http_listen_defaults_, and assigning a vector
    // from its own elements is not allowed.
    const std::vector<IpAddress> defaults = http_listen_defaults_;
    if (!OpenHttp(http_configured_, settings, defaults, &why)) {
      return "HTTP view at " + http_configured_ + " still not listening: " + why;
    }
    return "HTTP view at " + http_configured_ + " listening now";
  }
  // Reached with a closed view only when no address was ever configured; there is nothing to
  // report then.
  if (!http_.is_open()) return {};
  std::optional<HttpSecurity> security = ReadHttpSecurity(settings, &why);
  if (!security || !http_.Secure(std::move(*security), &why)) {
    return "HTTP view: its TLS or users files are not usable (" + why +
           "); it keeps the ones it had";
  }
  return std::string("HTTP view: ") + (http_.tls() ? "TLS certificate and key" : "no TLS") +
         (http_.authenticated() ? ", users" : ", no users") +
         " read again; new connections use them";
}

void OperatorControl::PublishSnapshot() {
  auto snapshot = std::make_shared<HttpSnapshot>();
  snapshot->metrics = service_.MetricsText();
  // Without this handler dump() throws on text that is not valid UTF-8; with it the bad bytes are
  // replaced.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  // The page's chart alone needs the history: the control channel's status
  // stays as it was.
  json status = service_.Status();
  status["history"] = history_.Json();
  snapshot->status = status.dump(-1, ' ', false, kReplace);
  snapshot->sessions = service_.Sessions().dump(-1, ' ', false, kReplace);
  http_.Publish(std::move(snapshot));
}

}  // namespace vt
