/*
 * Decides whether a login attempt may be judged at all, and learns from the outcome. Check is
 * asked first; the caller then reports the result through Refused, RefusedAsPair or Accepted, and
 * these move the counts. A tracked source has a slot in entries_, found through index_, and sits
 * either in one of two quiet lists, ordered for eviction, or in penalties_, ordered by end time.
 * Sources without a recent accepted login also draw on a shared budget and on their network's
 * share of it. A client and name that logged in before form a pair, which may still ask while its
 * source is held.
 */
#include "guard/login_guard.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vt {

// Going through Reconfigure gives the first settings the same limits as later ones.
LoginGuard::LoginGuard(LoginGuardSettings settings) { Reconfigure(std::move(settings)); }

void LoginGuard::Reconfigure(LoginGuardSettings settings) {
  // Kept for the comparison below, which sees limited values on both sides: a prefix of 40 read
  // twice compares as 32 and 32, and so does not empty the table.
  const LoginGuardSettings old = settings_;
  settings_ = std::move(settings);
  settings_.prefix = std::min<uint32_t>(settings_.prefix, 32);
  settings_.prefix6 = std::min<uint32_t>(settings_.prefix6, 128);
  settings_.capacity = std::max<uint32_t>(settings_.capacity, 1);
  settings_.window_seconds = std::max<uint32_t>(settings_.window_seconds, 1);
  settings_.penalty_seconds = std::max<uint32_t>(settings_.penalty_seconds, 1);
  // Must follow the line that raises the penalty to at least 1, so that the maximum is never below
  // the first penalty.
  settings_.max_penalty_seconds =
      std::max(settings_.max_penalty_seconds, settings_.penalty_seconds);
  settings_.pair_refusals = std::max<uint32_t>(settings_.pair_refusals, 1);
  // Budget and shares are configured before the early return, so new values reach them even when
  // the tracked sources stay.
  budget_.Configure(settings_.shared_burst, settings_.shared_refill);
  shares_.Configure({.divisor = settings_.network_share,
                     .prefix = settings_.network_prefix,
                     .prefix6 = settings_.network_prefix6,
                     .capacity = settings_.networks,
                     .burst = settings_.shared_burst,
                     .refill = settings_.shared_refill});
  // What is remembered stays, so reading the settings again is no way out
  // of a penalty; only blocks of another size, or a smaller table, start
  // afresh (so does counting loopback otherwise: its entries mean another thing).
  if (!entries_.empty() && old.prefix == settings_.prefix && old.prefix6 == settings_.prefix6 &&
      old.capacity <= settings_.capacity &&
      old.loopback_one_source == settings_.loopback_one_source) {
    return;
  }
  while (!penalties_.empty()) EndPenalty(penalties_.begin()->second, 0);
  // Each running penalty was ended first, so the observer hears of its end and penalties_ holds no
  // index into the slots dropped here.
  entries_.clear();
  free_.clear();
  index_.clear();
  lists_ = {};
  pairs_.clear();
  figures_.penalised_now = 0;
}

size_t LoginGuard::PairKeyHash::operator()(const PairKey& key) const {
  size_t hash = GuardSourceHash{}(key.source);
  for (char c : key.name) hash = hash * 131 + static_cast<unsigned char>(c);
  return hash;
}

LoginGuard::PairKey LoginGuard::PairKeyOf(const GuardSource& peer, std::string_view name) const {
  // A pair is one client: an IPv4 address, an IPv6 host's /64, a certificate.
  PairKey key{.source = peer.family == GuardSource::Family::kIpv6
                            ? GuardSource::Of(peer.Address(), 32, kIpv6SourcePrefix)
                            : peer};
  // The copy is bounded by the array, so a long name is cut and names that agree that far share
  // one pair.
  std::memcpy(key.name.data(), name.data(), std::min(name.size(), key.name.size()));
  return key;
}

// The marker is tested before the subtraction, so it never enters the arithmetic. With a forget
// time of 3600, a login accepted at 1000 is recent up to 4599 and no longer at 4600.
bool LoginGuard::Recent(const Entry& entry, int64_t now) const {
  return entry.last_accepted != kNever && now - entry.last_accepted < settings_.forget_seconds;
}

