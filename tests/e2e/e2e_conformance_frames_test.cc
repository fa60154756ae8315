// The frame envelope as a client sees it from outside: vtserverd with its
// emulated key, spoken to in raw bytes. Requests are laid out here by hand,
// field by field, so that this test does not lean on the codec's own frame
// building; only the body cipher and the CRC come from the codec (both are
// held to an independent reference in the codec tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/crc8.h"
#include "protocol/frame_crypt.h"
#include "tests/e2e/program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace vt::test {
namespace {

constexpr milliseconds kWait{5000};
constexpr char kDemoId[] = "DEMO";  // the emulated key's demonstration credentials
constexpr uint16_t kDemoCode = 1234;

using Bytes = std::vector<uint8_t>;
using StartBlock = std::array<uint8_t, 16>;

// One request in the clear: what a client puts in the header and the body.
struct Request {
  int32_t code = 0;
  Bytes fields;  // from offset 32 on
  StartBlock start{};
  std::array<uint8_t, 4> reserved{};
};

// Header, body, check byte over the plain bytes, then the body enciphered
// from the start block.
Bytes Encode(const Request& request) {
  const size_t length = 32 + request.fields.size();
  Bytes out(length + 1, 0);
  std::memcpy(out.data(), "VTIP", 4);
  StoreLe32(out.data() + 4, static_cast<uint32_t>(length));
  std::memcpy(out.data() + 8, request.start.data(), 16);
  std::memcpy(out.data() + 24, request.reserved.data(), 4);
  StoreLeI32(out.data() + 28, request.code);
  std::copy(request.fields.begin(), request.fields.end(), out.begin() + 32);
  out[length] = Crc8Maxim(out.data(), length);
  FrameCrypt(out.data() + 28, static_cast<int>(length - 28), out.data() + 8,
             CryptDirection::kEncipher);
  return out;
}

// LOGIN (100): client name (16 bytes), access code, access identifier (8).
Request Login(const std::string& name, const StartBlock& start = {}) {
  Request request;
  request.code = 100;
  request.fields = Bytes(26, 0);
  request.start = start;
  std::memcpy(request.fields.data(), name.data(), std::min<size_t>(name.size(), 16));
  StoreLe16(request.fields.data() + 16, kDemoCode);
  std::memcpy(request.fields.data() + 18, kDemoId, std::strlen(kDemoId));
  return request;
}

Request Status() {
  Request request;
  request.code = 109;
  return request;
}

// An answer as it came off the wire (`wire`) and with its body deciphered.
struct Answer {
  Bytes wire;
  Bytes plain;
  uint32_t length() const { return LoadLe32(wire.data() + 4); }
  int32_t code() const { return LoadLeI32(plain.data() + 28); }
  int32_t result() const { return LoadLeI32(plain.data() + 32); }
};

// Reads one answer: 8 bytes for magic and length, then the rest.
std::optional<Answer> ReadAnswer(LoopbackClient& client) {
  Answer answer;
  answer.wire = client.Read(8, kWait);
  if (answer.wire.size() != 8) return std::nullopt;
  const uint32_t length = LoadLe32(answer.wire.data() + 4);
  if (length < 32 || length > 288) return std::nullopt;
  Bytes rest = client.Read(length + 1 - 8, kWait);
  if (rest.size() != length + 1 - 8) return std::nullopt;
  answer.wire.insert(answer.wire.end(), rest.begin(), rest.end());
  answer.plain = answer.wire;
  FrameCrypt(answer.plain.data() + 28, static_cast<int>(length - 28), answer.plain.data() + 8,
             CryptDirection::kDecipher);
  return answer;
}

// True when the server ends the stream without sending a single byte first.
bool ClosedWithoutAnswer(LoopbackClient& client) {
  const auto deadline = steady_clock::now() + kWait;
  while (steady_clock::now() < deadline) {
    pollfd pfd{client.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 10) <= 0) continue;
    uint8_t byte = 0;
    ssize_t n = recv(client.fd(), &byte, 1, MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

class ConformanceFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string settings = dir_.File("vtserver.conf");
    std::ofstream(settings) << "Port=0\n";
    const std::string instance =
        "VTSERVER_INSTANCE_NAME=vt-e2e-conformance-" + std::to_string(getpid()) + "-" + dir_.name();
    server_ =
        std::make_unique<Program>(BuildPath("daemon/vtserverd"),
                                  std::vector<std::string>{"--settings", settings, "--emulate-key"},
                                  std::vector<std::string>{instance});
    auto started = server_->WaitForLine("started:", milliseconds(10000));
    ASSERT_TRUE(started) << server_->output();
    const size_t bound = started->find("(bound ");
    ASSERT_NE(bound, std::string::npos) << *started;
    port_ = static_cast<uint16_t>(std::stoi(started->substr(bound + 7)));
  }

  void TearDown() override {
    if (!server_) return;
    // Never an access identifier in the log (the code is a bare number and
    // could collide with a port, so only the identifier is looked for).
    EXPECT_EQ(server_->output().find(kDemoId), std::string::npos) << server_->output();
  }

  LoopbackClient Connect() {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client;
  }

  void ExpectLoginAccepted(LoopbackClient& client, const Request& login) {
    ASSERT_TRUE(client.Send(Encode(login)));
    auto answer = ReadAnswer(client);
    ASSERT_TRUE(answer) << server_->output();
    EXPECT_EQ(answer->code(), 101);
    EXPECT_EQ(answer->result(), 0);
  }

  TempDir dir_;
  std::unique_ptr<Program> server_;
  uint16_t port_ = 0;
};

TEST_F(ConformanceFramesTest, LoginAnswerByteByByte) {
  StartBlock start;
  for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(0xC0 + i * 3);
  Request login = Login("conformance", start);
  login.reserved = {0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes request = Encode(login);
  LoopbackClient client = Connect();
  ASSERT_TRUE(client.Send(request));
  auto answer = ReadAnswer(client);
  ASSERT_TRUE(answer) << server_->output();

  ASSERT_EQ(answer->wire.size(), 37u);
  EXPECT_EQ(Bytes(answer->wire.begin(), answer->wire.begin() + 4), Bytes({'V', 'T', 'I', 'P'}));
  EXPECT_EQ(answer->length(), 36u);
  // The answer is built over its request: start block bytes 10..23 and the
  // reserved bytes come back unchanged (8 and 9 are drawn afresh).
  EXPECT_EQ(Bytes(answer->wire.begin() + 10, answer->wire.begin() + 28),
            Bytes(request.begin() + 10, request.begin() + 28));
  // The check byte covers the plain frame, header included, and is clear.
  EXPECT_EQ(answer->wire[36], Crc8Maxim(answer->plain.data(), 36));
  EXPECT_EQ(Crc8Maxim(answer->plain.data(), 37), 0);
  EXPECT_EQ(answer->code(), 101);
  EXPECT_EQ(answer->result(), 0);
}

// The first piece holds at least the 32 bytes that the first read needs; the
// rest follows at once. Whether the daemon reads the pieces apart is up to
// the scheduler; the server tests feed pieces one read at a time.
TEST_F(ConformanceFramesTest, FrameSplitOverTwoSendsIsAnswered) {
  const Bytes request = Encode(Login("split"));
  for (size_t cut : {size_t{32}, size_t{33}, request.size() - 1}) {
    SCOPED_TRACE(cut);
    LoopbackClient client = Connect();
    ASSERT_TRUE(client.Send(request.data(), cut));
    ASSERT_TRUE(client.Send(request.data() + cut, request.size() - cut));
    auto answer = ReadAnswer(client);
    ASSERT_TRUE(answer) << server_->output();
    EXPECT_EQ(answer->code(), 101);
    EXPECT_EQ(answer->result(), 0);
  }
}

// STATUS only answers a connection with a row, so its answer also shows that
// the LOGIN ahead of it was handled first.
TEST_F(ConformanceFramesTest, PipelinedFramesAreAnsweredInOrder) {
  Bytes both = Encode(Login("pipelined"));
  const Bytes status = Encode(Status());
  both.insert(both.end(), status.begin(), status.end());
  LoopbackClient client = Connect();
  ASSERT_TRUE(client.Send(both));
  auto first = ReadAnswer(client);
  auto second = ReadAnswer(client);
  ASSERT_TRUE(first && second) << server_->output();
  EXPECT_EQ(first->code(), 101);
  EXPECT_EQ(first->result(), 0);
  EXPECT_EQ(second->length(), 36u);
  EXPECT_EQ(second->code(), 109);
  EXPECT_EQ(second->result(), (0x0100 << 8) | 1);  // device status value, one row
}

TEST_F(ConformanceFramesTest, BadCheckByteClosesALoggedInConnectionWithoutAnswer) {
  LoopbackClient client = Connect();
  ExpectLoginAccepted(client, Login("checked"));
  Bytes bad = Encode(Status());
  bad.back() ^= 0x01;
  ASSERT_TRUE(client.Send(bad));
  EXPECT_TRUE(ClosedWithoutAnswer(client));
}

// Each piece of garbage is consumed by the server's own reads (33 bytes at a
// time, then the rest of a frame whose head passed), so nothing of it is left
// to spoil the LOGIN that follows. Two invalid frames in a row are borne; the
// third closes a connection that has not logged in.
TEST_F(ConformanceFramesTest, ConnectionWithoutRowBearsTwoInvalidFramesInARow) {
  Bytes bad_check = Encode(Login("garbage"));
  bad_check.back() ^= 0x80;
  Bytes bad_magic = Encode(Status());
  bad_magic[3] = 'p';
  Bytes bad_length = Encode(Status());
  StoreLe32(bad_length.data() + 4, 289);
  const struct {
    Bytes bytes;
    int sends;  // two invalid frames in all (66 bytes are two first reads)
  } cases[] = {
      {Bytes(66, 0xFF), 1}, {Bytes(5, 'x'), 2}, {bad_magic, 2}, {bad_length, 2}, {bad_check, 2}};
  for (const auto& c : cases) {
    LoopbackClient client = Connect();
    for (int i = 0; i < c.sends; ++i) {
      ASSERT_TRUE(client.Send(c.bytes));
      EXPECT_TRUE(client.StaysSilent(milliseconds(150)));
    }
    ExpectLoginAccepted(client, Login("garbage"));
  }
  LoopbackClient client = Connect();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Send(bad_magic));
    EXPECT_TRUE(client.StaysSilent(milliseconds(150)));
  }
  ASSERT_TRUE(client.Send(bad_magic));
  EXPECT_TRUE(client.WaitClosed(milliseconds(5000)));
}

}  // namespace
}  // namespace vt::test
