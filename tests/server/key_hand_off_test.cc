// Requests that need the key run on the key thread: with the key held fast
// by the test, the loop goes on serving everyone else; one connection's
// answers keep their order; a connection closed while its request waits
// drops it; a key that stops answering fails requests at once until a probe
// hears it again (time moved by hand).
#include "server/key_hand_off.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/key_watch.h"
#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "operator/operator_control.h"
#include "protocol/command_codes.h"
#include "tests/support/answer_fields.h"
#include "tests/support/control_client.h"
#include "tests/support/held_key_io.h"
#include "tests/support/request_fields.h"
#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

// Command-set codes.
constexpr uint32_t kLogin = kCommandSetBase + kCodeLogin;
constexpr uint32_t kTouch = kCommandSetBase + kCodeTouch;
constexpr uint32_t kRead = kCommandSetBase + kCodeRead;
constexpr uint32_t kWrite = kCommandSetBase + kCodeWrite;
constexpr uint32_t kStatus = kCommandSetBase + kCodeStatus;
constexpr uint32_t kSerial = kCommandSetBase + kCodeSerial;
constexpr uint32_t kVerify = kCommandSetBase + kCodeVerify;
constexpr int32_t kVerifyRefused = kCommandSetBase + kAnswerRefused;

class KeyHandOffTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(settings->Write("GuardDelay", 0), 0);
    std::string error;
    key_ = EmulatedKey::Create(KeySettings{}, &error);
    ASSERT_TRUE(key_) << error;
    auto io = std::make_unique<HeldKeyIo>(std::make_unique<EmbeddedKeyIo>(key_));
    held_ = io.get();
    services_ = std::make_unique<KeyServices>(std::move(io));
    hand_off_ = std::make_unique<KeyHandOff>(loop, *services_);
    server->SetKeyHandOff(hand_off_.get());
    Start();
  }
  void TearDown() override {
    held_->Release();
    server.reset();
    hand_off_.reset();
  }

  std::optional<FrameBuffer> Ask(LoopbackClient& client, uint32_t code,
                                 const std::vector<uint8_t>& fields = {}) {
    if (!client.Send(BuildFrame(code, fields))) return std::nullopt;
    return client.ReadFrame(milliseconds(3000), Pumper());
  }
  LoopbackClient LogIn(const std::string& name) {
    LoopbackClient client(port);
    auto answer = Ask(client, kLogin, LoginFields(name));
    EXPECT_TRUE(answer && Result(*answer) == 0);
    return client;
  }
  // Sends a request that will wait in the held key.
  void SendHeld(LoopbackClient& client, uint32_t code, const std::vector<uint8_t>& fields = {}) {
    held_->Hold();
    ASSERT_TRUE(client.Send(BuildFrame(code, fields)));
    Settle();
    ASSERT_TRUE(held_->WaitHeld());
  }
  // Nothing has come for `client` so far.
  static bool Silent(LoopbackClient& client) {
    pollfd pfd{client.fd(), POLLIN, 0};
    return poll(&pfd, 1, 0) == 0;
  }
  uint64_t SessionId(int row) const { return server->RecordAt(row)->id; }

  std::shared_ptr<EmulatedKey> key_;
  HeldKeyIo* held_ = nullptr;
  std::unique_ptr<KeyServices> services_;
  std::unique_ptr<KeyHandOff> hand_off_;
};