bool LoginGuard::OnBudget(const GuardSource& source, uint32_t index, int64_t now) const {
  // A verified certificate is one client, vouched for by the site's CA: it
  // keeps its own rules for as long as the table can hold it.
  if (source.certificate()) return index == kNone && !HasRoom();
  return index == kNone || !Recent(entries_[index], now);
}

// Has to agree with Insert: there is room below capacity or when a quiet source can be evicted. It
// is false only when the table is full and all its sources are penalised.
bool LoginGuard::HasRoom() const {
  return index_.size() < settings_.capacity || lists_[kFresh].head != kNone ||
         lists_[kKnown].head != kNone;
}

uint32_t LoginGuard::Find(const GuardSource& source) const {
  auto it = index_.find(source);
  return it == index_.end() ? kNone : it->second;
}

// Returns kNone when nothing can be evicted, so callers must test the index. The source must not
// be tracked yet; callers make sure with Find.
uint32_t LoginGuard::Insert(const GuardSource& source) {
  if (index_.size() >= settings_.capacity) {
    // Full: a quiet source that never logged in goes first, then one that
    // did; a live penalty is never forgotten.
    const uint32_t victim =
        lists_[kFresh].head != kNone ? lists_[kFresh].head : lists_[kKnown].head;
    if (victim == kNone) return kNone;
    // Erase puts the slot on top of free_, so the branch below takes that same slot again and
    // entries_ does not grow.
    Erase(victim);
    ++figures_.evictions;
  }
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    // A reused slot must not pass the old source's counts and times on to the new one.
    entries_[index] = Entry{};
  } else {
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[index].source = source;
  index_.emplace(source, index);
  Append(index, kFresh);
  return index;
}

// The slot keeps its contents until it is reused; only the ways to reach it are removed. The list
// is read before anything else because it says whether a penalty is being dropped.
void LoginGuard::Erase(uint32_t index) {
  Entry& entry = entries_[index];
  if (entry.list == kPenalisedList) --figures_.penalised_now;
  Unlink(index);
  index_.erase(entry.source);
  free_.push_back(index);
}

// penalties_ is keyed by end time and index, so penalty_end must still hold the value the entry
// was appended with. In a quiet list, a missing neighbour means that the head or tail moves
// instead.
void LoginGuard::Unlink(uint32_t index) {
  Entry& entry = entries_[index];
  if (entry.list == kPenalisedList) {
    penalties_.erase({entry.penalty_end, index});
    return;
  }
  List& list = lists_[entry.list];
  (entry.prev == kNone ? list.head : entries_[entry.prev].next) = entry.next;
  (entry.next == kNone ? list.tail : entries_[entry.next].prev) = entry.prev;
  entry.prev = entry.next = kNone;
}

// The entry must be unlinked first, and for a penalty its penalty_end already set, since that
// becomes the key. Appending at the tail leaves the longest untouched source at the head, where
// Insert picks its victim.
void LoginGuard::Append(uint32_t index, ListId id) {
  Entry& entry = entries_[index];
  entry.list = id;
  if (id == kPenalisedList) {
    penalties_.emplace(entry.penalty_end, index);
    return;
  }
  List& list = lists_[id];
  entry.prev = list.tail;
  entry.next = kNone;
  (list.tail == kNone ? list.head : entries_[list.tail].next) = index;
  list.tail = index;
}

LoginGuard::ListId LoginGuard::QuietList(const Entry& entry, int64_t now) const {
  return Recent(entry, now) ? kKnown : kFresh;
}

// Doubles with each earlier penalty: with 60 and a maximum of 3600 the lengths are 60, 120, 240,
// 480, 960, 1920, then 3600 instead of 3840. The shift is done in 64 bits so that it cannot
// overflow below 32; from 32 on even a first penalty of 1 would exceed any 32-bit maximum.
uint32_t LoginGuard::PenaltyLength(uint32_t penalties_before) const {
  const uint64_t max = settings_.max_penalty_seconds;
  if (penalties_before >= 32) return static_cast<uint32_t>(max);
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{settings_.penalty_seconds} << penalties_before, max));
}

