// What the log says when a peer goes: a connection reset before the server
// accepted it is still named by its address (the minute's summary sums by
// it), and a TLS peer gone without a TLS close is said in words, not as a
// system error.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/tls_server_fixture.h"

namespace vt::test {
namespace {

using CloseWordsTest = TlsServerTest;

std::string ClosedDetail(const RecordingHost& host) {
  for (const ServerEvent& event : host.events) {
    if (event.kind == ServerEvent::Kind::kConnectionClosed) return event.detail;
  }
  return "(no close)";
}

TEST_F(CloseWordsTest, AConnectionResetBeforeTheAcceptKeepsItsAddress) {
  Start();
  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    linger reset{1, 0};  // a close that sends a reset
    ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        Pump();
        return host.Count(ServerEvent::Kind::kConnectionClosed) == 1;
      },
      milliseconds(5000)));
  for (const ServerEvent& event : host.events) {
    if (event.kind == ServerEvent::Kind::kConnectionAccepted ||
        event.kind == ServerEvent::Kind::kConnectionClosed) {
      EXPECT_EQ(event.address, "127.0.0.1") << static_cast<int>(event.kind);
      EXPECT_NE(event.peer_port, 0) << static_cast<int>(event.kind);
    }
  }
}

TEST_F(CloseWordsTest, ATlsPeerGoneWithoutATlsCloseIsSaidInWords) {
  StartTls();
  {
    PumpedTlsClient client(tls_port, pki.ca.cert_file);
    ASSERT_TRUE(client.Handshake(Pumper()));
  }  // the socket closed, no close notice sent
  ASSERT_TRUE(WaitFor(
      [&] {
        Pump();
        return host.Count(ServerEvent::Kind::kConnectionClosed) == 1;
      },
      milliseconds(5000)));
  EXPECT_EQ(ClosedDetail(host), "closed without a TLS close");
}

}  // namespace
}  // namespace vt::test
