/*
 * Keeps one Avahi entry group in step with the ports and addresses the server listens on. Update
 * is the way in: it drops the client when the setting is off, connects when there is no client,
 * and otherwise publishes. The client callback publishes once the daemon runs; the group callback
 * reports success or picks another name after a collision. Publish compares what is wanted with
 * published_ and leaves the daemon alone when nothing changed. When the client, the group or a
 * commit fails, a timer drops the client and starts over.
 */
#include "host/service_announcer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <utility>

#include "platform/log.h"
#include "platform/settings_catalogue.h"
#include "protocol/service_announcement.h"

namespace vt {
namespace {

// DNS-SD's limit for the name a service is announced under.
constexpr size_t kMaxServiceName = 63;

std::string ServiceName(const std::string& host, const std::string& instance) {
  // Host "alpha" with instance "lab" gives "VTServer lab on alpha"; without an instance the extra
  // space goes too, giving "VTServer on alpha".
  std::string name = "VTServer " + (instance.empty() ? "" : instance + " ") + "on " + host;
  if (name.size() > kMaxServiceName) name.resize(kMaxServiceName);
  return name;
}

// Ties a service type to the Wanted member holding its port, so that the log text and the
// registration run over the same table and both skip a port of 0.
struct AnnouncedPort {
  const char* type;
  uint16_t ServiceAnnouncer::Wanted::*port;
};
constexpr AnnouncedPort kPorts[] = {{kClearServiceType, &ServiceAnnouncer::Wanted::port},
                                    {kTlsServiceType, &ServiceAnnouncer::Wanted::tls_port}};

std::string PortsText(const ServiceAnnouncer::Wanted& wanted) {
  std::string text;
  for (const AnnouncedPort& entry : kPorts) {
    if (wanted.*entry.port == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(entry.type) + " port " +
            std::to_string(wanted.*entry.port);
  }
  return text;
}

bool Announces(const ServiceAnnouncer::Wanted& wanted) {
  return wanted.port != 0 || wanted.tls_port != 0;
}

}  // namespace

ServiceAnnouncer::ServiceAnnouncer(EventLoop& loop, const SessionServer& server,
                                   const SettingsStore& settings, std::string version)
    : loop_(loop),
      server_(server),
      settings_(settings),
      version_(std::move(version)),
      poll_(loop) {}

ServiceAnnouncer::~ServiceAnnouncer() {
  if (retry_timer_ != 0) loop_.CancelTimer(retry_timer_);
  // Runs while poll_ still exists, because freeing the client frees its watches and timeouts
  // through it.
  DropClient();
}

void ServiceAnnouncer::OnServerEvent(const ServerEvent& event) {
  using Kind = ServerEvent::Kind;
  for (Kind kind : {Kind::kStarted, Kind::kListenFailed, Kind::kStopped, Kind::kTlsStarted,
                    Kind::kTlsFailed, Kind::kTlsKept}) {
    if (event.kind == kind) return Update();
  }
}

void ServiceAnnouncer::Update() {
  if (ReadNumberSetting(settings_, setting::kAnnounce) == 0) {
    // published_ can be valid and yet name no port, which is how Publish records that nothing is
    // to be announced; no withdrawal is logged then.
    if (published_valid_ && Announces(published_)) {
      Log(LogPriority::kNotice, "DNS-SD: Announce is off; the announcement is withdrawn");
    }
    if (retry_timer_ != 0) loop_.CancelTimer(retry_timer_);
    retry_timer_ = 0;
    DropClient();
    // Cleared so that switching Announce on again without a daemon gives a new warning.
    unavailable_said_ = false;
    return;
  }
  if (client_ == nullptr) {
    // While a retry is pending its timer will call Update itself, so an event in between does not
    // cut the wait short.
    if (retry_timer_ == 0) Connect();
    return;
  }
  Publish();
}

ServiceAnnouncer::Wanted ServiceAnnouncer::WantedNow() const {
  Wanted wanted;
  // Interfaces are looked up at each call, so an address that has moved to another interface makes
  // Wanted differ and is announced anew.
  wanted.scopes = AnnounceScopes(server_.listen_addresses());
  // Whatever cannot be announced becomes the same default Wanted. A stopped server and one on
  // loopback alone therefore compare equal, and going from one to the other does not touch the
  // daemon.
  if (wanted.scopes.empty()) return {};
  if (server_.listening()) wanted.port = server_.bound_port();
  if (server_.tls_listening()) wanted.tls_port = server_.tls_bound_port();
  if (!Announces(wanted)) return {};
  return wanted;
}

void ServiceAnnouncer::Connect() {
  int error = 0;
  // NO_FAIL: a daemon that is not running is waited for by the library
  // itself (the client stays, CONNECTING, until the daemon comes).
  AvahiClient* client =
      avahi_client_new(poll_.poll(), AVAHI_CLIENT_NO_FAIL, &OnClientState, this, &error);
  if (client == nullptr) {
    // OnClientState may have run inside the failed call and stored a client the library has since
    // freed; without this, DropClient would free it again.
    client_ = nullptr;
    group_ = nullptr;
    client_running_ = false;
    SayUnavailable(std::string("no system bus (") + avahi_strerror(error) + ")");
    RetryLater();
    return;
  }
  client_ = client;
}

void ServiceAnnouncer::DropClient() {
  // Frees the entry group too, which withdraws what it announced.
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
  group_ = nullptr;
  client_running_ = false;
  published_valid_ = false;
}

void ServiceAnnouncer::RetryLater() {
  // Failures that follow each other share one timer, so the retry comes 5 seconds after the first
  // of them.
  if (retry_timer_ != 0) return;
  retry_timer_ = loop_.AddTimer(kAnnounceRetry, false, [this] {
    // Zeroed first because Update connects only when no retry is pending. The client is dropped
    // here and not in RetryLater, which may be running inside a callback of that same client.
    retry_timer_ = 0;
    DropClient();
    Update();
  });
}

void ServiceAnnouncer::SayUnavailable(const std::string& why) {
  // Stays set until the daemon answers or Announce is switched off, so a retry every 5 seconds
  // does not log every time.
  if (unavailable_said_) return;
  unavailable_said_ = true;
  Log(LogPriority::kWarning,
      "DNS-SD: the server is not announced: " + why + "; it will be once avahi-daemon answers");
}

// Called from within avahi_client_new too, before client_ is set.
void ServiceAnnouncer::OnClientState(AvahiClient* client, AvahiClientState state, void* self) {
  auto& me = *static_cast<ServiceAnnouncer*>(self);
  // Stored at once because Publish, called below, needs it even while avahi_client_new has not
  // returned.
  me.client_ = client;
  me.client_running_ = state == AVAHI_CLIENT_S_RUNNING;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (me.unavailable_said_) Log(LogPriority::kNotice, "DNS-SD: avahi-daemon answers again");
      me.unavailable_said_ = false;
      // The other states clear published_valid_, so a daemon that comes back gets the announcement
      // again although the server's ports are unchanged.
      me.Publish();
      return;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The machine's own name is being settled: announced again once it runs.
      if (me.group_ != nullptr) avahi_entry_group_reset(me.group_);
      me.published_valid_ = false;
      return;
    case AVAHI_CLIENT_CONNECTING:
      // The daemon went away (or is not there yet): its groups went with it.
      if (me.group_ != nullptr) avahi_entry_group_free(me.group_);
      me.group_ = nullptr;
      me.published_valid_ = false;
      me.SayUnavailable("avahi-daemon is not running");
      return;
    case AVAHI_CLIENT_FAILURE:
      me.published_valid_ = false;
      me.SayUnavailable(avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED
                            ? "avahi-daemon or the system bus went away"
                            : avahi_strerror(avahi_client_errno(client)));
      // A failed client does not recover by itself; the retry replaces it with a new one.
      me.RetryLater();
      return;
  }
}

void ServiceAnnouncer::OnGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                    void* self) {
  auto& me = *static_cast<ServiceAnnouncer*>(self);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      // Publish sets published_ before it commits, so the ports logged here are those of the group
      // just established.
      Log(LogPriority::kNotice,
          "DNS-SD: announced as \"" + me.name_ + "\": " + PortsText(me.published_));
      return;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Another server on the network took the name first.
      char* other = avahi_alternative_service_name(me.name_.c_str());
      me.name_ = other;
      avahi_free(other);
      // Without this, Publish would find `wanted` equal to published_ and return, leaving the
      // collided group as it is.
      me.published_valid_ = false;
      me.Publish();
      return;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      Log(LogPriority::kWarning,
          std::string("DNS-SD: the announcement failed: ") +
              avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      me.published_valid_ = false;
      me.RetryLater();
      return;
    default:
      return;
  }
}

