// What a LoginGuard tells its observer, as lines a test can compare.
#pragma once

#include <string>
#include <vector>

#include "guard/login_guard.h"

namespace vt::test {

class GuardLog final : public LoginGuardObserver {
 public:
  void OnPenaltyStarted(const GuardSource& source, uint32_t seconds) override {
    lines.push_back("start " + GuardSourceText(source) + " " + std::to_string(seconds));
  }
  void OnPenaltyEnded(const GuardSource& source) override {
    lines.push_back("end " + GuardSourceText(source));
  }
  void OnSharedBudget(bool empty, const LoginGuardSettings&) override {
    lines.push_back(empty ? "budget empty" : "budget full");
  }
  void OnShareSpent(const GuardSource& network) override {
    lines.push_back("spent " + GuardSourceText(network));
  }
  void OnTableFull(const GuardSource& source, bool refused) override {
    lines.push_back(std::string(refused ? "full, refused " : "full, asks ") +
                    GuardSourceText(source));
  }
  std::vector<std::string> lines;
};

}  // namespace vt::test
