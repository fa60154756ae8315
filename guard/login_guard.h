// The login guard: slows down anyone who tries access codes (or identifiers)
// one after another. The key answers a LOGIN or VERIFY in well under a
// millisecond, so without it all 65,536 codes of a key fall in seconds.
//
// Refusals are counted per source block (the address with its low bits
// cleared, /32 by default). Once a block has collected `refusals` of them
// within `window_seconds` it is penalised for `penalty_seconds`; every
// further refusal after that doubles the penalty, up to `max_penalty_seconds`,
// until an accepted login clears the block or it stays quiet for
// `forget_seconds`. While a block is penalised the command families answer
// its LOGIN and VERIFY requests exactly as a refusal, without asking the key,
// so a client cannot tell a penalty from a wrong code and learns nothing.
// Requests answered during a penalty do not lengthen it: a client that has
// been given the right code gets in as soon as the penalty ends.
//
// Pure: no I/O, time passed in (seconds), one thread. Memory is bounded by
// `capacity` blocks; when full, the block refused longest ago is forgotten
// first, and a penalised block only when no other is left (the oldest
// penalty first). Every request costs O(1): a hash lookup and list splices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "guard/ipv4_network.h"
#include "platform/settings_catalogue.h"

namespace vt {

struct LoginGuardSettings {
  // Refusals in the window that start a penalty; 0 turns the guard off.
  uint32_t refusals = setting::kGuardRefusals.default_number;
  uint32_t window_seconds = setting::kGuardWindow.default_number;
  // The first penalty; each further refusal doubles it.
  uint32_t penalty_seconds = setting::kGuardPenalty.default_number;
  uint32_t max_penalty_seconds = setting::kGuardMaxPenalty.default_number;
  // Quiet time after which a block starts afresh.
  uint32_t forget_seconds = setting::kGuardForget.default_number;
  // Block size: addresses that share this many leading bits.
  uint32_t prefix = setting::kGuardPrefix.default_number;
  uint32_t capacity = setting::kGuardAddresses.default_number;  // blocks remembered at most
  Ipv4NetworkList exempt;                                       // never counted, never penalised
};

struct LoginGuardFigures {
  size_t penalised_now = 0;          // blocks under a penalty
  size_t tracked = 0;                // blocks remembered
  uint64_t refusals = 0;             // refusals by the key (exempt addresses included)
  uint64_t penalised_requests = 0;   // answered as refused without asking the key
  uint64_t penalties = 0;            // penalties started
  uint64_t connections_refused = 0;  // closed at accept: not in the allow-list
};

// Told when a block's penalty starts (not when it is extended) and ends.
class LoginGuardObserver {
 public:
  virtual ~LoginGuardObserver() = default;
  virtual void OnPenaltyStarted(const Ipv4Network& block, uint32_t seconds) = 0;
  virtual void OnPenaltyEnded(const Ipv4Network& block) = 0;
};

class LoginGuard {
 public:
  explicit LoginGuard(LoginGuardSettings settings = {});

  // Forgets every block and applies new settings; the running totals stay.
  void Reconfigure(LoginGuardSettings settings);
  const LoginGuardSettings& settings() const { return settings_; }
  void set_observer(LoginGuardObserver* observer) { observer_ = observer; }

  // Asked before the key: true when `address` is penalised at `now`; the
  // caller then answers as a refusal and does not ask the key.
  bool Penalised(uint32_t address, int64_t now);
  // The key refused the code or identifier that `address` presented.
  void Refused(uint32_t address, int64_t now);
  // The key accepted: the address's block starts afresh.
  void Accepted(uint32_t address);
  // Ends the penalties that are over by `now`. The server calls it every
  // second; a request from a block whose penalty is over ends it too.
  void EndPenalties(int64_t now);
  // Counts a connection closed because its address may not connect.
  void CountRefusedConnection() { ++figures_.connections_refused; }

  bool Exempt(uint32_t address) const { return settings_.exempt.Contains(address); }
  LoginGuardFigures figures() const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Entry {
    uint32_t block = 0;
    uint32_t refusals = 0;   // in the current window
    uint32_t penalties = 0;  // penalties so far; the next lasts penalty << penalties
    int64_t window_start = 0;
    int64_t last_refusal = 0;
    int64_t penalty_end = 0;
    bool penalised = false;
    uint32_t prev = kNone;
    uint32_t next = kNone;
  };
  // An intrusive list of entries by index, oldest first.
  struct List {
    uint32_t head = kNone;
    uint32_t tail = kNone;
  };

  bool Active() const { return settings_.refusals != 0; }
  uint32_t BlockOf(uint32_t address) const { return address & PrefixMask(settings_.prefix); }
  uint32_t Find(uint32_t block) const;
  uint32_t Insert(uint32_t block);
  void Erase(uint32_t index);
  void Unlink(List& list, uint32_t index);
  void Append(List& list, uint32_t index);
  List& ListOf(const Entry& entry) { return entry.penalised ? penalised_ : quiet_; }
  void StartPenalty(uint32_t index, int64_t now);
  void EndPenalty(uint32_t index);
  uint32_t PenaltyLength(uint32_t penalties_before) const;

  LoginGuardSettings settings_;
  LoginGuardObserver* observer_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;                    // indices of erased entries, reused first
  std::unordered_map<uint32_t, uint32_t> index_;  // block -> index in entries_
  List quiet_;                                    // not penalised, by last refusal
  List penalised_;                                // by the start of their latest penalty
  LoginGuardFigures figures_;
};

}  // namespace vt
