// Both command families served by the real session server over loopback,
// with the emulated key behind them: for what the commands do to the
// server's table, connections and login guard. The host writes list updates
// and penalties into the key's log, so they interleave with the key calls.
//
// Each test runs both ways a request reaches the key: run on the loop over
// the key in process (as the demonstration key without latency), and handed
// to the key thread (as every other key). The key thread does not probe
// between requests here, so the log holds the requests' calls alone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command_codes.h"
#include "server/key_hand_off.h"
#include "tests/support/answer_fields.h"
#include "tests/support/logged_key.h"
#include "tests/support/request_fields.h"
#include "tests/support/server_fixture.h"

namespace vt::test {

enum class KeyWay { kOnTheLoop, kKeyThread };

inline auto BothKeyWays() { return ::testing::Values(KeyWay::kOnTheLoop, KeyWay::kKeyThread); }
inline std::string KeyWayName(const ::testing::TestParamInfo<KeyWay>& info) {
  return info.param == KeyWay::kOnTheLoop ? "OnTheLoop" : "KeyThread";
}

class ServedCommandsTest : public ServerTest, public ::testing::WithParamInterface<KeyWay> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (GetParam() == KeyWay::kKeyThread) {
      hand_off = std::make_unique<KeyHandOff>(loop, key.services(), std::chrono::hours(24 * 3650));
      log_.clear();  // the first probe's
      server->SetKeyHandOff(hand_off.get());
    } else {
      server->SetHandlers(key.services().command_set(), key.services().legacy());
    }
    host.log = &log_;
    Start();
  }
  void TearDown() override {
    key.held().Release();
    server.reset();
    hand_off.reset();
  }
  bool on_key_thread() const { return GetParam() == KeyWay::kKeyThread; }

  // A connection the server will accept when the loop is next pumped.
  LoopbackClient Connect() {
    LoopbackClient client(port);
    EXPECT_TRUE(client.connected());
    return client;
  }

  std::optional<FrameBuffer> Ask(LoopbackClient& client, uint32_t code,
                                 const std::vector<uint8_t>& fields = {}) {
    if (!client.Send(BuildFrame(code, fields))) return std::nullopt;
    return client.ReadFrame(milliseconds(2000), Pumper());
  }

  LoopbackClient LogIn(const std::string& name, bool legacy = false) {
    LoopbackClient client = Connect();
    auto answer = Ask(client, legacy ? 0 : 100, LoginFields(name));
    EXPECT_TRUE(answer && Result(*answer) == 0);
    return client;
  }

  // True when the server, done with the request, has answered nothing and
  // kept the connection open.
  bool Unanswered(LoopbackClient& client, uint32_t code, const std::vector<uint8_t>& fields = {}) {
    return SentUnanswered(client, BuildFrame(code, fields));
  }

  bool Closed(LoopbackClient& client) { return client.WaitClosed(milliseconds(2000), Pumper()); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int row = 0; row < server->RowCount(); ++row) {
      names.push_back(server->table().Text(row, kColumnName));
    }
    return names;
  }

  LoggedKey key;
  Log& log_ = key.log;
  std::unique_ptr<KeyHandOff> hand_off;
};

}  // namespace vt::test
