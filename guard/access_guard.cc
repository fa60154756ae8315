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
  if (penalty_timer_ != 0) loop_.CancelTimer(penalty_timer_);
}

void AccessGuard::Start() {
  // Values it cannot use are the settings check's to report, once.
  AccessSettings access = ReadAccessSettings(settings_);
  guard_.Reconfigure(std::move(access.guard));
  penalised_delay_ = std::chrono::milliseconds(access.penalised_delay_ms);
  restrict_connections_ = access.restrict_connections;
  allow_from_ = std::move(access.allow_from);
  if (penalty_timer_ == 0) {
    penalty_timer_ = loop_.AddTimer(kPenaltyTimerInterval, true,
                                    [this] { guard_.EndPenalties(clock_.NowSeconds()); });
  }
}

void AccessGuard::Stop() {
  if (penalty_timer_ != 0) loop_.CancelTimer(penalty_timer_);
  penalty_timer_ = 0;
  // The penalties stay: a restart of the listener must not be a way out of
  // one. Those that run out meanwhile end at the next start's first tick.
  notices_.OnGuardNotice(
      {.kind = GuardNotice::Kind::kFigures, .detail = LoginGuardFiguresText(guard_.figures())});
}

bool AccessGuard::AdmitsConnection(const IpAddress& address) {
  if (!restrict_connections_) return true;
  std::optional<uint32_t> ipv4 = address.Ipv4();
  if (ipv4 && allow_from_.Contains(*ipv4)) return true;
  guard_.CountRefusedConnection();
  return false;
}

bool AccessGuard::MayAskKey(const IpAddress& address) {
  std::optional<uint32_t> ipv4 = address.Ipv4();
  return !ipv4 || !guard_.Penalised(*ipv4, clock_.NowSeconds());
}

void AccessGuard::Count(const IpAddress& address, KeyVerdict verdict) {
  std::optional<uint32_t> ipv4 = address.Ipv4();
  if (!ipv4 || verdict == KeyVerdict::kNoVerdict) return;
  if (verdict == KeyVerdict::kAccepted) {
    guard_.Accepted(*ipv4);
  } else {
    guard_.Refused(*ipv4, clock_.NowSeconds());
  }
}

void AccessGuard::OnPenaltyStarted(const Ipv4Network& block, uint32_t seconds) {
  notices_.OnGuardNotice({.kind = GuardNotice::Kind::kPenaltyStarted,
                          .address = Ipv4NetworkText(block),
                          .detail = std::to_string(seconds)});
}

void AccessGuard::OnPenaltyEnded(const Ipv4Network& block) {
  notices_.OnGuardNotice(
      {.kind = GuardNotice::Kind::kPenaltyEnded, .address = Ipv4NetworkText(block)});
}

std::string LoginGuardFiguresText(const LoginGuardFigures& figures) {
  return "login guard: " + std::to_string(figures.refusals) + " refused by the key, " +
         std::to_string(figures.penalised_requests) + " answered as refused during a penalty, " +
         std::to_string(figures.penalties) + " penalties, " +
         std::to_string(figures.penalised_now) + " penalised now, " +
         std::to_string(figures.connections_refused) + " connections refused (AllowFrom)";
}

}  // namespace vt
