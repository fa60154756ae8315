// The control channel against a real session server on loopback: sessions
// come and go with stable ids, disconnect closes that session only, the
// counters and metrics move, and a control client that stops reading does
// not hold up network clients.
#include "operator/control_service.h"

#include <gtest/gtest.h>

#include "operator/operator_control.h"
#include "tests/support/control_client.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/wait.h"

namespace vt::test {
namespace {

using json = nlohmann::ordered_json;

class ControlServiceTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    control = std::make_unique<OperatorControl>(loop, *server, nullptr, "9.9.9");
    ASSERT_EQ(control->Open(control_path), 0);
    control->service().set_restart([this] {
      server->StopServer();
      server->StartServer();
    });
  }
  void TearDown() override {
    control.reset();
    ServerTest::TearDown();
  }

  ControlTestClient Control() { return ControlTestClient(control_path, Pumper()); }

  std::vector<uint64_t> SessionIds(ControlTestClient& client) {
    std::vector<uint64_t> ids;
    const json answer = client.AskJson({{"command", "sessions"}});
    for (const json& session : answer["sessions"]) {
      ids.push_back(session["id"].get<uint64_t>());
    }
    return ids;
  }

  static ControlPeer Peer(uid_t uid, gid_t gid, std::vector<gid_t> groups = {}) {
    ControlPeer peer;
    peer.uid = uid;
    peer.gid = gid;
    peer.groups = std::move(groups);
    peer.known = true;
    return peer;
  }

  std::string control_path = dir.File("control");
  std::unique_ptr<OperatorControl> control;
};

