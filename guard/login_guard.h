// The login guard: slows down anyone who tries access codes (or identifiers)
// one after another. The key answers a LOGIN or VERIFY in well under a
// millisecond, so without it all 65,536 codes of a key fall in seconds.
//
// Refusals are counted per source (a GuardSource: the address with its low
// bits cleared, an IPv4 address alone and an IPv6 address by its /64 by
// default; for a peer that presented a verified client
// certificate, that certificate, so that clients behind one NAT address do
// not share an attacker's penalty), under three rules. Every loopback
// address is this machine, one source (127.0.0.1), unless
// `loopback_one_source` is off: a local user could otherwise rotate through
// 127.0.0.0/8 as if it were sixteen million machines.
//  - the window: once a source has collected `refusals` of them within
//    `window_seconds` it is penalised for `penalty_seconds`; every further
//    refusal after that doubles the penalty, up to `max_penalty_seconds`,
//    until an accepted login clears the count or the source stays quiet for
//    `forget_seconds`;
//  - the day: once a source has collected `daily_refusals` within a day, each
//    further refusal that day starts the longest penalty, so a source that
//    paces itself under the window's threshold is held too;
//  - the shared budget: sources without an accepted LOGIN or VERIFY within
//    `forget_seconds` (and any source the table has no room for) draw every
//    refusal from one budget of `shared_burst` refusals that refills by
//    `shared_refill` an hour. While it is empty, their LOGIN and VERIFY are
//    refused without asking the key, so many addresses together get no more
//    than one address would over a month. Sources that logged in recently,
//    verified certificates and exempt networks keep their own rules and
//    never wait on it (a certificate does while the table has no room for it).
//    Each network (an IPv4 /24, an IPv6 /48) also has a share of it
//    (NetworkShares): an address draws on its network's share and on the
//    budget, so that an attacker inside a few networks cannot spend what
//    first-time clients from the others need.
// While a source is penalised (or the budget is empty for it) the command
// families answer its LOGIN and VERIFY exactly as a refusal, without asking
// the key, so a client cannot tell a penalty from a wrong code. Requests
// answered that way do not lengthen a penalty: a client that has been given
// the right code gets in as soon as the penalty ends.
//
// Shared addresses: an (address, client name) pair whose LOGIN was accepted
// within `forget_seconds` may still ask the key while its source is
// penalised, with `pair_refusals` refusals per window of its own before the
// pair is penalised too. So a stranger on a company's NAT address must also
// guess an honest client's name before that client is locked out with it.
//
// Pure: no I/O, time passed in (seconds), one thread. Memory is bounded:
// `capacity` sources of about 180 bytes each (an 88-byte entry, its hash
// index and its place among the penalties), and as many pairs of about 130
// bytes. When the table is full, the quiet source that never logged in and
// was refused longest ago makes room, then one that did; a penalised source
// never does. With every entry penalised, a new source cannot be tracked:
// by default it is refused without asking the key (`table_full_refuses`),
// else it asks and only the shared budget holds it. Every request costs
// O(1) or O(log n): hash lookups, list splices, penalties kept by their end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "guard/guard_source.h"
#include "guard/ip_network.h"
#include "guard/network_shares.h"
#include "guard/token_bucket.h"
#include "platform/settings_catalogue.h"

