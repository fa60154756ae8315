// Sessions of the client library over two real servers on one emulated key:
// the first stopped or killed while a client loops READs (every READ
// answered once, on the second server); a request whose connection is lost
// in flight, by kind (repeated, reported, or a WRITE's distinct error); the
// server restarted through its control socket while a client loops; a key
// that does not answer, which is the caller's to see and no reason to move.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <thread>

#include "tests/client_library/key_servers.h"
#include "tests/support/wait.h"

namespace vt::test {
namespace {

constexpr std::array<uint8_t, 8> kPattern = {0xfa, 0x11, 0x0e, 0x4e, 0x12, 0x34, 0x56, 0x78};
constexpr uint16_t kAt = 100;

void WritePattern(vtc_session* session) {
  vtc_reply reply;
  ASSERT_EQ(vtc_write(session, VTC_COMMAND_SET, kAt, kPattern.data(), kPattern.size(), &reply),
            VTC_OK)
      << vtc_last_error(session);
}

// READs in a loop on a thread of its own, each checked; the test acts on
// the servers meanwhile.
class ReadLoop {
 public:
  explicit ReadLoop(vtc_session* session) : session_(session), thread_([this] { Run(); }) {}
  ~ReadLoop() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int done() const { return done_; }
  // The READs that did not come back with the pattern, in words.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void Run() {
    while (!stop_) {
      vtc_reply reply;
      int error = vtc_read(session_, VTC_COMMAND_SET, kAt, kPattern.size(), &reply);
      if (error != VTC_OK) {
        failures_.push_back("read " + std::to_string(done_) + ": " + vtc_strerror(error) + ": " +
                            vtc_last_error(session_));
      } else if (reply.length != VTC_DATA_OFFSET + kPattern.size() ||
                 !std::equal(kPattern.begin(), kPattern.end(), reply.frame + VTC_DATA_OFFSET)) {
        failures_.push_back("read " + std::to_string(done_) + ": other data");
      }
      ++done_;
    }
  }
  vtc_session* session_;
  std::atomic<bool> stop_{false};
  std::atomic<int> done_{0};
  std::vector<std::string> failures_;
  std::thread thread_;
};

SessionPtr Opened(KeyServers& servers, const std::vector<size_t>& order, int timeout_ms = 5000) {
  int error = VTC_OK;
  SessionPtr session(servers.Open(order, timeout_ms, 10000, &error), vtc_close);
  EXPECT_EQ(error, VTC_OK) << vtc_last_error(session.get());
  return session;
}

TEST(FailoverTest, ReadsCarryOnOnTheSecondServerWhenTheFirstStops) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
    KeyServers servers(2);
    ASSERT_TRUE(servers.ready()) << servers.why();
    SessionPtr session = Opened(servers, {0, 1});
    ASSERT_EQ(Login(session.get()), VTC_OK) << vtc_last_error(session.get());
    WritePattern(session.get());
    EXPECT_EQ(std::string(vtc_server(session.get())), servers.address(0));

    ReadLoop loop(session.get());
    ASSERT_TRUE(WaitFor([&] { return loop.done() >= 50; }, milliseconds(20000)));
    servers.server(0).Signal(signal);
    ASSERT_TRUE(servers.server(0).WaitExit(milliseconds(10000)).has_value() || signal == SIGKILL);
    const int at_stop = loop.done();
    ASSERT_TRUE(WaitFor([&] { return loop.done() >= at_stop + 50; }, milliseconds(20000)));
    loop.Stop();
    EXPECT_TRUE(loop.failures().empty()) << loop.failures().front();
    EXPECT_EQ(std::string(vtc_server(session.get())), servers.address(1));
    EXPECT_EQ(vtc_reconnects(session.get()), 1);
    // Logged in again on the second server: a request that needs the login works.
    vtc_reply reply;
    EXPECT_EQ(vtc_check(session.get(), VTC_COMMAND_SET, &reply), VTC_OK);
  }
}

