// Commands whose effect lies in the session server's table and connections:
// the real server over loopback, both families over the emulated key.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/command_codes.h"
#include "tests/support/logged_key.h"
#include "tests/support/request_fields.h"
#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

class ServedCommandsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    server->SetHandlers(key.services().command_set(), key.services().legacy());
    Start();
  }

  std::optional<FrameBuffer> Ask(LoopbackClient& client, uint32_t code,
                                 const std::vector<uint8_t>& fields = {}) {
    if (!client.Send(BuildFrame(code, fields))) return std::nullopt;
    return client.ReadFrame(milliseconds(2000), Pumper());
  }

  LoopbackClient LogIn(const std::string& name, bool legacy = false) {
    LoopbackClient client(port);
    auto answer = Ask(client, legacy ? 0 : 100, LoginFields(name));
    EXPECT_TRUE(answer && LoadLeI32(&(*answer)[kResultOffset]) == 0);
    return client;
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
};

TEST_F(ServedCommandsTest, LogoutClosesAndMovesLaterRowsUp) {
  LoopbackClient a = LogIn("a");
  LoopbackClient b = LogIn("b");
  LoopbackClient c = LogIn("c");
  ASSERT_TRUE(Ask(c, 111));  // c's row shows SERIAL
  const SessionRecord* c_record = server->RecordAt(2);
  ASSERT_TRUE(b.Send(BuildFrame(108)));
  EXPECT_TRUE(Closed(b));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(server->table().Text(1, kColumnCommand), "SERIAL");
  EXPECT_EQ(server->RecordAt(1), c_record);
  EXPECT_EQ(server->ConnectionCount(), 2u);
  ASSERT_TRUE(Ask(c, 111));  // c still served
}

TEST_F(ServedCommandsTest, LoginReplacesTheRowOfTheSameAddressAndNameAcrossFamilies) {
  LoopbackClient first = LogIn("same");
  LoopbackClient other = LogIn("other");
  LoopbackClient second = LogIn("same");
  EXPECT_TRUE(Closed(first));
  EXPECT_EQ(Names(), (std::vector<std::string>{"other", "same"}));
  ASSERT_TRUE(Ask(second, 111));
  ASSERT_TRUE(Ask(other, 111));  // a different name stays
  // A legacy LOGIN replaces the command set's row of the same name, and back.
  LoopbackClient legacy = LogIn("same", true);
  EXPECT_TRUE(Closed(second));
  LoopbackClient again = LogIn("same");
  EXPECT_TRUE(Closed(legacy));
  EXPECT_EQ(Names(), (std::vector<std::string>{"other", "same"}));
  EXPECT_EQ(server->ConnectionCount(), 2u);
}

}  // namespace
}  // namespace vt::test