void ServiceAnnouncer::Publish() {
  // Nothing is lost by returning early: OnClientState calls Publish when the client reaches the
  // running state.
  if (client_ == nullptr || !client_running_) return;
  const Wanted wanted = WantedNow();
  const bool loopback_only = server_.listening() && wanted.scopes.empty();
  if (loopback_only && !loopback_said_) {
    Log(LogPriority::kNotice,
        "DNS-SD: not announced: the server listens on loopback only, out of other machines' "
        "reach");
  }
  // Follows the present state, so the notice comes once per stretch of such listening and again if
  // the server returns to it.
  loopback_said_ = loopback_only;
  // The flag is needed besides the comparison: after a failure published_ keeps its old value
  // although the daemon no longer holds it.
  if (published_valid_ && wanted == published_) return;
  // Taken before published_ is overwritten, to tell a real withdrawal from a state that announced
  // nothing.
  const bool was_announced = published_valid_ && Announces(published_);
  if (group_ == nullptr && !Announces(wanted)) {
    published_ = wanted;
    published_valid_ = true;
    return;
  }
  if (group_ == nullptr) {
    group_ = avahi_entry_group_new(client_, &OnGroupState, this);
    if (group_ == nullptr) {
      SayUnavailable(avahi_strerror(avahi_client_errno(client_)));
      RetryLater();
      return;
    }
  } else {
    // Empties the group for reuse; otherwise a moved port would be added beside the old one.
    avahi_entry_group_reset(group_);
  }
  published_ = wanted;
  published_valid_ = true;
  if (!Announces(wanted)) {
    if (was_announced) Log(LogPriority::kNotice, "DNS-SD: the announcement is withdrawn");
    return;
  }
  if (name_.empty()) {
    name_ = ServiceName(server_.host_name().empty() ? "an unnamed host" : server_.host_name(),
                        instance_);
  }
  int error = AddServices(wanted);
  // A clash with a name on this machine shows up here at once, one with another host later in
  // OnGroupState. The reset removes services already added under the old name, such as the clear
  // port when the TLS port collided. Only one other name is tried; a second collision takes the
  // error path and is retried.
  if (error == AVAHI_ERR_COLLISION) {
    char* other = avahi_alternative_service_name(name_.c_str());
    name_ = other;
    avahi_free(other);
    avahi_entry_group_reset(group_);
    error = AddServices(wanted);
  }
  // Added services stay unannounced until the commit, so a partly filled group is never published.
  if (error == AVAHI_OK) error = avahi_entry_group_commit(group_);
  if (error != AVAHI_OK) {
    Log(LogPriority::kWarning,
        "DNS-SD: cannot announce " + PortsText(wanted) + ": " + avahi_strerror(error));
    published_valid_ = false;
    RetryLater();
  }
}

int ServiceAnnouncer::AddServices(const Wanted& wanted) {
  // Prepended: the record reads in the order of the keys' declaration.
  AvahiStringList* txt = nullptr;
  txt = avahi_string_list_add_pair(txt, kTxtInstance, instance_.c_str());
  txt = avahi_string_list_add_pair(txt, kTxtHost, server_.host_name().c_str());
  txt = avahi_string_list_add_pair(txt, kTxtVersion, version_.c_str());
  int error = AVAHI_OK;
  for (const AnnounceScope& scope : wanted.scopes) {
    for (const AnnouncedPort& entry : kPorts) {
      // Two scopes with both ports make four services. After a failure the loops run on without
      // adding, so the first error is returned and the list is still freed.
      if (wanted.*entry.port == 0 || error != AVAHI_OK) continue;
      // The two nulls leave the domain and the host to the daemon, which uses its default domain
      // and the machine's own name.
      error = avahi_entry_group_add_service_strlst(
          group_, scope.interface, scope.protocol, static_cast<AvahiPublishFlags>(0), name_.c_str(),
          entry.type, nullptr, nullptr, wanted.*entry.port, txt);
    }
  }
  avahi_string_list_free(txt);
  return error;
}

}  // namespace vt