// The first server stops answering with the request in flight (it is held
// with SIGSTOP, so it never reads it), then goes away.
TEST(FailoverTest, ARequestLostInFlightIsRepeatedOrReportedByItsKind) {
  struct Case {
    const char* what;
    int (*run)(vtc_session*, vtc_reply*);
    int error;
  } cases[] = {
      {"read: repeated on the next server",
       [](vtc_session* s, vtc_reply* r) { return vtc_read(s, VTC_COMMAND_SET, kAt, 8, r); },
       VTC_OK},
      {"serial: repeated",
       [](vtc_session* s, vtc_reply* r) { return vtc_serial(s, VTC_COMMAND_SET, r); }, VTC_OK},
      {"write: may or may not have been applied",
       [](vtc_session* s, vtc_reply* r) {
         const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return vtc_write(s, VTC_COMMAND_SET, kAt, other, sizeof(other), r);
       },
       VTC_E_WRITE_UNKNOWN},
      {"check: not repeated",
       [](vtc_session* s, vtc_reply* r) { return vtc_check(s, VTC_COMMAND_SET, r); },
       VTC_E_NO_ANSWER},
      {"verify: not repeated",
       [](vtc_session* s, vtc_reply* r) {
         return vtc_verify(s, VTC_COMMAND_SET, reinterpret_cast<const uint8_t*>(kKeyId), 8,
                           kKeyCode, r);
       },
       VTC_E_NO_ANSWER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyServers servers(2);
    ASSERT_TRUE(servers.ready()) << servers.why();
    // The answer's wait is short: a held server never answers.
    SessionPtr session = Opened(servers, {0, 1}, 2000);
    ASSERT_EQ(Login(session.get()), VTC_OK) << vtc_last_error(session.get());
    WritePattern(session.get());
    servers.server(0).Signal(SIGSTOP);
    std::thread killer;
    if (c.error == VTC_OK) {
      // Killed while the request waits for its answer, or before it is sent,
      // or after its wait ran out: each way the READ is answered by the second.
      killer = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(100));
        servers.server(0).Signal(SIGKILL);
      });
    }
    vtc_reply reply;
    EXPECT_EQ(c.run(session.get(), &reply), c.error) << vtc_last_error(session.get());
    if (killer.joinable()) killer.join();
    servers.server(0).Signal(SIGKILL);
    // The WRITE was never applied (its server was held), and not sent again:
    // the pattern is still there, read on the second server.
    ASSERT_EQ(vtc_read(session.get(), VTC_COMMAND_SET, kAt, 8, &reply), VTC_OK)
        << vtc_last_error(session.get());
    EXPECT_TRUE(std::equal(kPattern.begin(), kPattern.end(), reply.frame + VTC_DATA_OFFSET));
    EXPECT_EQ(std::string(vtc_server(session.get())), servers.address(1));
  }
}

TEST(FailoverTest, AClientLoopingReadsCarriesOnThroughARestart) {
  KeyServers servers(1);
  ASSERT_TRUE(servers.ready()) << servers.why();
  SessionPtr session = Opened(servers, {0});
  ASSERT_EQ(Login(session.get()), VTC_OK) << vtc_last_error(session.get());
  WritePattern(session.get());
  ReadLoop loop(session.get());
  ASSERT_TRUE(WaitFor([&] { return loop.done() >= 30; }, milliseconds(20000)));
  Program restart(BuildPath("tools/vtserverctl"), {"--socket", servers.control(0), "restart"});
  EXPECT_EQ(restart.WaitExit(milliseconds(10000)), 0) << restart.output();
  const int at_restart = loop.done();
  ASSERT_TRUE(WaitFor([&] { return loop.done() >= at_restart + 30; }, milliseconds(20000)));
  loop.Stop();
  EXPECT_TRUE(loop.failures().empty()) << loop.failures().front();
  EXPECT_GE(vtc_reconnects(session.get()), 1);
}

