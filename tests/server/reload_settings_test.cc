// A reload applies every setting its catalogue row says it does (SettingRow::reload), each
// checked by what the running server then does or holds. The table is keyed
// by catalogue row, and a reloaded row without a check fails the test, so a
// setting added to the reload joins it by its row.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/settings_catalogue.h"
#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

// A loopback port nobody listens on now (the kernel's pick).
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

struct ReloadCheck {
  std::string_view row;
  std::string value;  // unlike the default, so that only a reload gives it
  std::function<bool(const SessionServer&)> took;
};

TEST_F(ServerTest, AReloadAppliesEveryReloadableSetting) {
  const uint16_t moved_port = FreeLoopbackPort();
  ASSERT_NE(moved_port, 0);
  const auto guard = [](const SessionServer& s) -> const LoginGuardSettings& {
    return s.access_guard().guard().settings();
  };
  const std::vector<ReloadCheck> checks = {
      {"Port", std::to_string(moved_port),
       [&](const SessionServer& s) { return s.port() == moved_port; }},
      {"ListenAddress", "127.0.0.2",
       [](const SessionServer& s) {
         return s.listen_addresses().size() == 1 && s.listen_addresses()[0].Text() == "127.0.0.2";
       }},
      {"MaxConnectionsWithoutSession", "320",
       [](const SessionServer& s) { return s.rowless_cap() == 320; }},
      {"MaxConnectionsWithoutSessionPerSource", "9",
       [](const SessionServer& s) { return s.rowless_per_source_cap() == 9; }},
      // The client accepted before the reload comes from 127.0.0.1.
      {"AllowFrom", "127.0.0.2/32",
       [](const SessionServer& s) { return s.ConnectionCount() == 0; }},
      {"GuardRefusals", "7", [&](const SessionServer& s) { return guard(s).refusals == 7; }},
      {"GuardWindow", "90", [&](const SessionServer& s) { return guard(s).window_seconds == 90; }},
      {"GuardPenalty", "9", [&](const SessionServer& s) { return guard(s).penalty_seconds == 9; }},
      {"GuardMaxPenalty", "1800",
       [&](const SessionServer& s) { return guard(s).max_penalty_seconds == 1800; }},
      {"GuardForget", "3600",
       [&](const SessionServer& s) { return guard(s).forget_seconds == 3600; }},
      {"GuardPrefix", "24", [&](const SessionServer& s) { return guard(s).prefix == 24; }},
      {"GuardPrefix6", "56", [&](const SessionServer& s) { return guard(s).prefix6 == 56; }},
      {"GuardAddresses", "1000", [&](const SessionServer& s) { return guard(s).capacity == 1000; }},
      {"GuardDailyRefusals", "50",
       [&](const SessionServer& s) { return guard(s).daily_refusals == 50; }},
      {"GuardSharedBurst", "300",
       [&](const SessionServer& s) { return guard(s).shared_burst == 300; }},
      {"GuardSharedRefill", "30",
       [&](const SessionServer& s) { return guard(s).shared_refill == 30; }},
      {"GuardNetworkShare", "8",
       [&](const SessionServer& s) { return guard(s).network_share == 8; }},
      {"GuardNetworkPrefix", "16",
       [&](const SessionServer& s) { return guard(s).network_prefix == 16; }},
      {"GuardNetworkPrefix6", "40",
       [&](const SessionServer& s) { return guard(s).network_prefix6 == 40; }},
      {"GuardNetworks", "100", [&](const SessionServer& s) { return guard(s).networks == 100; }},
      {"GuardTableFull", "1", [&](const SessionServer& s) { return !guard(s).table_full_refuses; }},
      {"GuardLoopbackOneSource", "0",
       [&](const SessionServer& s) { return !guard(s).loopback_one_source; }},
      {"GuardDelay", "2000",
       [](const SessionServer& s) {
         return s.access_guard().penalised_delay() == std::chrono::milliseconds(2000);
       }},
      {"GuardExempt", "127.0.0.0/8",
       [](const SessionServer& s) {
         return s.access_guard().guard().Exempt(IpAddress::FromIpv4(0x7f000001));
       }},
  };

  // Every reloaded row has its check, and every check names a reloaded row.
  std::set<std::string_view> checked;
  for (const ReloadCheck& check : checks) {
    EXPECT_TRUE(checked.insert(check.row).second) << check.row << " checked twice";
  }
  std::set<std::string_view> reloaded;
  for (const SettingRow* row : kSettingsCatalogue) {
    if (!row->reload) continue;
    reloaded.insert(row->name);
    EXPECT_TRUE(checked.contains(row->name)) << row->name << " is reloaded but has no check";
  }
  for (std::string_view row : checked) {
    EXPECT_TRUE(reloaded.contains(row)) << row << " is checked but not said to be reloaded";
  }

  Start();
  LoopbackClient before = Accepted();
  // Nothing holds before the reload: each value is only in the new file.
  for (const ReloadCheck& check : checks) {
    EXPECT_FALSE(check.took(*server)) << check.row << " already holds before the reload";
  }
  {
    std::ofstream file(settings_path, std::ios::trunc);
    for (const ReloadCheck& check : checks) file << check.row << "=" << check.value << "\n";
  }
  server->Reload();
  Settle();
  for (const ReloadCheck& check : checks) {
    EXPECT_TRUE(check.took(*server)) << check.row << "=" << check.value << " not applied";
  }
}

}  // namespace
}  // namespace vt::test