TEST_F(ControlServiceTest, DisconnectClosesThatSessionOnlyAndIdsNeverRepeat) {
  Start();
  auto ctl = Control();
  LoopbackClient first = LoggedIn();
  LoopbackClient second = LoggedIn();
  LoopbackClient third = LoggedIn();
  EXPECT_EQ(SessionIds(ctl), (std::vector<uint64_t>{1, 2, 3}));

  json sessions = ctl.AskJson({{"command", "sessions"}}).at("sessions");
  EXPECT_EQ(sessions[1]["row"], 1);
  EXPECT_EQ(sessions[1]["name"], "client2");
  EXPECT_EQ(sessions[1]["address"], "127.0.0.1");
  EXPECT_EQ(sessions[1]["idle_seconds"], 0);
  EXPECT_FALSE(sessions[1].contains("access_code"));

  json closed = ctl.AskJson({{"command", "disconnect"}, {"id", 2}});
  EXPECT_EQ(closed["ok"], true);
  EXPECT_EQ(closed["closed"]["name"], "client2");
  ExpectClosedWithoutAnswer(second);
  // As an idle close: the row went through the host, the others stay.
  EXPECT_EQ(host.events.back().kind, ServerEvent::Kind::kSessionClosed);
  EXPECT_EQ(host.events.back().detail, kCloseByOperator.why);
  EXPECT_EQ(SessionIds(ctl), (std::vector<uint64_t>{1, 3}));
  EXPECT_TRUE(first.Send(BuildFrame(100)));
  EXPECT_TRUE(first.ReadFrame(milliseconds(2000), Pumper()).has_value());

  // The row index shifted; the id did not. A new session never takes id 2.
  sessions = ctl.AskJson({{"command", "sessions"}}).at("sessions");
  EXPECT_EQ(sessions[1]["id"], 3);
  EXPECT_EQ(sessions[1]["row"], 1);
  LoopbackClient fourth = LoggedIn();
  EXPECT_EQ(SessionIds(ctl), (std::vector<uint64_t>{1, 3, 4}));

  json again = ctl.AskJson({{"command", "disconnect"}, {"id", 2}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"], "no session with id 2");
}

TEST_F(ControlServiceTest, StatusAndMetricsCountWhatHappened) {
  Start();
  auto ctl = Control();
  { LoopbackClient gone = LoggedIn(); }
  EXPECT_TRUE(WaitFor([&] { return server->RowCount() == 0; }, milliseconds(2000), Pumper()));
  LoopbackClient bad = LoggedIn();
  auto frame = BuildFrame(100);
  frame[0] ^= 0xFF;  // wrong magic
  ASSERT_TRUE(bad.Send(frame));
  ExpectClosedWithoutAnswer(bad);
  LoopbackClient kept = LoggedIn();
  ASSERT_EQ(ctl.AskJson({{"command", "disconnect"}, {"id", 3}})["ok"], true);

  json status = ctl.AskJson({{"command", "status"}});
  ASSERT_EQ(status["ok"], true);
  EXPECT_EQ(status["server"]["version"], "9.9.9");
  EXPECT_EQ(status["server"]["listening"], true);
  EXPECT_EQ(status["server"]["bound_port"], port);
  EXPECT_EQ(status["control"]["clients"], 1);
  const json& counters = status["counters"];
  EXPECT_EQ(counters["connections_accepted"], 3);
  EXPECT_EQ(counters["requests"]["command_set"], 3);
  EXPECT_EQ(counters["invalid_frames"].size(), 1u);
  const json& closed = counters["sessions_closed"];
  EXPECT_EQ(closed["client"], 1);
  EXPECT_EQ(closed["invalid_frame"], 1);
  EXPECT_EQ(closed["disconnect"], 1);
  EXPECT_EQ(closed["idle"], 0);

  const std::string metrics = ctl.AskJson({{"command", "metrics"}}).at("metrics");
  for (const char* line : {"# TYPE vtserver_sessions_closed_total counter\n",
                           "vtserver_sessions_closed_total{reason=\"disconnect\"} 1\n",
                           "vtserver_requests_total{family=\"command_set\"} 3\n",
                           "vtserver_listening 1\n", "vtserver_sessions 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST_F(ControlServiceTest, BadRequestsGetAnErrorAndTheChannelServesOn) {
  Start();
  auto ctl = Control();
  for (const char* request :
       {R"({"command":"reboot"})", R"({"command":7})", R"({"command":"disconnect","id":"2"})",
        R"({"command":"disconnect"})", "not json"}) {
    SCOPED_TRACE(request);
    json answer = json::parse(ctl.Ask(request));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_EQ(ctl.AskJson({{"command", "status"}})["ok"], true);
}

// Root and the server's user may change things; the operators' group may
// only look; anyone else is refused. Each request is judged by the peer's
// credentials, which the kernel gives, not the peer.
TEST_F(ControlServiceTest, WhatAPeerMayAskFollowsItsCredentials) {
  Start();
  constexpr uid_t kServer = 990;
  constexpr gid_t kOperators = 991;
  control->service().set_rights_rule({.server_uid = kServer, .read_group = kOperators});
  struct Case {
    ControlPeer peer;
    bool may_read;
    bool may_change;
  };
  const Case cases[] = {
      {Peer(0, 0), true, true},
      {Peer(kServer, 5), true, true},
      {Peer(1000, kOperators), true, false},
      {Peer(1000, 1000, {27, kOperators}), true, false},
      {Peer(1000, 1000, {kServer}), false, false},
      {ControlPeer(), false, false},  // credentials unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ControlPeerText(c.peer));
    for (const char* command : {"status", "sessions", "metrics"}) {
      EXPECT_EQ(control->service().Handle({{"command", command}}, c.peer)["ok"], c.may_read);
    }
    // No such session: allowed, it is refused for that reason alone.
    const json disconnect =
        control->service().Handle({{"command", "disconnect"}, {"id", 99}}, c.peer);
    EXPECT_EQ(disconnect["error"].get<std::string>().rfind("not allowed", 0) == 0, !c.may_change)
        << disconnect;
  }
  EXPECT_EQ(control->service().Handle({{"command", "restart"}}, cases[2].peer)["ok"], false);
  EXPECT_TRUE(server->listening());
}

TEST_F(ControlServiceTest, RestartClosesEverySessionAndListensAgain) {
  Start();
  auto ctl = Control();
  LoopbackClient client = LoggedIn();
  EXPECT_EQ(ctl.AskJson({{"command", "restart"}})["ok"], true);
  ExpectClosedWithoutAnswer(client);
  EXPECT_TRUE(server->listening());
  EXPECT_EQ(ctl.AskJson({{"command", "status"}})["counters"]["sessions_closed"]["stop"], 1);
}

TEST_F(ControlServiceTest, AControlClientThatStopsReadingDoesNotDelayNetworkClients) {
  Start();
  std::vector<LoopbackClient> sessions;
  for (int i = 0; i < 20; ++i) sessions.push_back(LoggedIn());
  auto stalled = Control();
  // Requests until neither the answers nor the requests fit any more: the
  // channel stopped reading from it.
  const std::string request = "{\"command\":\"sessions\"}\n";
  int full = 0;
  while (full < 3) {
    Pump();
    full = send(stalled.fd(), request.data(), request.size(), MSG_DONTWAIT) < 0 ? full + 1 : 0;
  }
  LoopbackClient late = LoggedIn();
  EXPECT_TRUE(sessions[0].Send(BuildFrame(100)));
  EXPECT_TRUE(sessions[0].ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(Control().AskJson({{"command", "status"}})["server"]["sessions"], 21);
}

TEST_F(ControlServiceTest, ATakenPortIsTriedAgainEveryFiveSecondsAndStatusSaysWhy) {
  auto holder = std::make_unique<PortHolder>();
  const uint16_t taken = holder->port();
  ASSERT_EQ(settings->Write("Port", taken), 0);
  server->set_listen_retry(std::chrono::seconds(5));
  EXPECT_FALSE(server->StartServer());
  auto ctl = Control();
  json status = ctl.AskJson({{"command", "status"}});
  EXPECT_EQ(status["server"]["listening"], false);
  EXPECT_EQ(status["server"]["not_listening_because"], "Address already in use");
  // Tries go by while the port is held; the failure is told once.
  for (int i = 0; i < 3; ++i) Advance(std::chrono::seconds(5));
  EXPECT_FALSE(server->listening());
  EXPECT_EQ(host.Count(ServerEvent::Kind::kListenFailed), 1);
  EXPECT_EQ(host.events.back().retry_seconds, 5);

  holder.reset();
  Advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(server->listening());
  Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(server->listening());
  EXPECT_EQ(server->bound_port(), taken);
  EXPECT_EQ(host.Count(ServerEvent::Kind::kStarted), 1);
  EXPECT_FALSE(ctl.AskJson({{"command", "status"}})["server"].contains("not_listening_because"));
}

}  // namespace
}  // namespace vt::test
