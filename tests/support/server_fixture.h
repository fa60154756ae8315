// An in-process session server on a real loopback port, driven with
// RunOnce, with a hand-moved clock behind both the loop's timers and the
// session times (nothing here waits for a timer: see Advance), a host that records what it is told
// and a handler that logs a connection in on its first frame, as LOGIN would. For what is about the
// network: connections, frames on the wire, closing. The commands themselves are tested without a
// socket (command_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/client_connection.h"
#include "server/command_session.h"
#include "server/frame_handler.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "tests/support/loopback_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace vt::test {

class RecordingHost final : public ServerHost {
 public:
  void SetStatusPaneText(int pane, const std::string& text) override {
    if (pane >= 0 && pane < 5) panes[static_cast<size_t>(pane)] = text;
  }
  void SetDocumentTitle(const std::string& text) override { title = text; }
  void OnServerEvent(const ServerEvent& event) override {
    events.push_back(event);
    if (log == nullptr) return;
    using Kind = ServerEvent::Kind;
    if (event.kind == Kind::kListUpdate) log->push_back("update " + event.detail);
    if (event.kind == Kind::kPenaltyStarted) {
      log->push_back("penalty " + event.address + " " + event.detail);
    }
    if (event.kind == Kind::kPenaltyEnded) log->push_back("ended " + event.address);
  }

  int Count(ServerEvent::Kind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }

  std::string panes[5];
  std::string title;
  std::vector<ServerEvent> events;
  // When set, list updates and login guard penalties are appended in words.
  std::vector<std::string>* log = nullptr;
};

// Records every frame's code; on the first frame of a connection without a
// row opens a row ("client<N>"), like a LOGIN; then answers with a 32-byte
// frame carrying answer code 0, unless told not to. `on_frame` runs first
// and may end the request by returning false.
class LoginHandler final : public FrameHandler {
 public:
  void Handle(CommandSession& session) override {
    FrameBuffer& frame = session.frame();
    const uint32_t code = LoadLe32(frame.data() + kCodeOffset);
    codes.push_back(code);
    // A VERIFY (114) is judged as told: only an accepted one renews a
    // connection without a session.
    if (code == 114) session.CountVerdict(verify_verdict);
    if (on_frame && !on_frame(session)) return;
    SessionRecord* record = session.RenewSession();
    if (record == nullptr && login) {
      session.OpenSession("client" + std::to_string(++logins), AccessKey{});
    }
    if (answer) {
      StoreLe32(frame.data() + kLengthOffset, kMinFrameLength);
      StoreLe32(frame.data() + kCodeOffset, 0);
      sent.push_back(session.Send());
    }
  }

  bool login = true;
  bool answer = true;
  KeyVerdict verify_verdict = KeyVerdict::kAccepted;
  int logins = 0;
  std::vector<uint32_t> codes;
  std::vector<bool> sent;
  std::function<bool(CommandSession&)> on_frame;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_path = dir.File("vtserver.conf");
    settings = std::make_unique<SettingsStore>(settings_path);
    ASSERT_EQ(settings->Write("Port", 0), 0);
    server = std::make_unique<SessionServer>(loop, host, *settings, clock);
    server->SetHandlers(&handler, &handler);
    // A sweep's turn ends by its count of closes alone, however slow the
    // machine: what a test sees after a turn does not depend on its speed.
    server->set_sweep_turn_time(std::chrono::hours(1));
  }
  void TearDown() override { server.reset(); }

  void Start() {
    ASSERT_TRUE(server->StartServer());
    ASSERT_TRUE(server->listening());
    port = server->bound_port();
    ASSERT_NE(port, 0);
  }

  // One round of the loop without waiting long.
  void Pump() { loop.RunOnce(1); }
  // Rounds until one finds nothing to do. What a client sent over loopback
  // is readable when its send returns, so this handles all of it.
  void Settle() {
    for (int round = 0; round < 100 && loop.RunOnce(0) > 0; ++round) {
    }
  }
  // Moves both clocks on and runs what became due.
  void Advance(std::chrono::milliseconds step) {
    Settle();
    clock.Advance(step);
    Settle();
  }
  std::function<void()> Pumper() {
    return [this] { Pump(); };
  }

  // The server's count of frames it has sent to clients.
  uint64_t AnswersSent() const { return server->counters().answers_sent; }
  // Sends `bytes` and runs the loop until it has nothing left to do; true
  // when the server sent nothing to anyone meanwhile and `client` is still
  // connected. A fact, not a silence waited out: over loopback what was
  // sent is readable when the send returns, and the loop has handled it.
  bool SentUnanswered(LoopbackClient& client, const std::vector<uint8_t>& bytes) {
    const uint64_t before = AnswersSent();
    if (!client.Send(bytes)) return false;
    Settle();
    return AnswersSent() == before && client.NothingArrived();
  }

  // A client that has sent one frame and got its answer: it has a row.
  LoopbackClient LoggedIn() {
    LoopbackClient client(port);
    size_t before = static_cast<size_t>(server->RowCount());
    EXPECT_TRUE(client.Send(BuildFrame(100)));
    EXPECT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
    EXPECT_EQ(static_cast<size_t>(server->RowCount()), before + 1);
    if (server->RowCount() > 0)
      logged_in.push_back(server->RecordAt(server->RowCount() - 1)->client);
    return client;
  }

  // A client that the server has accepted, without a row.
  LoopbackClient Accepted() {
    LoopbackClient client(port);
    size_t before = server->ConnectionCount();
    EXPECT_TRUE(WaitFor([&] { return server->ConnectionCount() == before + 1; }, milliseconds(2000),
                        Pumper()));
    return client;
  }

  // Reads until the server closes the connection or `timeout` passes.
  // Returns the number of bytes that came first; *closed tells which.
  size_t Drain(LoopbackClient& client, milliseconds timeout, bool* closed) {
    size_t bytes = 0;
    *closed = false;
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      loop.RunOnce(0);
      pollfd pfd{client.fd(), POLLIN, 0};
      if (poll(&pfd, 1, 1) <= 0) continue;
      uint8_t chunk[65536];
      ssize_t n = recv(client.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        bytes += static_cast<size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        *closed = true;
        break;
      }
    }
    return bytes;
  }

  // The server closed `client` without sending it anything.
  void ExpectClosedWithoutAnswer(LoopbackClient& client) {
    EXPECT_TRUE(client.ClosedWithoutAnswer(milliseconds(2000), Pumper()));
  }

  TempDir dir;
  std::string settings_path;
  ManualClock clock;  // the loop's timers and the sessions' times; see Advance
  EventLoop loop{clock};
  RecordingHost host;
  LoginHandler handler;
  std::vector<const ClientConnection*> logged_in;  // by LoggedIn, in order
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<SessionServer> server;
  uint16_t port = 0;
};

}  // namespace vt::test
