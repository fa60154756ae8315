/*
 * Runs the clear port: binds its sockets, watches them on the event loop and passes waiting
 * connections on through ListenerEvents. Start, Relisten and the retry timer share one path,
 * Listen, followed by either Listened or ScheduleRetry. A failed Listen still leaves a listener_
 * object that is not listening, the state that running() and the retry depend on. The TLS port
 * shares the listen addresses, the watching and the pause.
 */
#include "server/listeners.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/listen_addresses.h"
#include "server/listening_socket.h"
#include "server/tls_context.h"

namespace vt {
namespace {

// The system's maximum: a short queue overflows on any burst of connects, and
// the kernel then drops the attempts, which clients retry only after seconds.
constexpr int kListenBacklog = SOMAXCONN;
// Out of descriptors the listener stays readable; pausing it keeps the loop
// from spinning until some connection ends.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

Listeners::Listeners(EventLoop& loop, const SettingsStore& settings, ListenerEvents& events)
    : loop_(loop), settings_(settings), events_(events) {}

Listeners::~Listeners() {
  // Quiet teardown: no events.
  Unwatch(listener_.get());
  Unwatch(tls_listener_.get());
  // Both timers capture this, so neither may outlive the object.
  CancelTimers();
}

bool Listeners::Start(const std::string& host_address, const std::string& host_name) {
  host_address_ = host_address;
  host_name_ = host_name;
  // Set before StartTls, which checks for a port clash and binds on these addresses.
  listen_addresses_ = ReadListenAddresses(settings_, default_listen_addresses_);
  StartTls();
  if (Listen() != 0) {
    NoticeListenFailed();
    ScheduleRetry();
    return false;
  }
  Listened();
  return true;
}

void Listeners::Stop() {
  // Unwatched before the reset, because the loop's callbacks refer to the listener and its
  // descriptors.
  Unwatch(listener_.get());
  listener_.reset();
  StopTls();
  CancelTimers();
  listen_error_.clear();
}

std::string Listeners::Reload() {
  std::vector<IpAddress> addresses = ReadListenAddresses(settings_, default_listen_addresses_);
  const bool addresses_changed = addresses != listen_addresses_;
  listen_addresses_ = std::move(addresses);
  const std::string tls = ReloadTls(addresses_changed);
  // port_ may have been set since the last Listen. A listener that is not listening is tried anew
  // even when port and addresses are the same.
  if (port_ == listened_port_ && !addresses_changed && listening()) {
    return "; port " + std::to_string(port_) + " unchanged" + tls;
  }
  Relisten();
  return tls +
         (listening()
              ? "; listening anew on port " + std::to_string(bound_port()) + ", " + BoundText()
              : "; not listening on port " + std::to_string(port_ & 0xFFFF) + ": " + listen_error_);
}

void Listeners::CancelTimers() {
  if (pause_timer_ != 0) loop_.CancelTimer(pause_timer_);
  pause_timer_ = 0;
  if (retry_timer_ != 0) loop_.CancelTimer(retry_timer_);
  retry_timer_ = 0;
}

bool Listeners::running() const { return listener_ != nullptr; }

bool Listeners::listening() const { return listener_ && listener_->listening(); }

uint16_t Listeners::bound_port() const { return listener_ ? listener_->bound_port() : 0; }

std::string Listeners::BoundText() const {
  return listener_ ? ListeningText(listener_->addresses()) : std::string();
}

std::string Listeners::ListenErrorText(int error, const std::string& failed) const {
  if (listen_addresses_.empty()) {
    return std::string(setting::kListenAddress.name) + " has no readable address";
  }
  const bool only_default =
      listen_addresses_.size() == 1 && listen_addresses_.front() == IpAddress::FromIpv4(0);
  return only_default ? std::string(std::strerror(error)) : failed + ": " + std::strerror(error);
}

int Listeners::Listen() {
  listener_ = std::make_unique<ListeningSocket>();
  listened_port_ = port_;
  std::string failed;
  // Only the low 16 bits are bound: 70000 becomes 4464. listened_port_ keeps the full value, so
  // Reload compares like with like.
  int error = listener_->Create(listen_addresses_, static_cast<uint16_t>(port_ & 0xFFFF), &failed);
  if (error == 0) error = listener_->Listen(kListenBacklog);
  if (error == 0 && !Watch(*listener_, false)) {
    error = errno != 0 ? errno : ENOMEM;
    // The sockets already listen here but nothing watches them; an empty object makes listening()
    // false, so the retry and Reload try again.
    listener_ = std::make_unique<ListeningSocket>();
  }
  if (error != 0) listen_error_ = ListenErrorText(error, failed);
  return error;
}

bool Listeners::Watch(ListeningSocket& listener, bool tls) {
  const std::vector<int> fds = listener.fds();
  for (size_t i = 0; i < fds.size(); ++i) {
    const int fd = fds[i];
    // The callback keeps a reference to the listener, so that object must live until Unwatch;
    // moving the unique_ptr that owns it does no harm.
    if (!loop_.Watch(fd, EPOLLIN, [this, &listener, fd, tls](uint32_t) {
          events_.OnAcceptable(listener, fd, tls);
        })) {
      const int error = errno;
      // A refusal at index 2 unwatches 0 and 1. errno is kept across this because the caller reads
      // it as the reason.
      for (size_t j = 0; j < i; ++j) loop_.Unwatch(fds[j]);
      errno = error;
      return false;
    }
  }
  return true;
}

void Listeners::Unwatch(const ListeningSocket* listener) {
  if (listener == nullptr || !listener->listening()) return;
  for (int fd : listener->fds()) loop_.Unwatch(fd);
}

// Rounds the retry interval up to whole seconds: 1500 ms is told as (1500 + 999) / 1000 = 2, and
// no interval as 0.
void Listeners::NoticeListenFailed() const {
  events_.Notice({.kind = ServerEvent::Kind::kListenFailed,
                  .address = host_address_,
                  .peer_port = static_cast<uint16_t>(port_ & 0xFFFF),
                  .name = host_name_,
                  .detail = listen_error_,
                  .retry_seconds = static_cast<int>((listen_retry_.count() + 999) / 1000)});
}

void Listeners::Listened() {
  listen_error_.clear();
  events_.OnListening();
}

void Listeners::Relisten() {
  Unwatch(listener_.get());
  // Also zeroes retry_timer_, without which ScheduleRetry below would take a retry as already set.
  CancelTimers();
  listener_.reset();
  events_.OnListenAnew(port_);
  if (Listen() != 0) {
    NoticeListenFailed();
    ScheduleRetry();
    return;
  }
  Listened();
}

void Listeners::ScheduleRetry() {
  if (listen_retry_.count() <= 0 || retry_timer_ != 0) return;
  retry_timer_ = loop_.AddTimer(listen_retry_, false, [this] {
    // Cleared first, or the ScheduleRetry below would return without setting the next timer.
    retry_timer_ = 0;
    if (!listener_ || listener_->listening()) return;
    const std::string said = listen_error_;
    if (Listen() != 0) {
      // Said once per reason, not every few seconds.
      if (listen_error_ != said) NoticeListenFailed();
      ScheduleRetry();
      return;
    }
    Listened();
  });
}

void Listeners::PauseAccepting() {
  if (pause_timer_ != 0 || !listening()) return;
  for (int fd : listener_->fds()) loop_.Modify(fd, 0);
  if (tls_listening()) {
    for (int fd : tls_listener_->fds()) loop_.Modify(fd, 0);
  }
  pause_timer_ = loop_.AddTimer(kAcceptPause, false, [this] {
    pause_timer_ = 0;
    if (listening()) {
      for (int fd : listener_->fds()) loop_.Modify(fd, EPOLLIN);
    }
    // The descriptors are asked for anew, as a reload may have replaced the TLS sockets during the
    // pause.
    if (tls_listening()) {
      for (int fd : tls_listener_->fds()) loop_.Modify(fd, EPOLLIN);
    }
  });
}

}  // namespace vt