TEST(FailoverTest, AKeyThatDoesNotAnswerIsTheCallersToSeeNotAReasonToMove) {
  KeyServers servers(2);
  ASSERT_TRUE(servers.ready()) << servers.why();
  SessionPtr session = Opened(servers, {0, 1});
  ASSERT_EQ(Login(session.get()), VTC_OK) << vtc_last_error(session.get());
  servers.key().Signal(SIGKILL);
  servers.key().WaitExit(milliseconds(5000));
  vtc_reply reply;
  EXPECT_EQ(vtc_read(session.get(), VTC_COMMAND_SET, kAt, 8, &reply), VTC_E_REFUSED);
  EXPECT_EQ(reply.status, VTC_REPLY_ANSWERED);
  EXPECT_NE(reply.result, 0);
  EXPECT_EQ(std::string(vtc_server(session.get())), servers.address(0));
  EXPECT_EQ(vtc_reconnects(session.get()), 0);
}

TEST(FailoverTest, NoServerAnsweringNamesEachAndTheLoginIsNotKeptAfterLogout) {
  KeyServers servers(1);
  ASSERT_TRUE(servers.ready()) << servers.why();
  const uint16_t closed = FreePort();
  vtc_config* config = vtc_config_new();
  const std::string nobody = "127.0.0.1:" + std::to_string(closed);
  vtc_config_add_server(config, nobody.c_str());
  vtc_config_add_server(config, ("[::1]:" + std::to_string(closed)).c_str());
  vtc_config_set_reconnect(config, 0);
  vtc_session* raw = nullptr;
  EXPECT_EQ(vtc_open(config, &raw), VTC_E_CONNECT);
  SessionPtr none(raw, vtc_close);
  const std::string why = vtc_last_error(none.get());
  EXPECT_NE(why.find(nobody + ": cannot connect"), std::string::npos) << why;
  EXPECT_NE(why.find("[::1]:" + std::to_string(closed) + ": "), std::string::npos) << why;
  // The answering server after the silent one.
  vtc_config_add_server(config, servers.address(0).c_str());
  EXPECT_EQ(vtc_open(config, &raw), VTC_OK) << vtc_last_error(raw);
  SessionPtr session(raw, vtc_close);
  vtc_config_free(config);
  EXPECT_EQ(std::string(vtc_server(session.get())), servers.address(0));
  ASSERT_EQ(Login(session.get()), VTC_OK);
  vtc_reply reply;
  EXPECT_EQ(vtc_logout(session.get(), VTC_COMMAND_SET, &reply), VTC_OK);
  EXPECT_EQ(vtc_read(session.get(), VTC_COMMAND_SET, 0, 1, &reply), VTC_E_LOGGED_OUT);
}

// vtclient through the library: --server tried in order, IPv6 in brackets.
TEST(FailoverTest, VtclientTakesSeveralServersInOrder) {
  KeyServers servers(1);
  ASSERT_TRUE(servers.ready()) << servers.why();
  const std::string closed = "[::1]:" + std::to_string(FreePort());
  Program vtclient(
      BuildPath("tools/vtclient"),
      {"--server", closed, "--server", servers.address(0), "login", "cli", kKeyId, ",", "serial"},
      {"VTCLIENT_CODE=" + std::to_string(kKeyCode)});
  EXPECT_EQ(vtclient.WaitExit(milliseconds(20000)), 0) << vtclient.output();
  EXPECT_NE(vtclient.output().find("serial (command set 111): accepted"), std::string::npos)
      << vtclient.output();
  Program none(BuildPath("tools/vtclient"), {"--server", closed, "serial"});
  EXPECT_EQ(none.WaitExit(milliseconds(20000)), 2) << none.output();
  EXPECT_NE(none.output().find(closed + ": cannot connect"), std::string::npos) << none.output();
}

}  // namespace
}  // namespace vt::test
