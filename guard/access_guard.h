// The server's side of the login guard: reads the access settings at each
// start, closes connections from outside AllowFrom, stands between LOGIN and
// VERIFY and the key, ends penalties on a one-second timer and tells the host
// when a penalty starts and ends (the address only: what was presented is
// never passed here), through a GuardNotices it is given.
//
// Owned by the SessionServer, which calls Start and Stop with its own; the
// command families reach it through SessionServer::access_guard().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "guard/access_settings.h"
#include "guard/login_guard.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/ip_address.h"
#include "platform/settings_store.h"

namespace vt {

inline constexpr std::chrono::milliseconds kPenaltyTimerInterval{1000};

// What the key said to presented credentials, as the guard counts it.
enum class KeyVerdict {
  kAccepted,
  kRefused,    // the key answered and refused the code or identifier
  kNoVerdict,  // the key was not reached or failed: not the client's doing
};

// What the guard has to say, for the log. Never carries what a client presented.
struct GuardNotice {
  enum class Kind {
    kPenaltyStarted,        // address: the address or block, detail: seconds
    kPenaltyEnded,          // address: the address or block
    kFigures,               // detail: the guard's totals, at each stop
    kSharedBudgetEmpty,     // detail: how it refills
    kSharedBudgetRefilled,  // detail: its size
  };
  Kind kind;
  std::string address{};
  std::string detail{};
};

// The guard's answer to one request that presents credentials, taken before
// the key is asked and handed back with the key's verdict. It travels with
// its request, so that other requests asking in between change nothing of
// how this one is counted.
struct GuardTicket {
  enum class Answer : uint8_t {
    kAsk,        // the key may be asked
    kAskAsPair,  // only as a known (source, client name) pair, during its source's penalty
    kRefused,    // answered as refused without asking the key
  };
  Answer answer = Answer::kAsk;
  std::optional<GuardSource> source;  // who it is counted against; nothing: not counted
  std::string client_name;            // the name the request came with, for the pair

  bool may_ask() const { return answer != Answer::kRefused; }
};

class GuardNotices {
 public:
  virtual ~GuardNotices() = default;
  virtual void OnGuardNotice(GuardNotice notice) = 0;
};

class AccessGuard final : private LoginGuardObserver {
 public:
  AccessGuard(EventLoop& loop, GuardNotices& notices, const SettingsStore& settings,
              const Clock& clock);
  ~AccessGuard() override;
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

  // Reads the settings anew (the settings check reports what it cannot use);
  // called again while running, it applies them at once (a reload). The
  // addresses counted and penalised stay, unless the block size or the
  // table's size changed; the running totals stay.
  void Start();
  // Stops the penalty timer and reports the totals; penalties stay.
  void Stop();

  // The guard counts IPv4 and IPv6 addresses (an IPv4-mapped IPv6 address
  // as the IPv4 address); an address of neither family (a peer whose name
  // was unknown) is neither counted nor penalised, nor in AllowFrom.
  // A peer that presented a verified client certificate (`certificate`,
  // from CertificateSource) is counted by that certificate instead, unless
  // its address is in GuardExempt: exemption and AllowFrom stay by address.
  //
  // At accept: false when AllowFrom is set and `address` is not in it.
  bool AdmitsConnection(const IpAddress& address);
  // Before asking the key: refused when the address is penalised (or the
  // shared budget is empty for it) and the request is to be answered as
  // refused without asking. Whoever is refused leaves the connection unread
  // for penalised_delay() (GuardDelay). `client_name` is the name the
  // request comes with, empty when none: a pair that logged in recently may
  // still ask.
  GuardTicket Ask(const IpAddress& address, std::string_view client_name = {},
                  const std::optional<GuardSource>& certificate = std::nullopt);
  // The ticket of a request counted without having asked first.
  GuardTicket Unasked(const IpAddress& address, std::string_view client_name = {},
                      const std::optional<GuardSource>& certificate = std::nullopt) const;
  std::chrono::milliseconds penalised_delay() const { return penalised_delay_; }
  // What the key said to the request `ticket` let through.
  void Count(const GuardTicket& ticket, KeyVerdict verdict);

  const LoginGuard& guard() const { return guard_; }

 private:
  void OnPenaltyStarted(const GuardSource& source, uint32_t seconds) override;
  void OnPenaltyEnded(const GuardSource& source) override;
  void OnSharedBudget(bool empty, const LoginGuardSettings& settings) override;
  // Who the guard counts the request against; nothing: not counted.
  std::optional<GuardSource> Peer(const IpAddress& address,
                                  const std::optional<GuardSource>& certificate) const;

  EventLoop& loop_;
  GuardNotices& notices_;
  const SettingsStore& settings_;
  const Clock& clock_;
  LoginGuard guard_;
  std::chrono::milliseconds penalised_delay_{0};
  bool restrict_connections_ = false;
  IpNetworkList allow_from_;
  EventLoop::TimerId penalty_timer_ = 0;
};

// "login guard: 12 refused by the key, ..." for logs and the status.
std::string LoginGuardFiguresText(const LoginGuardFigures& figures);

}  // namespace vt