namespace vt {

struct LoginGuardSettings {
  // Refusals in the window that start a penalty; 0 turns the guard off.
  uint32_t refusals = setting::kGuardRefusals.default_number;
  uint32_t window_seconds = setting::kGuardWindow.default_number;
  // The first penalty; each further refusal doubles it.
  uint32_t penalty_seconds = setting::kGuardPenalty.default_number;
  uint32_t max_penalty_seconds = setting::kGuardMaxPenalty.default_number;
  // Quiet time after which a source starts afresh.
  uint32_t forget_seconds = setting::kGuardForget.default_number;
  // Block size: addresses that share this many leading bits.
  uint32_t prefix = setting::kGuardPrefix.default_number;
  uint32_t prefix6 = setting::kGuardPrefix6.default_number;
  // Sources remembered at most (and as many pairs).
  uint32_t capacity = setting::kGuardAddresses.default_number;
  // Refusals per source per day; 0: no daily limit.
  uint32_t daily_refusals = setting::kGuardDailyRefusals.default_number;
  // The shared budget's size (0: none) and what it regains per hour.
  uint32_t shared_burst = setting::kGuardSharedBurst.default_number;
  uint32_t shared_refill = setting::kGuardSharedRefill.default_number;
  uint32_t pair_refusals = 3;  // per window, for a pair asking during a penalty
  IpNetworkList exempt;        // never counted, never penalised
  // Every loopback address counts as 127.0.0.1.
  bool loopback_one_source = setting::kGuardLoopbackOneSource.default_number != 0;
  // Each network's share is 1/network_share of the shared budget; 0: no shares.
  uint32_t network_share = setting::kGuardNetworkShare.default_number;
  uint32_t network_prefix = setting::kGuardNetworkPrefix.default_number;
  uint32_t network_prefix6 = setting::kGuardNetworkPrefix6.default_number;
  uint32_t networks = setting::kGuardNetworks.default_number;  // shares remembered at most
  // A newcomer the full table cannot track is refused unasked (else it asks).
  bool table_full_refuses = setting::kGuardTableFull.default_number == 0;
};

struct LoginGuardFigures {
  size_t penalised_now = 0;          // sources under a penalty
  size_t tracked = 0;                // sources remembered
  size_t pairs = 0;                  // (address, client name) pairs remembered
  uint64_t refusals = 0;             // refusals by the key (exempt addresses included)
  uint64_t penalised_requests = 0;   // answered as refused during a penalty, without the key
  uint64_t penalties = 0;            // penalties started
  uint64_t connections_refused = 0;  // closed at accept: not in the allow-list
  uint64_t shared_budget_left = 0;   // refusals left in the shared budget
  bool shared_budget_empty = false;  // since it emptied, until it is full again
  uint64_t budget_requests = 0;      // answered as refused: shared budget empty
  uint64_t pair_requests = 0;        // asked the key as a pair during a penalty
  uint64_t evictions = 0;            // quiet sources forgotten to make room
  // The shares by network.
  size_t networks_tracked = 0;     // networks that spent some of their share
  size_t networks_spent = 0;       // of those, the ones with nothing left
  uint64_t share_requests = 0;     // answered as refused: the network's share empty
  uint64_t network_evictions = 0;  // quiet networks forgotten to make room
  // Newcomers the full table could not track.
  uint64_t table_full_refused = 0;  // answered as refused without asking the key
  uint64_t table_full_asked = 0;    // let through to ask the key untracked
};

// What the guard says before the key is asked.
enum class GuardAnswer {
  kAsk,
  kAskAsPair,    // the source is held, but this pair may ask; report with RefusedAsPair
  kPenalised,    // answer as refused without asking the key
  kBudgetEmpty,  // the same, for want of the shared budget
  kShareEmpty,   // the same, for want of the network's share of it
  kTableFull,    // the same: a newcomer the full table cannot track
};

// Whether the answer is to refuse without asking the key.
constexpr bool RefusedUnasked(GuardAnswer answer) {
  return answer != GuardAnswer::kAsk && answer != GuardAnswer::kAskAsPair;
}

// Told when a source's penalty starts (not when it is extended) and ends
// (never when it is forgotten), and when the shared budget empties and
// when it is full again.
class LoginGuardObserver {
 public:
  virtual ~LoginGuardObserver() = default;
  virtual void OnPenaltyStarted(const GuardSource& source, uint32_t seconds) = 0;
  virtual void OnPenaltyEnded(const GuardSource& source) = 0;
  virtual void OnSharedBudget(bool /*empty*/, const LoginGuardSettings& /*settings*/) {}
  // A network's share emptied (not when it was already empty).
  virtual void OnShareSpent(const GuardSource& /*network*/) {}
  // A newcomer the full table cannot track asked; `refused`: unasked.
  virtual void OnTableFull(const GuardSource& /*source*/, bool /*refused*/) {}
};

class LoginGuard {
 public:
  explicit LoginGuard(LoginGuardSettings settings = {});

