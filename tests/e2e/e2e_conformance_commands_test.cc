// Both command families as a client sees them: the real vtserverd with its
// in-process emulated key (the demonstration credentials), driven with raw
// frames and judged from the answer bytes alone: answer code, length, result,
// the data, and the request's own bytes wherever the answer leaves them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"

namespace vt::test {
namespace {

constexpr milliseconds kLineWait{10000};
constexpr milliseconds kAnswerWait{3000};
// How long a request that must go unanswered is watched for an answer.
constexpr milliseconds kSilence{200};

// What vtserverd --emulate-key serves without key options.
constexpr char kDemoId[] = "DEMO";
constexpr uint16_t kDemoCode = 1234;
constexpr int32_t kDemoDeviceStatus = 0x0100;
const std::vector<uint8_t> kDemoSerial = {0x56, 0x54, 0, 0, 0, 0, 0, 0x01};

using Bytes = std::vector<uint8_t>;

Bytes VerifyFields(const std::string& id, uint16_t code = kDemoCode) {
  return LoginFields("", id, code);
}
Bytes WordFields(uint32_t word) {
  Bytes fields(4);
  StoreLe32(fields.data(), word);
  return fields;
}

// `n` bytes of the request from frame offset `from`: what an answer holds
// where the handler writes nothing (zero beyond the request).
Bytes Echo(const Bytes& fields, size_t from, size_t n) {
  Bytes bytes(n, 0);
  for (size_t i = 0; i < n; ++i) {
    size_t at = from + i - 32;
    if (at < fields.size()) bytes[i] = fields[at];
  }
  return bytes;
}

Bytes Counting(size_t n, uint8_t first) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// One request and the exact answer it must get.
struct Step {
  std::string what;
  uint32_t code;
  Bytes fields;
  std::optional<int32_t> answer;  // nothing: no answer at all, the connection stays open
  int32_t length = 0;
  std::optional<int32_t> result;  // the number at 32, for answers that carry one
  std::optional<Bytes> data;      // bytes 36 .. length-1; nothing: the key's own (random data)
};

Step Silent(std::string what, uint32_t code, Bytes fields = {}) {
  return {std::move(what), code, std::move(fields), std::nullopt, 0, std::nullopt, std::nullopt};
}
Step CodeOnly(std::string what, uint32_t code, int32_t answer, Bytes fields = {}) {
  return {std::move(what), code, std::move(fields), answer, 32, std::nullopt, std::nullopt};
}
Step WithResult(std::string what, uint32_t code, Bytes fields, int32_t answer, int32_t result,
                Bytes data = {}) {
  const int32_t length = 36 + static_cast<int32_t>(data.size());
  return {std::move(what), code, std::move(fields), answer, length, result, std::move(data)};
}
// Accepted, with `length` bytes whose data part is the key's own (random data, a transform).
Step KeysOwn(std::string what, uint32_t code, Bytes fields, int32_t answer, int32_t length) {
  return {std::move(what), code, std::move(fields), answer, length, 0, std::nullopt};
}

// The composite STATUS value for the demonstration key and `rows` sessions.
int32_t Composite(int rows) { return (kDemoDeviceStatus << 8) | (rows & 0xFF); }

class CommandConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string settings = dir_.File("vtserver.conf");
    std::ofstream(settings) << "Port=0\n";
    const std::string instance = "VTSERVER_INSTANCE_NAME=vt-e2e-conformance-" +
                                 std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    server_ =
        std::make_unique<Program>(BuildPath("daemon/vtserverd"),
                                  std::vector<std::string>{"--settings", settings, "--emulate-key"},
                                  std::vector<std::string>{instance});
    ASSERT_TRUE(server_->started());
    auto line = server_->WaitForLine("started:", kLineWait);
    ASSERT_TRUE(line) << server_->output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*line, match, std::regex("\\(bound ([0-9]+)\\)"))) << *line;
    port_ = static_cast<uint16_t>(std::stoi(match[1]));
  }

  LoopbackClient Connect() {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client;
  }

  static void Run(LoopbackClient& client, const Step& step) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(client.Send(BuildFrame(step.code, step.fields)));
    if (!step.answer) {
      EXPECT_TRUE(client.StaysSilent(kSilence));
      return;
    }
    std::optional<FrameBuffer> frame = client.ReadFrame(kAnswerWait);
    ASSERT_TRUE(frame) << "no valid answer";
    EXPECT_EQ(LoadLeI32(&(*frame)[28]), *step.answer);
    const int32_t length = LoadLeI32(&(*frame)[4]);
    ASSERT_EQ(length, step.length);
    if (step.result) {
      EXPECT_EQ(LoadLeI32(&(*frame)[32]), *step.result);
    }
    if (step.data && length >= 36) {
      EXPECT_EQ(Bytes(frame->begin() + 36, frame->begin() + length), *step.data);
    }
  }
  static void RunAll(LoopbackClient& client, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      Run(client, step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // LOGOUT: no answer, the server closes the connection.
  static void Logout(LoopbackClient& client, uint32_t code) {
    ASSERT_TRUE(client.Send(BuildFrame(code)));
    EXPECT_TRUE(client.WaitClosed(kAnswerWait));
  }

  TempDir dir_;
  std::unique_ptr<Program> server_;
  uint16_t port_ = 0;
};

TEST_F(CommandConformanceTest, CommandSet) {
  LoopbackClient client = Connect();
  Bytes memory(240, 0);
  const Bytes written = {0xDE, 0xAD, 0xBE, 0xEF};
  std::copy(written.begin(), written.end(), memory.begin() + 16);
  const Bytes read_241 = MemoryFields(0, 241);

  RunAll(client,
         {
             Silent("READ without a session", 105, MemoryFields(0, 4)),
             Silent("STATUS without a session", 109),
             Silent("unknown code without a session", 115),
             CodeOnly("VERIFY accepted", 114, 104, VerifyFields(kDemoId)),
             CodeOnly("VERIFY refused", 114, 113, VerifyFields(kDemoId, kDemoCode + 1)),
             CodeOnly("VERIFY, identifier cut at its first zero", 114, 104,
                      VerifyFields(std::string("DEMO\0XYZ", 8))),
             WithResult("LOGIN refused", 100, LoginFields("conf", kDemoId, 1), 101, -1),
             WithResult("LOGIN accepted", 100, LoginFields("conf"), 101, 0),
             WithResult("WRITE 4 bytes", 106, MemoryFields(16, 4, written), 106, 0),
             WithResult("READ them back", 105, MemoryFields(14, 8), 105, 0,
                        Bytes{0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0}),
             WithResult("READ 240", 105, MemoryFields(0, 240), 105, 0, memory),
             // A refused VERIFY on a session gets this one answer only: a second
             // would be taken for the next step's.
             CodeOnly("VERIFY refused on a session", 114, 113, VerifyFields(kDemoId, 9)),
             WithResult("READ 0", 105, MemoryFields(0, 0), 105, -1),
             // Not filled from the key: the request's count field, then zeros; no
             // byte of an earlier request (the VERIFY's code and identifier) shows.
             WithResult("READ 241", 105, read_241, 105, -1, Echo(read_241, 36, 241)),
             Silent("READ 253 is too long to answer", 105, MemoryFields(0, 253)),
             Silent("READ 65535 is too long to answer", 105, MemoryFields(0xFFFF, 0xFFFF)),
             WithResult("WRITE 0", 106, MemoryFields(0, 0), 106, -1),
             WithResult("WRITE 241", 106, MemoryFields(0, 241, Bytes(241, 0x55)), 106, -1),
             WithResult("WRITE 65535", 106, MemoryFields(0, 0xFFFF, Bytes(200, 0x66)), 106, -1),
             WithResult("refused WRITEs left the key alone", 105, MemoryFields(0, 8), 105, 0,
                        Bytes(8, 0)),
             // One 32-bit value here, where the legacy family answers 8 bytes.
             KeysOwn("RANDOM", 107, WordFields(7), 107, 40),
             WithResult("STATUS", 109, {}, 109, Composite(1)),
             WithResult("SERIAL", 111, {}, 111, 0, kDemoSerial),
             CodeOnly("CHECK", 112, 104),
             Silent("104 renews the time only", 104),
             Silent("110 renews the time only", 110),
             CodeOnly("101 has no function", 101, -1, WordFields(5)),
             CodeOnly("103 has no function", 103, -1),
             CodeOnly("113 has no function", 113, -1),
             CodeOnly("115 has no function", 115, -1),
             CodeOnly("0x7FFFFFFF has no function", 0x7FFFFFFF, -1),
             CodeOnly("a negative code is a command-set code", 0xFFFFFFFF, -1),
             WithResult("the session serves the legacy family too", 11, {}, 11, 0, kDemoSerial),
         });
  Logout(client, 108);
}

TEST_F(CommandConformanceTest, LegacyCommandSet) {
  LoopbackClient client = Connect();
  const Bytes pattern = Counting(24, 0xC0);
  const Bytes ten = Counting(10, 1);
  const Bytes read_200_25 = MemoryFields(200, 25);
  Bytes block_fields = {0x01, 0x00, 0x02, 0x00};
  const Bytes block = Counting(8, 0x11);
  block_fields.insert(block_fields.end(), block.begin(), block.end());

  RunAll(
      client,
      {
          Silent("READ without a session", 5, MemoryFields(0, 4)),
          Silent("CRYPT without a session", 10, block_fields),
          Silent("unknown code without a session", 13),
          CodeOnly("VERIFY accepted", 14, 4, VerifyFields(kDemoId)),
          CodeOnly("VERIFY refused", 14, 13, VerifyFields("DEMX")),
          // The key's own error number: the general failure of a refused request.
          WithResult("LOGIN refused", 0, LoginFields("legacy", kDemoId, 4321), 1, -3),
          WithResult("LOGIN accepted", 0, LoginFields("legacy"), 1, 0),
          WithResult("READ 0 at 0", 5, MemoryFields(0, 0), 5, 0),
          WithResult("WRITE up to the window's end", 6, MemoryFields(200, 24, pattern), 6, 0),
          WithResult("READ up to the window's end", 5, MemoryFields(200, 24), 5, 0, pattern),
          WithResult("READ one past the window", 5, read_200_25, 5, -2, Echo(read_200_25, 36, 25)),
          WithResult("READ 0 at 224", 5, MemoryFields(224, 0), 5, -2),
          WithResult("READ the last byte", 5, MemoryFields(223, 1), 5, 0, Bytes{pattern[23]}),
          WithResult("READ from 65535", 5, MemoryFields(0xFFFF, 1), 5, -2, Bytes{1}),
          WithResult("WRITE past the window", 6, MemoryFields(220, 8, Bytes(8, 0xEE)), 6, -2),
          WithResult("WRITE 65535", 6, MemoryFields(0, 0xFFFF, Bytes(200, 0xEE)), 6, -2),
          WithResult("refused WRITEs left the key alone", 5, MemoryFields(216, 8), 5, 0,
                     Bytes(pattern.begin() + 16, pattern.end())),
          WithResult("WRITE across 8-byte blocks", 6, MemoryFields(5, 10, ten), 6, 0),
          WithResult("READ across 8-byte blocks", 5, MemoryFields(5, 10), 5, 0, ten),
          Silent("READ 253 is too long to answer", 5, MemoryFields(0, 253)),
          KeysOwn("RANDOM", 7, WordFields(7), 7, 44),
          KeysOwn("CRYPT", 10, block_fields, 10, 44),
          WithResult("STATUS", 9, {}, 9, Composite(1)),
          WithResult("SERIAL", 11, {}, 11, 0, kDemoSerial),
          CodeOnly("CHECK", 12, 4),
          CodeOnly("VERIFY refused on a session", 14, 13, VerifyFields(kDemoId, 1)),
          Silent("4 renews the time only", 4),
          CodeOnly("1 has no function", 1, -1),
          CodeOnly("2 has no function", 2, -1),
          CodeOnly("3 has no function", 3, -1),
          CodeOnly("13 has no function", 13, -1),
          CodeOnly("15 has no function", 15, -1),
          CodeOnly("99 has no function", 99, -1),
          WithResult("the session serves the command set too", 105, MemoryFields(200, 24), 105, 0,
                     pattern),
      });
  Logout(client, 8);
}

// Every field at its largest (counts and addresses 65535, a frame full of
// 0xFF bytes) must be refused or served, never reach past the frame buffer:
// the sanitizers of a debug vtserverd would end it.
TEST_F(CommandConformanceTest, LargestFieldsLeaveTheServerServing) {
  LoopbackClient client = Connect();
  Run(client, WithResult("LOGIN", 100, LoginFields("max"), 101, 0));
  const Bytes full(kMaxFrameLength - 32, 0xFF);
  for (uint32_t code :
       {5u, 6u, 7u, 9u, 10u, 11u, 12u, 14u, 105u, 106u, 107u, 109u, 111u, 112u, 114u}) {
    ASSERT_TRUE(client.Send(BuildFrame(code, full))) << code;
  }
  ASSERT_TRUE(client.Send(BuildFrame(111)));
  // The answers come in order; the SERIAL sent last ends them.
  for (int answers = 0;; ++answers) {
    ASSERT_LT(answers, 20);
    std::optional<FrameBuffer> frame = client.ReadFrame(kAnswerWait);
    ASSERT_TRUE(frame) << "no answer after " << answers;
    if (LoadLeI32(&(*frame)[28]) == 111 && LoadLeI32(&(*frame)[32]) == 0 &&
        Bytes(frame->begin() + 36, frame->begin() + 44) == kDemoSerial) {
      break;
    }
  }
}

TEST_F(CommandConformanceTest, SessionsAcrossConnections) {
  LoopbackClient first = Connect();
  LoopbackClient other = Connect();
  Run(first, WithResult("first LOGIN", 100, LoginFields("same"), 101, 0));
  Run(other, WithResult("other LOGIN", 0, LoginFields("other"), 1, 0));
  Run(other, WithResult("STATUS counts two", 109, {}, 109, Composite(2)));
  Run(first, WithResult("legacy STATUS counts two", 9, {}, 9, Composite(2)));

  // Same address and name, either family: the older session is closed.
  LoopbackClient second = Connect();
  Run(second, WithResult("second LOGIN, same name", 0, LoginFields("same"), 1, 0));
  EXPECT_TRUE(first.WaitClosed(kAnswerWait));
  Run(second, WithResult("still two", 9, {}, 9, Composite(2)));

  Logout(other, 8);
  Run(second, WithResult("one left", 109, {}, 109, Composite(1)));

  // A LOGIN on a socket with a session keeps one row and the socket.
  Run(second, WithResult("LOGIN again", 100, LoginFields("renamed"), 101, 0));
  Run(second, WithResult("still one", 109, {}, 109, Composite(1)));
  Run(second, WithResult("refused LOGIN", 100, LoginFields("renamed", "NOPE"), 101, -1));
  Run(second, Silent("no session after it", 109));
  Run(second, CodeOnly("the socket still serves", 114, 104, VerifyFields(kDemoId)));
}

}  // namespace
}  // namespace vt::test
