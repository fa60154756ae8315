#include "guard/guard_trade_offs.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

std::string Joined(const LoginGuardSettings& settings) {
  std::string text;
  for (const std::string& line : GuardTradeOffs(settings)) text += line + "\n";
  return text;
}

// What the operator reads for the settings that open a way in: a full
// table letting newcomers ask with no budget holds them by nothing, and
// the guard turned off says so alone.
TEST(GuardTradeOffsTest, EachRiskySettingSaysWhatItCosts) {
  const std::string defaults = Joined({});
  for (const char* expected :
       {"GuardTableFull=0: ", "newcomers are refused unasked", "GuardSharedBurst=600: ",
        "GuardNetworkShare=16: ", "GuardLoopbackOneSource=1: this machine is one source"}) {
    EXPECT_NE(defaults.find(expected), std::string::npos) << expected << "\n" << defaults;
  }
  LoginGuardSettings open;
  open.shared_burst = 0;
  open.table_full_refuses = false;
  open.loopback_one_source = false;
  const std::string risky = Joined(open);
  EXPECT_NE(risky.find("untracked newcomers without any limit"), std::string::npos) << risky;
  EXPECT_NE(risky.find("rotate through 127.0.0.0/8"), std::string::npos) << risky;
  LoginGuardSettings off;
  off.refusals = 0;
  EXPECT_EQ(GuardTradeOffs(off).size(), 1u);
  EXPECT_NE(Joined(off).find("without limit"), std::string::npos);
}

}  // namespace
}  // namespace vt