  // Forgets every source and pair and applies new settings; the running
  // totals and what is left of the shared budget stay, so that a restart
  // does not hand out a fresh budget.
  void Reconfigure(LoginGuardSettings settings);
  const LoginGuardSettings& settings() const { return settings_; }
  void set_observer(LoginGuardObserver* observer) { observer_ = observer; }

  // `peer` is who asks: the peer's own address (a /32, counted in its block
  // of `prefix` bits) or a verified client certificate (counted on its own).
  // The forms taking an IPv4 address stand for its /32.
  //
  // Asked before the key. `name` is the client name the request comes with
  // (empty when there is none).
  GuardAnswer Check(const GuardSource& peer, std::string_view name, int64_t now);
  // Check without a name: true when the request is to be refused unasked.
  bool Penalised(const GuardSource& peer, int64_t now) {
    return RefusedUnasked(Check(peer, {}, now));
  }
  // The key refused the code or identifier that `peer` presented.
  void Refused(const GuardSource& peer, int64_t now);
  // The same, for a request that Check let through as a pair.
  void RefusedAsPair(const GuardSource& peer, std::string_view name, int64_t now);
  // The key accepted: the source has logged in recently, its count starts
  // afresh (a penalty running is left to end), and with a name the pair
  // is remembered.
  void Accepted(const GuardSource& peer, int64_t now, std::string_view name = {});

  GuardAnswer Check(uint32_t address, std::string_view name, int64_t now) {
    return Check(Peer(address), name, now);
  }
  bool Penalised(uint32_t address, int64_t now) { return Penalised(Peer(address), now); }
  void Refused(uint32_t address, int64_t now) { Refused(Peer(address), now); }
  void RefusedAsPair(uint32_t address, std::string_view name, int64_t now) {
    RefusedAsPair(Peer(address), name, now);
  }
  void Accepted(uint32_t address, int64_t now, std::string_view name = {}) {
    Accepted(Peer(address), now, name);
  }
  // Ends the penalties that are over by `now`. The server calls it every
  // second; a request from a source whose penalty is over ends it too.
  void EndPenalties(int64_t now);
  // Lets an empty shared budget refill by `now` (and say so when full):
  // the server calls it every second, so the news does not wait for a request.
  void RefillBudget(int64_t now);
  // The networks whose share is spent, as of the last call that told the
  // time (the server's timer tells it every second).
  NetworkShares::Spent SpentNetworks(size_t limit) const {
    return shares_.SpentAt(last_now_, limit);
  }
  // Counts a connection closed because its address may not connect.
  void CountRefusedConnection() { ++figures_.connections_refused; }

  bool Exempt(const IpAddress& address) const { return settings_.exempt.Contains(address); }
  bool Exempt(uint32_t address) const { return Exempt(IpAddress::FromIpv4(address)); }
  // Exempt networks hold addresses: a certificate is never exempt by itself.
  bool Exempt(const GuardSource& peer) const {
    return !peer.certificate() && Exempt(peer.Address());
  }
  LoginGuardFigures figures() const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kDaySeconds = 86400;

  // Quiet entries are in one of two intrusive lists; penalised ones are
  // kept apart, ordered by their end.
  enum ListId : uint8_t { kFresh, kKnown, kPenalisedList };

