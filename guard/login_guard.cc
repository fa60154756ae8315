#include "guard/login_guard.h"

#include <algorithm>
#include <utility>

namespace vt {

LoginGuard::LoginGuard(LoginGuardSettings settings) { Reconfigure(std::move(settings)); }

void LoginGuard::Reconfigure(LoginGuardSettings settings) {
  const LoginGuardSettings old = settings_;
  settings_ = std::move(settings);
  settings_.prefix = std::min<uint32_t>(settings_.prefix, 32);
  settings_.capacity = std::max<uint32_t>(settings_.capacity, 1);
  settings_.window_seconds = std::max<uint32_t>(settings_.window_seconds, 1);
  settings_.penalty_seconds = std::max<uint32_t>(settings_.penalty_seconds, 1);
  settings_.max_penalty_seconds =
      std::max(settings_.max_penalty_seconds, settings_.penalty_seconds);
  // What is remembered stays, so reading the settings again is no way out
  // of a penalty; only blocks of another size, or a smaller table, start afresh.
  if (!entries_.empty() && old.prefix == settings_.prefix && old.capacity <= settings_.capacity) {
    return;
  }
  for (uint32_t index = penalised_.head; index != kNone; index = penalised_.head) {
    EndPenalty(index);
  }
  entries_.clear();
  free_.clear();
  index_.clear();
  quiet_ = {};
  penalised_ = {};
  figures_.penalised_now = 0;
}

uint32_t LoginGuard::Find(uint32_t block) const {
  auto it = index_.find(block);
  return it == index_.end() ? kNone : it->second;
}

uint32_t LoginGuard::Insert(uint32_t block) {
  if (index_.size() >= settings_.capacity) {
    // Full: forget the quiet block touched longest ago, else the oldest penalty.
    uint32_t oldest = quiet_.head != kNone ? quiet_.head : penalised_.head;
    if (entries_[oldest].penalised) EndPenalty(oldest);
    Erase(oldest);
  }
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    entries_[index] = Entry{};
  } else {
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[index].block = block;
  index_.emplace(block, index);
  Append(quiet_, index);
  return index;
}

void LoginGuard::Erase(uint32_t index) {
  Entry& entry = entries_[index];
  if (entry.penalised) --figures_.penalised_now;
  Unlink(ListOf(entry), index);
  index_.erase(entry.block);
  free_.push_back(index);
}

void LoginGuard::Unlink(List& list, uint32_t index) {
  Entry& entry = entries_[index];
  (entry.prev == kNone ? list.head : entries_[entry.prev].next) = entry.next;
  (entry.next == kNone ? list.tail : entries_[entry.next].prev) = entry.prev;
  entry.prev = entry.next = kNone;
}

void LoginGuard::Append(List& list, uint32_t index) {
  Entry& entry = entries_[index];
  entry.prev = list.tail;
  entry.next = kNone;
  (list.tail == kNone ? list.head : entries_[list.tail].next) = index;
  list.tail = index;
}

uint32_t LoginGuard::PenaltyLength(uint32_t penalties_before) const {
  const uint64_t max = settings_.max_penalty_seconds;
  if (penalties_before >= 32) return static_cast<uint32_t>(max);
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{settings_.penalty_seconds} << penalties_before, max));
}

void LoginGuard::StartPenalty(uint32_t index, int64_t now) {
  Entry& entry = entries_[index];
  const uint32_t seconds = PenaltyLength(entry.penalties);
  entry.penalties = std::min<uint32_t>(entry.penalties + 1, 32);
  entry.penalty_end = now + seconds;
  const bool started = !entry.penalised;
  Unlink(ListOf(entry), index);
  entry.penalised = true;
  Append(penalised_, index);
  if (!started) return;
  ++figures_.penalised_now;
  ++figures_.penalties;
  if (observer_ != nullptr) observer_->OnPenaltyStarted({entry.block, settings_.prefix}, seconds);
}

void LoginGuard::EndPenalty(uint32_t index) {
  Entry& entry = entries_[index];
  Unlink(penalised_, index);
  entry.penalised = false;
  --figures_.penalised_now;
  Append(quiet_, index);
  if (observer_ != nullptr) observer_->OnPenaltyEnded({entry.block, settings_.prefix});
}

bool LoginGuard::Penalised(uint32_t address, int64_t now) {
  if (!Active() || Exempt(address)) return false;
  const uint32_t index = Find(BlockOf(address));
  if (index == kNone || !entries_[index].penalised) return false;
  if (now < entries_[index].penalty_end) {
    ++figures_.penalised_requests;
    return true;
  }
  EndPenalty(index);
  return false;
}

void LoginGuard::Refused(uint32_t address, int64_t now) {
  ++figures_.refusals;
  if (!Active() || Exempt(address)) return;
  const uint32_t block = BlockOf(address);
  uint32_t index = Find(block);
  if (index == kNone) index = Insert(block);
  Entry& entry = entries_[index];
  if (entry.penalised && now >= entry.penalty_end) EndPenalty(index);
  if (!entry.penalised && now - entry.last_refusal >= settings_.forget_seconds) {
    entry.penalties = 0;  // quiet long enough: a fresh start
  }
  if (now - entry.window_start >= settings_.window_seconds) {
    entry.window_start = now;
    entry.refusals = 0;
  }
  entry.refusals = std::min<uint32_t>(entry.refusals + 1, settings_.refusals);
  entry.last_refusal = now;
  if (entry.refusals >= settings_.refusals || entry.penalties > 0) {
    StartPenalty(index, now);
    return;
  }
  Unlink(quiet_, index);  // most recently refused last
  Append(quiet_, index);
}

void LoginGuard::Accepted(uint32_t address) {
  if (!Active()) return;
  const uint32_t index = Find(BlockOf(address));
  if (index != kNone) Erase(index);
}

void LoginGuard::EndPenalties(int64_t now) {
  for (uint32_t index = penalised_.head; index != kNone;) {
    const uint32_t next = entries_[index].next;
    if (now >= entries_[index].penalty_end) EndPenalty(index);
    index = next;
  }
}

LoginGuardFigures LoginGuard::figures() const {
  LoginGuardFigures figures = figures_;
  figures.tracked = index_.size();
  return figures;
}

}  // namespace vt
