// Fuzzes the control channel's request path: one request line, parsed as
// JSON and handled by the real control service over a session server that
// is not listening (no socket), from a peer with every right. The commands
// that only report (status, sessions, metrics: they read no argument) are
// answered by a stand-in, so that the fuzzer spends its time on what reads
// the request. A broken invariant aborts:
//   - every answer is one line of one JSON object with a boolean "ok";
//   - a request that is not one JSON object is answered ok=false.
// Input: the request line as it would arrive, without its newline.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "operator/control_channel.h"
#include "operator/control_service.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "tests/support/manual_clock.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;

struct World {
  World()
      : settings("/nonexistent/vtserver-fuzz.conf", [](const std::string&) {}),
        server(loop, host, settings, clock),
        service(server, "0.0.0") {
    peer.uid = getuid();
    peer.gid = getgid();
    peer.known = true;
    service.set_reload([] { return std::string("nothing"); });
    service.set_change_port([](uint32_t) { return std::string(); });
  }
  EventLoop loop;
  ServerHost host;
  SettingsStore settings;
  test::ManualClock clock;
  SessionServer server;
  ControlService service;
  ControlPeer peer;
};

}  // namespace
}  // namespace vt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::World* world = new vt::World;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string answer = vt::ControlAnswerLine(
      line, 4096,
      [](const vt::json& request, const vt::ControlPeer& peer) {
        const vt::json& command = request.at("command");
        if (command == "status" || command == "sessions" || command == "metrics") {
          return vt::json{{"ok", true}};
        }
        return world->service.Handle(request, peer);
      },
      world->peer);
  if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1) abort();
  const vt::json parsed = vt::json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean()) abort();
  const vt::json request = vt::json::parse(line, nullptr, false);
  if (!request.is_object() && parsed["ok"] != false) abort();
  return 0;
}
