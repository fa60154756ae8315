// Start, stop and restart: the port read anew, the port taken, what is shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/free_port.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(ServerTest, StartShowsAddressPortAndHostName) {
  uint16_t free_port = FreePort();
  ASSERT_EQ(settings->Write("Port", free_port), 0);
  Start();
  EXPECT_EQ(port, free_port);
  EXPECT_EQ(host.panes[2], std::to_string(free_port));
  EXPECT_EQ(host.panes[3], HostName());
  EXPECT_EQ(host.title, HostName());
  EXPECT_EQ(host.Count(ServerEvent::Kind::kStarted), 1);
  EXPECT_FALSE(server->StartServer());  // already running: nothing changes
  EXPECT_EQ(server->bound_port(), free_port);
}

// Which texts read as absent is the settings store's; here only that absent
// means 4954, listened on in a network of the test's own (a service on this
// machine may hold 4954).
TEST_F(ServerTest, AbsentPortReadsAsDefault) {
  ASSERT_EQ(settings->Write("Other", 1), 0);
  ASSERT_EQ(unlink(settings_path.c_str()), 0);
  std::optional<std::string> failure = InPrivateNetwork([this]() -> std::string {
    if (!server->StartServer()) return "did not start";
    if (server->bound_port() != 4954) return "bound " + std::to_string(server->bound_port());
    if (server->port() != setting::kPort.default_number)
      return "port " + std::to_string(server->port());
    return host.panes[2] == "4954" ? "" : "pane 2 shows " + host.panes[2];
  });
  if (!failure) GTEST_SKIP() << "no network namespace of the test's own on this machine";
  EXPECT_EQ(*failure, "");
}

// 65536 + a free port: the low 16 bits are bound, the whole number is shown.
TEST_F(ServerTest, PortAbove65535ListensOnItsLow16BitsAndShowsTheWholeNumber) {
  uint16_t free_port = FreePort();
  uint32_t configured = 0x10000u + free_port;
  ASSERT_EQ(settings->Write("Port", configured), 0);
  Start();
  EXPECT_EQ(server->port(), configured);
  EXPECT_EQ(host.panes[2], std::to_string(configured));
  EXPECT_EQ(server->bound_port(), free_port);
}

TEST_F(ServerTest, StopClosesEverySessionButNotConnectionsWithoutRow) {
  Start();
  LoopbackClient a = LoggedIn();
  LoopbackClient b = LoggedIn();
  LoopbackClient c = LoggedIn();
  LoopbackClient rowless = Accepted();
  EXPECT_TRUE(server->StopServer());
  EXPECT_FALSE(server->running());
  EXPECT_EQ(server->RowCount(), 0);
  for (LoopbackClient* client : {&a, &b, &c}) ExpectClosedWithoutAnswer(*client);
  EXPECT_EQ(host.Count(ServerEvent::Kind::kSessionClosed), 3);
  EXPECT_TRUE(server->StopServer());  // stopped already: still true

  // The connection without a row stays and can log in once the server runs.
  EXPECT_EQ(server->ConnectionCount(), 1u);
  Start();
  ASSERT_TRUE(rowless.Send(BuildFrame(100)));
  EXPECT_TRUE(rowless.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(server->RowCount(), 1);
}

TEST_F(ServerTest, RestartReadsThePortAnew) {
  Start();
  uint16_t first = port;
  uint16_t next = FreePort();
  ASSERT_NE(next, first);
  ASSERT_EQ(settings->Write("Port", next), 0);
  EXPECT_EQ(server->port(), 0u);  // read at start only
  server->StopServer();
  Start();
  EXPECT_EQ(port, next);
  EXPECT_EQ(host.panes[2], std::to_string(next));
  LoopbackClient client(next);
  EXPECT_TRUE(client.connected());
}

TEST_F(ServerTest, PortTakenLeavesTheServerRunningWithoutListening) {
  auto holder = std::make_unique<PortHolder>();
  uint16_t taken = holder->port();
  ASSERT_EQ(settings->Write("Port", taken), 0);
  EXPECT_FALSE(server->StartServer());
  EXPECT_TRUE(server->running());
  EXPECT_FALSE(server->listening());
  EXPECT_EQ(server->bound_port(), 0);
  EXPECT_EQ(host.panes[2], std::to_string(taken));  // shown all the same
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back().kind, ServerEvent::Kind::kListenFailed);
  EXPECT_EQ(host.events.back().detail, "Address already in use");
  EXPECT_FALSE(server->StartServer());  // counts as running: no second try

  holder.reset();
  server->StopServer();
  EXPECT_TRUE(server->StartServer());
  EXPECT_TRUE(server->listening());
  EXPECT_EQ(server->bound_port(), taken);
}

}  // namespace
}  // namespace vt::test