  struct Entry {
    GuardSource source;
    int64_t window_start = 0;
    int64_t last_refusal = 0;
    int64_t penalty_end = 0;
    int64_t day_start = 0;
    int64_t last_accepted = kNever;
    uint32_t refusals = 0;      // in the current window
    uint32_t penalties = 0;     // penalties so far; the next lasts penalty << penalties
    uint32_t day_refusals = 0;  // since day_start
    uint32_t prev = kNone;
    uint32_t next = kNone;
    ListId list = kFresh;
  };
  // An intrusive list of entries by index, oldest first.
  struct List {
    uint32_t head = kNone;
    uint32_t tail = kNone;
  };
  struct PairKey {
    GuardSource source;
    std::array<char, 16> name{};
    bool operator==(const PairKey&) const = default;
  };
  struct PairKeyHash {
    size_t operator()(const PairKey& key) const;
  };
  struct Pair {
    int64_t last_accepted = 0;
    int64_t window_start = 0;
    int64_t penalty_end = 0;
    uint32_t refusals = 0;
    uint32_t penalties = 0;
  };

  static GuardSource Peer(uint32_t address) { return GuardSource::Ipv4Block(address, 32); }
  bool Active() const { return settings_.refusals != 0; }
  // Who asks, as counted: a loopback address as this machine's one address.
  GuardSource Local(const GuardSource& peer) const {
    if (peer.certificate()) return peer;
    return *AddressPeer(peer.Address(), settings_.loopback_one_source);
  }
  // The answer for a request held back by `why`: a known pair may still ask.
  GuardAnswer Hold(const GuardSource& peer, std::string_view name, int64_t now, GuardAnswer why,
                   uint64_t& count);
  bool ShareEmpty(const GuardSource& peer, int64_t now);
  void SpendShare(const GuardSource& peer, int64_t now);
  // The entry a peer is counted in: its address block, or its certificate.
  GuardSource SourceOf(const GuardSource& peer) const {
    if (peer.certificate()) return peer;
    return GuardSource::Of(peer.Address(), settings_.prefix, settings_.prefix6);
  }
  PairKey PairKeyOf(const GuardSource& peer, std::string_view name) const;
  bool Recent(const Entry& entry, int64_t now) const;
  // Whether a refusal of `source` (at `index`, kNone when not remembered)
  // draws on the shared budget.
  bool OnBudget(const GuardSource& source, uint32_t index, int64_t now) const;
  bool HasRoom() const;  // Insert would find an entry
  uint32_t Find(const GuardSource& source) const;
  uint32_t Insert(const GuardSource& source);  // kNone when every entry is penalised
  void Erase(uint32_t index);
  void Unlink(uint32_t index);
  void Append(uint32_t index, ListId list);
  ListId QuietList(const Entry& entry, int64_t now) const;
  void StartPenalty(uint32_t index, int64_t now, uint32_t seconds);
  void EndPenalty(uint32_t index, int64_t now);
  uint32_t PenaltyLength(uint32_t penalties_before) const;
  // The day's count, restarted when a day has passed; true once over the limit.
  bool CountDay(Entry& entry, int64_t now) const;
  Pair* FindPair(const GuardSource& peer, std::string_view name, int64_t now);
  void RememberPair(const GuardSource& peer, std::string_view name, int64_t now);

  bool BudgetApplies() const { return settings_.shared_burst != 0; }
  void Refill(int64_t now);  // and says when an empty budget is full again
  bool BudgetEmpty(int64_t now);
  void SpendBudget(int64_t now);

  LoginGuardSettings settings_;
  LoginGuardObserver* observer_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;  // indices of erased entries, reused first
  std::unordered_map<GuardSource, uint32_t, GuardSourceHash> index_;
  std::array<List, 2> lists_;                         // kFresh and kKnown, by last refusal
  std::set<std::pair<int64_t, uint32_t>> penalties_;  // (end, index), soonest first
  std::unordered_map<PairKey, Pair, PairKeyHash> pairs_;
  TokenBucket budget_;
  bool budget_empty_ = false;
  NetworkShares shares_;
  int64_t last_now_ = 0;
  LoginGuardFigures figures_;
};

}  // namespace vt
