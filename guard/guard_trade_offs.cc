/*
 * Puts the guard's current settings into words, each line opening with the setting's name and
 * value and going on with what that value costs. The text is chosen by the values, so two
 * configurations can give different lines and a different number of them. With the guard on there
 * are seven lines without a shared budget and eight with one. Nothing is changed or checked here.
 */
#include "guard/guard_trade_offs.h"

namespace vt {
namespace {

// The name comes from the catalogue row, so a line shows the setting under the name the row gives
// it, as in "NAME=5: ".
std::string Number(const SettingRow& row, uint32_t value) {
  return std::string(row.name) + "=" + std::to_string(value) + ": ";
}

}  // namespace

std::vector<std::string> GuardTradeOffs(const LoginGuardSettings& s) {
  using namespace setting;
  // With no refusal limit the other settings have nothing to act on, so this single line replaces
  // the whole list.
  if (s.refusals == 0) {
    return {Number(kGuardRefusals, 0) +
            "the guard is off; access codes may be tried without limit"};
  }
  std::vector<std::string> lines = {
      Number(kGuardRefusals, s.refusals) +
          "fewer holds a mistyping client sooner, more lets a "
          "guesser try more codes before each penalty",
      Number(kGuardMaxPenalty, s.max_penalty_seconds) +
          "the longest wait, for a guesser and for an honest client on its address alike",
      Number(kGuardPrefix, s.prefix) +
          (s.prefix == 32 ? "each IPv4 address is a source; clients behind one NAT share it"
                          : "a whole block is one source: its neighbours share a guesser's "
                            "penalty"),
      Number(kGuardAddresses, s.capacity) +
          "sources tracked at once (about 180 bytes each); past them newcomers meet "
          "GuardTableFull",
  };
  // The value shown is the reverse of the flag: refusing newcomers prints 0, letting them ask
  // prints 1. The loopback line below prints its flag directly.
  lines.push_back(Number(kGuardTableFull, s.table_full_refuses ? 0 : 1) +
                  (s.table_full_refuses
                       ? "with every tracked source penalised, newcomers are refused unasked: "
                         "a full table gives a guesser nothing, honest newcomers wait"
                       : "with every tracked source penalised, newcomers ask the key untracked: "
                         "honest newcomers get in, guessers are held by the shared budget "
                         "alone"));
  // Network shares are parts of the shared budget, so without a budget the share line is left out.
  // The remark on untracked newcomers is added only when a full table lets them through.
  if (s.shared_burst == 0) {
    lines.push_back(
        Number(kGuardSharedBurst, 0) +
        "no shared budget: many addresses together get as many codes judged as "
        "they have addresses" +
        (s.table_full_refuses ? std::string() : ", and untracked newcomers without any limit"));
  } else {
    lines.push_back(Number(kGuardSharedBurst, s.shared_burst) +
                    "first-time sources together get this many codes judged, then " +
                    std::to_string(s.shared_refill) +
                    " an hour; while it is spent, first-time clients wait too");
    lines.push_back(
        Number(kGuardNetworkShare, s.network_share) +
        (s.network_share == 0
             ? "no shares: a guesser in one network can spend what every other network needs"
             : "a network's guessers spend only its share; guessers in more networks than "
               "that can still spend the whole budget"));
  }
  lines.push_back(Number(kGuardLoopbackOneSource, s.loopback_one_source ? 1 : 0) +
                  (s.loopback_one_source
                       ? "this machine is one source, whichever loopback address it uses"
                       : "each loopback address counts apart: a local user can rotate "
                         "through 127.0.0.0/8"));
  return lines;
}

}  // namespace vt
