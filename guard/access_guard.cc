/*
 * Controls who may connect and whose credentials may reach the key, by driving a LoginGuard with
 * settings, a clock and a timer. A request passes through Ask, which returns a ticket, and then
 * Count, which takes that ticket back with the key's verdict; Unasked makes a ticket without
 * consulting the guard. Start applies the settings and begins the periodic tick, and Stop ends it.
 * Events in the guard come back through the private callbacks and leave as notices.
 */
#include "guard/access_guard.h"

#include <limits>
#include <optional>

namespace vt {

AccessGuard::AccessGuard(EventLoop& loop, GuardNotices& notices, const SettingsStore& settings,
                         const Clock& clock)
    : loop_(loop), notices_(notices), settings_(settings), clock_(clock) {
  guard_.set_observer(this);
}

AccessGuard::~AccessGuard() {
  // The timer's callback captures this, so it must not outlive the object. An id of 0 means no
  // timer is running.
  if (penalty_timer_ != 0) loop_.CancelTimer(penalty_timer_);
}

void AccessGuard::Start() {
  // Values it cannot use are the settings check's to report, once.
  AccessSettings access = ReadAccessSettings(settings_);
  guard_.Reconfigure(std::move(access.guard));
  penalised_delay_ = std::chrono::milliseconds(access.penalised_delay_ms);
  restrict_connections_ = access.restrict_connections;
  allow_from_ = std::move(access.allow_from);
  // A reload calls Start while the timer runs. Without this test a second timer would be added and
  // the first one's id lost, leaving it impossible to cancel.
  if (penalty_timer_ == 0) {
    penalty_timer_ = loop_.AddTimer(kPenaltyTimerInterval, true, [this] {
      const int64_t now = clock_.NowSeconds();
      guard_.EndPenalties(now);
      guard_.RefillBudget(now);
    });
  }
}

void AccessGuard::Stop() {
  if (penalty_timer_ != 0) loop_.CancelTimer(penalty_timer_);
  // Zero lets the next Start add a timer again and keeps the destructor from cancelling this one
  // twice.
  penalty_timer_ = 0;
  // The penalties stay: a restart of the listener must not be a way out of
  // one. Those that run out meanwhile end at the next start's first tick.
  notices_.OnGuardNotice(
      {.kind = GuardNotice::Kind::kFigures, .detail = LoginGuardFiguresText(guard_.figures())});
}

bool AccessGuard::AdmitsConnection(const IpAddress& address) {
  if (!restrict_connections_) return true;
  if (allow_from_.Contains(address)) return true;
  // The refusal goes into the figures here, so asking twice about one connection would count it
  // twice.
  guard_.CountRefusedConnection();
  return false;
}

std::optional<GuardSource> AccessGuard::Peer(const IpAddress& address,
                                             const std::optional<GuardSource>& certificate) const {
  std::optional<GuardSource> by_address = AddressPeer(address);
  // The certificate replaces the address unless the address is exempt. It also counts when the
  // address yields no source; with neither, the result is empty.
  if (certificate && !(by_address && guard_.Exempt(*by_address))) return certificate;
  return by_address;
}

GuardTicket AccessGuard::Unasked(const IpAddress& address, std::string_view client_name,
                                 const std::optional<GuardSource>& certificate) const {
  return {.source = Peer(address, certificate), .client_name = std::string(client_name)};
}

GuardTicket AccessGuard::Ask(const IpAddress& address, std::string_view client_name,
                             const std::optional<GuardSource>& certificate) {
  GuardTicket ticket = Unasked(address, client_name, certificate);
  // With no source there is nothing to check: the ticket keeps its default kAsk, and Count later
  // ignores it.
  if (!ticket.source) return ticket;
  switch (guard_.Check(*ticket.source, client_name, clock_.NowSeconds())) {
    case GuardAnswer::kAsk:
      break;
    case GuardAnswer::kAskAsPair:
      ticket.answer = GuardTicket::Answer::kAskAsPair;
      break;
    case GuardAnswer::kPenalised:
    case GuardAnswer::kBudgetEmpty:
      ticket.answer = GuardTicket::Answer::kRefused;
      break;
  }
  return ticket;
}

void AccessGuard::Count(const GuardTicket& ticket, KeyVerdict verdict) {
  if (!ticket.source || verdict == KeyVerdict::kNoVerdict) return;
  const int64_t now = clock_.NowSeconds();
  // Acceptance is tested first, so a pair let through during a penalty is recorded like another
  // login; its refusals take the separate RefusedAsPair path.
  if (verdict == KeyVerdict::kAccepted) {
    guard_.Accepted(*ticket.source, now, ticket.client_name);
  } else if (ticket.answer == GuardTicket::Answer::kAskAsPair) {
    guard_.RefusedAsPair(*ticket.source, ticket.client_name, now);
  } else {
    guard_.Refused(*ticket.source, now);
  }
}

void AccessGuard::OnPenaltyStarted(const GuardSource& source, uint32_t seconds) {
  notices_.OnGuardNotice({.kind = GuardNotice::Kind::kPenaltyStarted,
                          .address = GuardSourceText(source),
                          .detail = std::to_string(seconds)});
}

void AccessGuard::OnPenaltyEnded(const GuardSource& source) {
  notices_.OnGuardNotice(
      {.kind = GuardNotice::Kind::kPenaltyEnded, .address = GuardSourceText(source)});
}

// The detail depends on the direction: with a refill of 60 and a burst of 20, running empty
// reports "60 an hour" and refilling reports "20".
void AccessGuard::OnSharedBudget(bool empty, const LoginGuardSettings& settings) {
  if (empty) {
    notices_.OnGuardNotice({.kind = GuardNotice::Kind::kSharedBudgetEmpty,
                            .detail = std::to_string(settings.shared_refill) + " an hour"});
  } else {
    notices_.OnGuardNotice({.kind = GuardNotice::Kind::kSharedBudgetRefilled,
                            .detail = std::to_string(settings.shared_burst)});
  }
}

std::string LoginGuardFiguresText(const LoginGuardFigures& figures) {
  return "login guard: " + std::to_string(figures.refusals) + " refused by the key, " +
         std::to_string(figures.penalised_requests) + " answered as refused during a penalty, " +
         std::to_string(figures.penalties) + " penalties, " +
         std::to_string(figures.penalised_now) + " penalised now, " +
         std::to_string(figures.connections_refused) + " connections refused (AllowFrom), " +
         std::to_string(figures.budget_requests) +
         " answered as refused for want of the shared budget, " +
         std::to_string(figures.shared_budget_left) + " left in the shared budget, " +
         std::to_string(figures.pair_requests) + " asked during a penalty by a known client name";
}

}  // namespace vt