// The caller works out the length beforehand, from the count of penalties before this one. The cap
// at 32 matches the point where PenaltyLength stops shifting.
void LoginGuard::StartPenalty(uint32_t index, int64_t now, uint32_t seconds) {
  Entry& entry = entries_[index];
  const bool started = entry.list != kPenalisedList;
  Unlink(index);  // by its old end
  entry.penalties = std::min<uint32_t>(entry.penalties + 1, 32);
  entry.penalty_end = now + seconds;
  Append(index, kPenalisedList);
  // A source already penalised only gets a new end; counting it again would leave penalised_now
  // too high after its single EndPenalty.
  if (!started) return;
  ++figures_.penalised_now;
  ++figures_.penalties;
  if (observer_ != nullptr) observer_->OnPenaltyStarted(entry.source, seconds);
}

// The count of penalties survives, so the next refusal within the forget time is penalised at
// once, and for longer.
void LoginGuard::EndPenalty(uint32_t index, int64_t now) {
  Entry& entry = entries_[index];
  Unlink(index);
  --figures_.penalised_now;
  Append(index, QuietList(entry, now));
  if (observer_ != nullptr) observer_->OnPenaltyEnded(entry.source);
}

// A day starts with the first refusal counted in it, not at midnight, and starts again if the
// clock went back. With a limit of 100 the 99th refusal returns false, the 100th and later ones
// true; a limit of 0 turns this off.
bool LoginGuard::CountDay(Entry& entry, int64_t now) const {
  if (now - entry.day_start >= kDaySeconds || now < entry.day_start) {
    entry.day_start = now;
    entry.day_refusals = 0;
  }
  entry.day_refusals = std::min<uint32_t>(entry.day_refusals + 1, 0xFFFFFFFFu - 1);
  return settings_.daily_refusals != 0 && entry.day_refusals >= settings_.daily_refusals;
}

// A stale pair is treated as absent but stays in pairs_ until RememberPair needs the room.
LoginGuard::Pair* LoginGuard::FindPair(const GuardSource& peer, std::string_view name,
                                       int64_t now) {
  if (name.empty()) return nullptr;
  auto it = pairs_.find(PairKeyOf(peer, name));
  if (it == pairs_.end() || now - it->second.last_accepted >= settings_.forget_seconds) {
    return nullptr;
  }
  return &it->second;
}

void LoginGuard::RememberPair(const GuardSource& peer, std::string_view name, int64_t now) {
  const PairKey key = PairKeyOf(peer, name);
  // A known pair skips this, so it can be renewed even when the table is full.
  if (pairs_.size() >= settings_.capacity && !pairs_.contains(key)) {
    // Only accepted logins make pairs; those not renewed within the forget
    // time make room. With none of them stale the new pair is not kept.
    std::erase_if(pairs_, [&](const auto& item) {
      return now - item.second.last_accepted >= settings_.forget_seconds;
    });
    if (pairs_.size() >= settings_.capacity) return;
  }
  // Replaces the whole pair, so an accepted login also resets its refusals and its penalties.
  pairs_[key] = Pair{.last_accepted = now};
}

// budget_empty_ holds what the observer was last told, so it hears of the change and not of every
// request in between.
void LoginGuard::Refill(int64_t now) {
  if (budget_.Refill(now) && budget_empty_) {
    budget_empty_ = false;
    if (observer_ != nullptr) observer_->OnSharedBudget(false, settings_);
  }
}

// Refills first, so that time passed since the last call counts before the budget is judged.
bool LoginGuard::BudgetEmpty(int64_t now) {
  if (!BudgetApplies()) return false;
  Refill(now);
  return budget_.Empty(now);
}

void LoginGuard::SpendBudget(int64_t now) {
  if (!BudgetApplies()) return;
  Refill(now);
  budget_.Spend(now);
  if (budget_.Empty(now) && !budget_empty_) {
    budget_empty_ = true;
    if (observer_ != nullptr) observer_->OnSharedBudget(true, settings_);
  }
}

// A certificate belongs to no network: only the shared budget holds it.
bool LoginGuard::ShareEmpty(const GuardSource& peer, int64_t now) {
  return !peer.certificate() && shares_.Empty(shares_.NetworkOf(peer.Address()), now);
}

