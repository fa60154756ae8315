// The TLS port: opened beside the clear one from the Tls* settings when
// TlsPort is set and the files load, kept as it was by a reload whose files
// do not load.
#include <sys/socket.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/listen_addresses.h"
#include "platform/settings_catalogue.h"
#include "platform/utc_text.h"
#include "server/listeners.h"
#include "server/listening_socket.h"
#include "server/tls_context.h"

namespace vt {
namespace {

constexpr int kTlsListenBacklog = SOMAXCONN;

TlsFiles ReadTlsFiles(const SettingsStore& settings) {
  return {settings.ReadText(setting::kTlsCertificate.name).value_or(""),
          settings.ReadText(setting::kTlsPrivateKey.name).value_or(""),
          settings.ReadText(setting::kTlsClientCa.name).value_or(""),
          settings.ReadText(setting::kTlsClientCrl.name).value_or(""),
          settings.ReadText(setting::kTlsClientAllow.name).value_or("")};
}

std::string ClientCertificateText(const TlsContext& context) {
  if (!context.requires_client_certificate()) return "no client certificate asked for";
  std::string text = "client certificates required";
  if (const auto next_update = context.crl_next_update()) {
    text += *next_update == std::numeric_limits<int64_t>::max()
                ? ", revocation list without a next update"
                : ", revocation list until " + UtcText(*next_update);
  }
  if (const auto& allowed = context.allowed_clients()) {
    text += ", " + std::to_string(allowed->size()) + " certificates allowed (TlsClientAllow)";
  }
  return text;
}

}  // namespace

bool Listeners::tls_listening() const { return tls_listener_ && tls_listener_->listening(); }

uint16_t Listeners::tls_bound_port() const {
  return tls_listener_ ? tls_listener_->bound_port() : 0;
}

bool Listeners::tls_requires_client_certificate() const {
  return tls_context_ && tls_context_->requires_client_certificate();
}

std::unique_ptr<ListeningSocket> Listeners::OpenTlsListener(uint32_t port, std::string* error) {
  auto listener = std::make_unique<ListeningSocket>();
  std::string failed;
  int listen_error = listener->Create(listen_addresses_, static_cast<uint16_t>(port), &failed);
  if (listen_error == 0) listen_error = listener->Listen(kTlsListenBacklog);
  if (listen_error == 0 && !Watch(*listener, true)) {
    listen_error = errno != 0 ? errno : ENOMEM;
  }
  if (listen_error == 0) return listener;
  *error = "TlsPort " + std::to_string(port) + ": " + ListenErrorText(listen_error, failed);
  return nullptr;
}

void Listeners::StartTls() {
  tls_error_.clear();
  tls_only_ = ReadNumberSetting(settings_, setting::kTlsOnly) != 0;
  const uint32_t port = ReadNumberSetting(settings_, setting::kTlsPort);
  if (port == 0) return;
  // The clear port comes first: a TlsPort on it stays closed, said once here.
  std::string error = TlsPortClash(port_ & 0xFFFF, port, listen_addresses_);
  if (error.empty()) tls_context_ = TlsContext::Load(ReadTlsFiles(settings_), &error);
  if (tls_context_) tls_listener_ = OpenTlsListener(port, &error);
  if (!tls_listener_) {
    tls_error_ = std::move(error);
    tls_context_.reset();
    events_.Notice({.kind = ServerEvent::Kind::kTlsFailed, .detail = tls_error_});
    return;
  }
  tls_port_ = port;
  events_.Notice({.kind = ServerEvent::Kind::kTlsStarted,
                  .peer_port = tls_listener_->bound_port(),
                  .detail = ClientCertificateText(*tls_context_)});
}

void Listeners::StopTls() {
  Unwatch(tls_listener_.get());
  tls_listener_.reset();
  // Sessions made from the context keep it alive as long as they need it.
  tls_context_.reset();
  tls_error_.clear();
}

std::string Listeners::ReloadTls(bool addresses_changed) {
  const uint32_t port = ReadNumberSetting(settings_, setting::kTlsPort);
  const bool clashes = !TlsPortClash(port_ & 0xFFFF, port, listen_addresses_).empty();
  if (!tls_listening() || port == 0 || addresses_changed || clashes) {
    // Not open (off, or it failed), to listen elsewhere, or on the clear
    // port (which this reload may have moved onto it): opened as at a start. Open: closed, its
    // sessions kept, each with the context it was made from.
    const bool was_open = tls_listening();
    StopTls();
    StartTls();
    if (port == 0) return was_open ? "; TLS port closed, TLS sessions kept" : "";
    return tls_listening() ? "; TLS listening on port " + std::to_string(tls_bound_port())
                           : "; TLS port not opened: " + tls_error_;
  }
  tls_only_ = ReadNumberSetting(settings_, setting::kTlsOnly) != 0;
  // Files that do not load, or a port that cannot be listened on, leave the
  // TLS port as it was: a renewal gone wrong must not take it down.
  std::string error;
  std::unique_ptr<TlsContext> context = TlsContext::Load(ReadTlsFiles(settings_), &error);
  std::unique_ptr<ListeningSocket> listener;
  if (context && port != tls_port_) listener = OpenTlsListener(port, &error);
  if (!context || (port != tls_port_ && !listener)) {
    events_.Notice(
        {.kind = ServerEvent::Kind::kTlsKept, .peer_port = tls_bound_port(), .detail = error});
    return "; TLS unchanged on port " + std::to_string(tls_bound_port()) + ": " + error;
  }
  // Open sessions keep the context they were made from; new handshakes get this one.
  tls_context_ = std::move(context);
  if (listener) {
    Unwatch(tls_listener_.get());
    tls_listener_ = std::move(listener);
    tls_port_ = port;
  }
  events_.Notice({.kind = ServerEvent::Kind::kTlsStarted,
                  .peer_port = tls_listener_->bound_port(),
                  .detail = "files read again, " + ClientCertificateText(*tls_context_)});
  return "; TLS files read again, listening on port " + std::to_string(tls_bound_port());
}

}  // namespace vt