TEST_F(KeyHandOffTest, WhileTheKeyHoldsARequestTheLoopServesEveryoneElse) {
  LoopbackClient reader = LogIn("reader");
  LoopbackClient guessing(port);
  // Five refused VERIFYs put the address under a penalty.
  for (int i = 0; i < 5; ++i) {
    auto refused = Ask(guessing, kVerify, LoginFields("", "DEMO", kDemoAccessCode + 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(Code(*refused), kVerifyRefused);
  }
  ASSERT_EQ(host.Count(ServerEvent::Kind::kPenaltyStarted), 1);
  const std::string control_path = dir.File("control");
  OperatorControl control(loop, *server, &services_->watch(), "test");
  ASSERT_EQ(control.Open(control_path), 0);

  SendHeld(reader, kRead, MemoryFields(0, 16));
  // The guard's refusal, the control channel and an accept, meanwhile.
  auto refused = Ask(guessing, kVerify, LoginFields("", "DEMO", kDemoAccessCode));
  ASSERT_TRUE(refused);
  EXPECT_EQ(Code(*refused), kVerifyRefused);
  ControlTestClient operator_client(control_path, Pumper());
  const auto status = operator_client.AskJson({{"command", "status"}});
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["key"]["driver_port"]["state"], "reaches");
  LoopbackClient newcomer = Accepted();
  EXPECT_TRUE(Silent(reader));

  held_->Release();
  auto read = reader.ReadFrame(milliseconds(3000), Pumper());
  ASSERT_TRUE(read);
  EXPECT_EQ(Code(*read), static_cast<int32_t>(kRead));
  EXPECT_EQ(Result(*read), 0);
}

TEST_F(KeyHandOffTest, OneConnectionsAnswersKeepTheirOrder) {
  LoopbackClient client = LogIn("a");
  std::vector<uint8_t> both = BuildFrame(kStatus);
  const std::vector<uint8_t> read = BuildFrame(kRead, MemoryFields(0, 8));
  const std::vector<uint8_t> touch = BuildFrame(kTouch);
  both.insert(both.end(), read.begin(), read.end());
  both.insert(both.end(), touch.begin(), touch.end());
  both.insert(both.end(), read.begin(), read.end());
  held_->Hold();
  ASSERT_TRUE(client.Send(both));
  Settle();
  ASSERT_TRUE(held_->WaitHeld());
  held_->Release();
  auto first = client.ReadFrame(milliseconds(3000), Pumper());
  auto second = client.ReadFrame(milliseconds(3000), Pumper());
  auto third = client.ReadFrame(milliseconds(3000), Pumper());  // TOUCH has no answer
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(Code(*first), static_cast<int32_t>(kStatus));
  EXPECT_EQ(Code(*second), static_cast<int32_t>(kRead));
  EXPECT_EQ(Code(*third), static_cast<int32_t>(kRead));
}

// Closed while its request waits: not started, the request is dropped; in
// progress, it finishes on the key (a write the key took stays written) and
// its answer is dropped. Either way the others are served on.
TEST_F(KeyHandOffTest, AConnectionClosedWhileItsRequestWaitsDropsIt) {
  struct Case {
    const char* label;
    bool in_progress;
    std::function<void(LoopbackClient&, uint64_t id)> close;
  };
  const Case cases[] = {
      {"operator, queued", false,
       [this](LoopbackClient&, uint64_t id) { EXPECT_TRUE(server->DisconnectSession(id)); }},
      {"operator, in progress", true,
       [this](LoopbackClient&, uint64_t id) { EXPECT_TRUE(server->DisconnectSession(id)); }},
      {"idle sweep, in progress", true,
       [this](LoopbackClient&, uint64_t) {
         server->RecordAt(server->RowCount() - 1)->last_request_time -= 100;
         server->SweepIdleSessions(kIdleTimerId);
       }},
      {"client reset, queued", false,
       [this](LoopbackClient& client, uint64_t) {
         linger reset{1, 0};
         setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         client.Close();
         Settle();
       }},
      {"stop, queued", false, [this](LoopbackClient&, uint64_t) { server->StopServer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!server->listening()) Start();
    LoopbackClient first = LogIn("first");
    LoopbackClient writer = LogIn("writer");
    const uint64_t writer_id = SessionId(server->RowCount() - 1);
    const std::vector<uint8_t> data(8, 0x5A);
    const std::vector<uint8_t> before = [&] {
      auto memory = key_->Memory();
      return std::vector<uint8_t>(memory.begin() + 64, memory.begin() + 72);
    }();
    if (c.in_progress) {
      SendHeld(writer, kWrite, MemoryFields(64, 8, data));
    } else {
      SendHeld(first, kRead, MemoryFields(0, 8));
      ASSERT_TRUE(writer.Send(BuildFrame(kWrite, MemoryFields(64, 8, data))));
      Settle();
      EXPECT_EQ(hand_off_->thread().Waiting(), 1u);
    }
    c.close(writer, writer_id);
    EXPECT_EQ(hand_off_->thread().Waiting(), 0u);
    held_->Release();
    hand_off_->thread().Drain();
    Settle();
    auto memory = key_->Memory();
    const std::vector<uint8_t> after(memory.begin() + 64, memory.begin() + 72);
    EXPECT_EQ(after, c.in_progress ? data : before);
    if (writer.fd() >= 0) {
      bool closed = false;
      EXPECT_EQ(Drain(writer, milliseconds(2000), &closed), 0u);
      EXPECT_TRUE(closed);
    }
    if (!c.in_progress && server->listening()) {
      auto read = first.ReadFrame(milliseconds(3000), Pumper());
      ASSERT_TRUE(read);
      EXPECT_EQ(Result(*read), 0);
    }
    server->StopServer();
    key_->ClearFaults();
  }
}

// A transaction that times out makes the key "not answering": requests are
// answered at once as with no key, without reaching it, until the probe a
// second later hears it again.
TEST_F(KeyHandOffTest, AKeyThatDoesNotAnswerFailsFastUntilAProbeHearsIt) {
  LoopbackClient client = LogIn("a");
  KeyFault timeout;
  timeout.path = KeyPath::kDriver;
  timeout.error = kErrorSemTimeout;
  key_->InjectFault(timeout);
  auto timed_out = Ask(client, kRead, MemoryFields(0, 8));
  ASSERT_TRUE(timed_out);
  EXPECT_NE(Result(*timed_out), 0);
  EXPECT_FALSE(services_->answering());
  EXPECT_TRUE(services_->watch().state(DevicePath::kDriverPort).not_answering);

  // Held fast, the key would keep anything that reached it.
  held_->Hold();
  const int requests = held_->requests();
  for (uint32_t code : {kRead, kStatus, kSerial}) {
    auto answer = Ask(client, code, MemoryFields(0, 8));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), static_cast<int32_t>(code));
    EXPECT_NE(Result(*answer), 0);
  }
  LoopbackClient newcomer(port);
  auto login = Ask(newcomer, kLogin, LoginFields("b"));
  ASSERT_TRUE(login);
  EXPECT_NE(Result(*login), 0);
  EXPECT_EQ(held_->requests(), requests);

  held_->Release();
  Advance(KeyHandOff::kNotAnsweringProbeInterval);
  hand_off_->thread().Drain();
  EXPECT_TRUE(services_->answering());
  auto read = Ask(client, kRead, MemoryFields(0, 8));
  ASSERT_TRUE(read);
  EXPECT_EQ(Result(*read), 0);
}

}  // namespace
}  // namespace vt::test