void LoginGuard::SpendShare(const GuardSource& peer, int64_t now) {
  if (peer.certificate()) return;
  const GuardSource network = shares_.NetworkOf(peer.Address());
  if (shares_.Spend(network, now) && observer_ != nullptr) observer_->OnShareSpent(network);
}

// The caller passes in the figure for its own reason, which goes up only if the request is really
// held. A pair with no running penalty of its own gets through instead.
GuardAnswer LoginGuard::Hold(const GuardSource& peer, std::string_view name, int64_t now,
                             GuardAnswer why, uint64_t& count) {
  if (const Pair* pair = FindPair(peer, name, now); pair && now >= pair->penalty_end) {
    ++figures_.pair_requests;
    return GuardAnswer::kAskAsPair;
  }
  ++count;
  return why;
}

// Tests run from the source's own penalty to the table, then the network's share, then the shared
// budget; the first that holds gives the answer. No refusal is counted and no budget spent here,
// as that waits for the outcome.
GuardAnswer LoginGuard::Check(const GuardSource& asker, std::string_view name, int64_t now) {
  if (!Active() || Exempt(asker)) return GuardAnswer::kAsk;
  last_now_ = now;
  const GuardSource peer = Local(asker);
  const GuardSource source = SourceOf(peer);
  const uint32_t index = Find(source);
  if (index != kNone && entries_[index].list == kPenalisedList) {
    // A penalty of 60 seconds started at 1000 still holds at 1059 and is over at 1060, even if
    // EndPenalties has not run since.
    if (now >= entries_[index].penalty_end) {
      EndPenalty(index, now);
    } else {
      return Hold(peer, name, now, GuardAnswer::kPenalised, figures_.penalised_requests);
    }
  }
  if (index == kNone && !HasRoom()) {
    const bool refuse = settings_.table_full_refuses;
    if (observer_ != nullptr) observer_->OnTableFull(source, refuse);
    if (refuse) return Hold(peer, name, now, GuardAnswer::kTableFull, figures_.table_full_refused);
    // A newcomer let past a full table still goes through the share and budget tests below.
    ++figures_.table_full_asked;
  }
  if (OnBudget(source, index, now)) {
    if (ShareEmpty(peer, now)) {
      return Hold(peer, name, now, GuardAnswer::kShareEmpty, figures_.share_requests);
    }
    if (BudgetEmpty(now)) {
      return Hold(peer, name, now, GuardAnswer::kBudgetEmpty, figures_.budget_requests);
    }
  }
  return GuardAnswer::kAsk;
}

void LoginGuard::Refused(const GuardSource& asker, int64_t now) {
  // Counted before the test, so the figure includes refusals of exempt peers and those made while
  // the guard is off.
  ++figures_.refusals;
  if (!Active() || Exempt(asker)) return;
  last_now_ = now;
  const GuardSource peer = Local(asker);
  const GuardSource source = SourceOf(peer);
  uint32_t index = Find(source);
  // Inserting comes before OnBudget, which charges a certificate only if it could not get a slot.
  if (index == kNone) index = Insert(source);
  if (OnBudget(source, index, now)) {
    SpendBudget(now);
    SpendShare(peer, now);
  }
  if (index == kNone) return;  // no room: the shared budget is all that holds it
  Entry& entry = entries_[index];
  // An overdue penalty is closed first, so that a new one counts as started and the observer is
  // told.
  if (entry.list == kPenalisedList && now >= entry.penalty_end) EndPenalty(index, now);
  if (entry.list != kPenalisedList && now - entry.last_refusal >= settings_.forget_seconds) {
    entry.penalties = 0;  // quiet long enough: a fresh start
  }
  // The window is fixed, not sliding: it opens with a refusal, and the first refusal at or after
  // its end opens the next.
  if (now - entry.window_start >= settings_.window_seconds) {
    entry.window_start = now;
    entry.refusals = 0;
  }
  entry.refusals = std::min<uint32_t>(entry.refusals + 1, settings_.refusals);
  entry.last_refusal = now;
  if (CountDay(entry, now)) {
    // With 5 refusals allowed, a first penalty of 60 and no daily limit reached, the fifth refusal
    // in a window costs 60 seconds. Once that is over, a single further refusal within the forget
    // time costs 120.
    StartPenalty(index, now, settings_.max_penalty_seconds);
  } else if (entry.refusals >= settings_.refusals || entry.penalties > 0) {
    StartPenalty(index, now, PenaltyLength(entry.penalties));
  } else {
    const ListId list = entry.list;
    Unlink(index);  // most recently refused last
    Append(index, list);
  }
}

