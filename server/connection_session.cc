/*
 * Carries out a handler's requests on the session server: sends the frame, finds and changes the
 * connection's row, and passes login outcomes to the counters, the notices and the login guard.
 * The row is looked up again by client pointer in each call that needs it, so no row index is kept
 * between calls. A LOGIN drops its old row before it closes namesakes and opens the new one. A
 * refusal by the guard also pauses reading from the connection until a timer on the event loop
 * resumes it.
 */
#include "server/connection_session.h"

#include <sys/epoll.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/client_connection.h"
#include "server/frame_io.h"
#include "server/session_rows.h"
#include "server/session_server.h"

namespace vt {
namespace {

constexpr int kDeviceStatusPane = 4;

const char* LoginRefusedWhy(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::kKeyUnreachable:
      return "key not reachable";
    case LoginOutcome::kRefusedByGuard:
      return "refused without asking the key (login guard)";
    // Both callers return early on kAccepted, so the text after the switch serves kRefusedByKey.
    case LoginOutcome::kAccepted:
    case LoginOutcome::kRefusedByKey:
      break;
  }
  return "refused by the key";
}

}  // namespace

ConnectionSession::ConnectionSession(SessionServer& server, ClientConnection& client,
                                     FrameBuffer& frame)
    : server_(server), rows_(server.rows()), client_(client), frame_(frame) {}

bool ConnectionSession::Send() {
  // A closed client or a frame that SealFrame gives size 0 also yields false, but does not set
  // send_failed, so such a failure alone does not close the connection.
  const bool sent = SendFrame(frame_, client_, server_.random_);
  if (sent) ++server_.counters_.answers_sent;
  // A partial frame would corrupt the stream. During the client's own request
  // the close waits until the handler is done with the connection.
  if (!sent && client_.send_failed && &client_ != server_.dispatching_) Close(kCloseSendFailed);
  return sent;
}

void ConnectionSession::Close(CloseReason reason) {
  SessionServer::EventScope scope(server_);
  server_.OnClientClosed(client_, reason);
}

SessionRecord* ConnectionSession::RenewSession() {
  SessionRecord* record = rows_.Record(rows_.Find(&client_));
  if (record != nullptr) record->last_request_time = server_.Now();
  return record;
}

void ConnectionSession::ListUpdate(int command_index, int32_t status) {
  rows_.ListUpdate(rows_.Find(&client_), command_index, status);
}

int ConnectionSession::SessionCount() const { return rows_.Count(); }

void ConnectionSession::DropSession() { rows_.Remove(rows_.Find(&client_), kCloseReplaced); }

void ConnectionSession::ShowDeviceStatus(uint16_t device_status) {
  server_.ShowPane(kDeviceStatusPane, std::to_string(device_status));
}

void ConnectionSession::CloseNamesake(const std::string& client_name) {
  // The connection's own row is not among them: a LOGIN drops it first.
  server_.CloseSessionAt(rows_.FindByAddressAndName(client_.address().Text(), client_name),
                         kCloseReplaced);
}

void ConnectionSession::OpenSession(const std::string& client_name, const AccessKey& key) {
  const int row = rows_.Append(client_.address().Text());
  // A negative index means there is no row to fill, so neither the name nor the record is stored.
  if (row < 0) return;
  rows_.SetText(row, kColumnName, client_name);
  auto record = std::make_unique<SessionRecord>();
  record->access_code = key.code;
  record->access_id = key.id;
  record->client = &client_;
  record->last_request_time = server_.Now();
  // The rows take over the record here; its client member stays a bare pointer that owns nothing.
  rows_.Attach(row, std::move(record));
  rows_.Scroll(row);
}

void ConnectionSession::CountLogin(LoginOutcome outcome, const std::string& client_name) {
  ServerCounters& counters = server_.counters_;
  if (outcome == LoginOutcome::kAccepted) {
    ++counters.logins_accepted;
    return;
  }
  ++counters.logins_refused;
  server_.Notice({.kind = ServerEvent::Kind::kLoginRefused,
                  .address = client_.address().Text(),
                  .name = client_name,
                  .detail = LoginRefusedWhy(outcome)});
}

void ConnectionSession::CountVerify(LoginOutcome outcome) {
  if (outcome == LoginOutcome::kAccepted) return;
  server_.Notice({.kind = ServerEvent::Kind::kVerifyRefused,
                  .address = client_.address().Text(),
                  .name = GuardName({}),
                  .detail = LoginRefusedWhy(outcome)});
}

std::string ConnectionSession::GuardName(std::string_view client_name) const {
  if (!client_name.empty()) return std::string(client_name);
  const int row = rows_.Find(&client_);
  return row >= 0 ? rows_.table().Text(row, kColumnName) : std::string();
}

bool ConnectionSession::MayAskKey(std::string_view client_name) {
  return MayAskKeyAs(GuardName(client_name));
}

bool ConnectionSession::MayAskKeyAs(const std::string& guard_name) {
  if (server_.access_guard_.MayAskKey(client_.address(), guard_name, client_.certificate())) {
    return true;
  }
  // Said no: the connection rests, so its next request waits in the kernel.
  const std::chrono::milliseconds rest = server_.access_guard_.penalised_delay();
  // The refusal stands in all three cases, but no new rest begins: there is no delay to wait, no
  // open connection to pause, or a timer already running that a second one would overlap.
  if (rest.count() <= 0 || !client_.open() || client_.rest_timer != 0) return false;
  EventLoop& loop = server_.loop_;
  loop.Modify(client_.fd(), 0);
  ClientConnection* raw = &client_;
  SessionServer* server = &server_;
  // The lambda captures the server and client, not this, because the ConnectionSession lives on
  // the dispatch stack and is gone when the timer fires. The client must still exist then, or the
  // timer must have been cancelled through rest_timer.
  client_.rest_timer = loop.AddTimer(rest, false, [server, raw] {
    // Zero means no rest is running; left set, it would make the test above skip the pause at the
    // next refusal.
    raw->rest_timer = 0;
    server->ResumeReading(*raw);
  });
  return false;
}

void ConnectionSession::CountVerdict(KeyVerdict verdict, std::string_view client_name) {
  // Each verdict is handed on, kNoVerdict included, so it is the guard that decides which ones
  // weigh against the client.
  server_.access_guard_.Count(client_.address(), verdict, GuardName(client_name),
                              client_.certificate());
  // Only an accepted frame keeps a connection without a session open.
  if (verdict == KeyVerdict::kAccepted) server_.HeardAcceptedFrame(client_);
}

}  // namespace vt