// For outcomes of requests that Check answered with kAskAsPair. If the pair has gone stale since,
// the refusal is charged to the source, and Refused then does the counting, so it is not counted
// twice.
void LoginGuard::RefusedAsPair(const GuardSource& asker, std::string_view name, int64_t now) {
  const GuardSource peer = Local(asker);
  Pair* pair = Active() && !Exempt(asker) ? FindPair(peer, name, now) : nullptr;
  if (pair == nullptr) {
    Refused(asker, now);
    return;
  }
  ++figures_.refusals;
  // The pair's refusals count towards its source's day as well, so a name
  // does not buy a way around the daily limit.
  bool over_day = false;
  // The source is only looked up, not inserted. Its daily count rises, but its own penalty, the
  // shared budget and the network's share are left alone.
  if (const uint32_t index = Find(SourceOf(peer)); index != kNone) {
    over_day = CountDay(entries_[index], now);
  }
  if (now - pair->window_start >= settings_.window_seconds) {
    pair->window_start = now;
    pair->refusals = 0;
  }
  pair->refusals = std::min(pair->refusals + 1, settings_.pair_refusals);
  if (over_day) {
    pair->penalty_end = now + settings_.max_penalty_seconds;
  } else if (pair->refusals >= settings_.pair_refusals || pair->penalties > 0) {
    // The length is taken before the count goes up, so the first penalty has its plain length and
    // the next is doubled.
    pair->penalty_end = now + PenaltyLength(pair->penalties);
    pair->penalties = std::min<uint32_t>(pair->penalties + 1, 32);
  }
}

void LoginGuard::Accepted(const GuardSource& asker, int64_t now, std::string_view name) {
  if (!Active() || Exempt(asker)) return;
  last_now_ = now;
  const GuardSource peer = Local(asker);
  const GuardSource source = SourceOf(peer);
  uint32_t index = Find(source);
  if (index == kNone) index = Insert(source);
  if (index != kNone) {
    Entry& entry = entries_[index];
    if (entry.list == kPenalisedList && now >= entry.penalty_end) EndPenalty(index, now);
    // Set even while a penalty runs, so that EndPenalty later puts the source in the known list,
    // which is evicted last.
    entry.last_accepted = now;
    entry.refusals = 0;
    if (entry.list != kPenalisedList) {
      // A penalty running was earned by someone at this address; an accepted
      // login clears the count only when none is.
      entry.penalties = 0;
      Unlink(index);
      Append(index, kKnown);
    }
  }
  // Done even when the source found no slot, so the client can still get through as a pair later.
  if (!name.empty()) RememberPair(peer, name, now);
}

// EndPenalty takes the first element out of penalties_, which is what moves this loop on.
void LoginGuard::EndPenalties(int64_t now) {
  // Soonest first: the first that still runs ends the walk.
  while (!penalties_.empty() && penalties_.begin()->first <= now) {
    EndPenalty(penalties_.begin()->second, now);
  }
}

// Lets the observer hear that the budget has recovered without waiting for the next login attempt.
void LoginGuard::RefillBudget(int64_t now) {
  last_now_ = now;
  if (BudgetApplies() && budget_empty_) Refill(now);
}

// No time is passed in, so budget and shares are worked out for last_now_, the latest time a call
// recorded.
LoginGuardFigures LoginGuard::figures() const {
  LoginGuardFigures figures = figures_;
  figures.tracked = index_.size();
  figures.pairs = pairs_.size();
  figures.shared_budget_left = BudgetApplies() ? budget_.LeftAt(last_now_) : 0;
  figures.shared_budget_empty = budget_empty_;
  figures.networks_tracked = shares_.tracked();
  figures.networks_spent = shares_.SpentAt(last_now_, 0).count;
  figures.network_evictions = shares_.evictions();
  return figures;
}

}  // namespace vt
