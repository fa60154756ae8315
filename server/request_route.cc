#include "server/request_route.h"

#include <sys/epoll.h>

#include <optional>
#include <utility>

#include "platform/byte_order.h"
#include "protocol/command_rows.h"
#include "server/access_key.h"
#include "server/client_connection.h"
#include "server/frame_io.h"
#include "server/recording_session.h"
#include "server/rowless_connections.h"
#include "server/session_rows.h"

namespace vt {
namespace {

constexpr int kDeviceStatusPane = 4;

const char* LoginRefusedWhy(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::kKeyUnreachable:
      return "key not reachable";
    case LoginOutcome::kRefusedByGuard:
      return "refused without asking the key (login guard)";
    case LoginOutcome::kAccepted:
    case LoginOutcome::kRefusedByKey:
      break;
  }
  return "refused by the key";
}

template <typename... Fn>
struct Overloaded : Fn... {
  using Fn::operator()...;
};
// clang before 17 deduces no aggregate's arguments (the fuzz preset builds with clang).
template <typename... Fn>
Overloaded(Fn...) -> Overloaded<Fn...>;

}  // namespace

struct RequestRoute::Request {
  ClientConnection& client;
  RequestFamily family;
  FrameHandler* handler;
  RecordingSession session;
  std::optional<GuardTicket> ticket;  // LOGIN and VERIFY: the guard's answer
  bool on_key = false;                // run on the key thread
  std::chrono::steady_clock::time_point started;
};

RequestRoute::RequestRoute(Parts parts)
    : parts_(parts), random_(static_cast<uint64_t>(parts.clock.NowSeconds())) {}

RequestRoute::~RequestRoute() = default;

void RequestRoute::SetKeyAccess(KeyAccess* key) {
  key_ = key;
  if (key_ == nullptr) return;
  SetHandlers(key_->family(Family::kCommandSet), key_->family(Family::kLegacy));
}

void RequestRoute::Take(ClientConnection& client, const FrameBuffer& frame) {
  std::optional<Request> prepared = Prepare(client, frame);
  if (!prepared) return;
  if (!prepared->on_key) {
    // Inline, the steps are written into storage kept from the last request:
    // a request served on the loop allocates nothing for its route.
    std::vector<SessionStep>& steps = prepared->session.steps();
    steps.swap(spare_steps_);
    Run(*prepared);
    Apply(*prepared);
    steps.swap(spare_steps_);
    spare_steps_.clear();
    return;
  }
  auto request = std::make_shared<Request>(std::move(*prepared));
  ClientConnection* raw = &client;
  // Should the key hang meanwhile, the same request is answered on the loop
  // by the families over no key, as while the key does not answer.
  FrameHandler* stand_in = key_->no_key_family(
      request->family == RequestFamily::kLegacy ? Family::kLegacy : Family::kCommandSet);
  client.key_job = key_->Submit([request] { Run(*request); },
                                [this, request, raw] {
                                  raw->key_job = 0;
                                  parts_.server.BeginEvent();
                                  Apply(*request);
                                  parts_.server.EndEvent();
                                },
                                [request, stand_in] {
                                  request->handler = stand_in;
                                  Run(*request);
                                });
  parts_.loop.Modify(client.fd(), 0);  // not read until answered
  // Waiting on the key is not silence: it is never the one closed to make room.
  parts_.rowless.Hold(&client);
}

void RequestRoute::Drop(ClientConnection& client) {
  if (client.key_job == 0) return;
  // Not started: dropped; in progress: it finishes on the key, unapplied.
  key_->Cancel(client.key_job);
  client.key_job = 0;
}

std::optional<RequestRoute::Request> RequestRoute::Prepare(ClientConnection& client,
                                                           const FrameBuffer& frame) {
  const int32_t code = LoadLeI32(frame.data() + kCodeOffset);
  const Family family = FamilyOfCode(code);
  const bool legacy = family == Family::kLegacy;
  ++(legacy ? parts_.counters.requests_legacy : parts_.counters.requests_command_set);
  FrameHandler* handler = legacy ? legacy_ : command_set_;
  if (handler == nullptr) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  const CommandRow* row = FindCommandRow(code);
  SessionRows& rows = parts_.rows;
  RecordingSession::Taken taken;
  SessionRecord* record = rows.Record(rows.Find(&client));
  // LOGIN renews no session; every other request, known or not, renews its own.
  if (record != nullptr && (row == nullptr || row->session != SessionRule::kNone)) {
    record->last_request_time = parts_.clock.NowSeconds();
  }
  if (record != nullptr) taken.record = *record;
  taken.session_count = rows.Count();
  std::optional<GuardTicket> ticket;
  if (row != nullptr && row->credentials == Credentials::kPresented) {
    // LOGIN comes with its own name; VERIFY goes by the connection's session.
    const std::string name = row->session == SessionRule::kNone ? LoginClientName(frame)
                             : record != nullptr
                                 ? rows.table().Text(rows.Find(&client), kColumnName)
                                 : std::string();
    ticket = parts_.guard.Ask(client.address(), name, client.certificate());
    taken.may_ask_key = ticket->may_ask();
    if (!taken.may_ask_key) Rest(client);
  }
  // Off the loop only what will really ask the key: not a request its row
  // drops for want of a session, nor one the guard refused, nor any while
  // the key does not answer (the families over no key answer those at once).
  const bool on_key =
      key_ != nullptr && row != nullptr && row->key == KeyUse::kAsks && taken.may_ask_key &&
      (row->session != SessionRule::kRequired || record != nullptr) && key_->answering();
  if (key_ != nullptr) {
    handler = on_key ? key_->family(family) : key_->no_key_family(family);
  }
  return std::optional<Request>(Request{
      .client = client,
      .family = legacy ? RequestFamily::kLegacy : RequestFamily::kCommandSet,
      .handler = handler,
      .session = RecordingSession(frame, std::move(taken)),
      .ticket = std::move(ticket),
      .on_key = on_key,
      .started = started,
  });
}

void RequestRoute::Run(Request& request) { request.handler->Handle(request.session); }

void RequestRoute::Apply(Request& request) {
  durations_[static_cast<size_t>(request.family)].Record(std::chrono::steady_clock::now() -
                                                         request.started);
  if (request.on_key) key_->AfterJob();
  ClientConnection& client = request.client;
  if (!client.open()) return;
  if (request.on_key) parts_.rowless.Resume(&client);
  for (SessionStep& step : request.session.steps()) {
    if (!ApplyStep(request, step)) break;
  }
  if (!client.open()) return;
  // A partial frame would corrupt the stream.
  if (client.send_failed) {
    parts_.server.OnClientClosed(client, kCloseSendFailed);
    return;
  }
  if (request.on_key && client.rest_timer == 0) parts_.server.ResumeReading(client);
}

bool RequestRoute::ApplyStep(Request& request, SessionStep& step) {
  ClientConnection& client = request.client;
  SessionRows& rows = parts_.rows;
  RouteServer& server = parts_.server;
  if (!client.open()) return false;
  return std::visit(
      Overloaded{
          [&](step::Send& send) {
            const bool sent = SendFrame(send.frame, client, random_);
            if (sent) ++parts_.counters.answers_sent;
            return sent;
          },
          [&](step::Close& close) {
            server.OnClientClosed(client, close.reason);
            return true;
          },
          [&](step::ListUpdate& update) {
            rows.ListUpdate(rows.Find(&client), update.command_index, update.status);
            return true;
          },
          [&](step::DropSession&) {
            rows.Remove(rows.Find(&client), kCloseReplaced);
            return true;
          },
          [&](step::ShowDeviceStatus& status) {
            server.ShowPane(kDeviceStatusPane, std::to_string(status.device_status));
            return true;
          },
          [&](step::CloseNamesake& namesake) {
            // The connection's own row is not among them: a LOGIN drops it first.
            server.CloseSessionAt(
                rows.FindByAddressAndName(client.address().Text(), namesake.client_name),
                kCloseReplaced);
            return true;
          },
          [&](step::OpenSession& open) {
            const int row = rows.Append(client.address().Text());
            if (row < 0) return true;
            rows.SetText(row, kColumnName, open.client_name);
            auto record = std::make_unique<SessionRecord>();
            record->access_code = open.key.code;
            record->access_id = open.key.id;
            record->client = &client;
            record->last_request_time = parts_.clock.NowSeconds();
            rows.Attach(row, std::move(record));
            rows.Scroll(row);
            return true;
          },
          [&](step::CountLogin& login) {
            if (login.outcome == LoginOutcome::kAccepted) {
              ++parts_.counters.logins_accepted;
              return true;
            }
            ++parts_.counters.logins_refused;
            server.Notice({.kind = ServerEvent::Kind::kLoginRefused,
                           .address = client.address().Text(),
                           .name = login.client_name,
                           .detail = LoginRefusedWhy(login.outcome)});
            return true;
          },
          [&](step::CountVerify& verify) {
            if (verify.outcome == LoginOutcome::kAccepted) return true;
            const int row = rows.Find(&client);
            server.Notice({.kind = ServerEvent::Kind::kVerifyRefused,
                           .address = client.address().Text(),
                           .name = row >= 0 ? rows.table().Text(row, kColumnName) : std::string(),
                           .detail = LoginRefusedWhy(verify.outcome)});
            return true;
          },
          [&](step::CountVerdict& verdict) {
            if (!request.ticket) {
              // Counted by a handler that presented credentials its row does not name.
              const int row = rows.Find(&client);
              request.ticket = parts_.guard.Unasked(
                  client.address(), row >= 0 ? rows.table().Text(row, kColumnName) : std::string(),
                  client.certificate());
            }
            parts_.guard.Count(*request.ticket, verdict.verdict);
            // Only an accepted frame keeps a connection without a session open.
            if (verdict.verdict == KeyVerdict::kAccepted) {
              parts_.rowless.HeardFrom(&client, parts_.clock.NowSeconds());
            }
            return true;
          },
      },
      step);
}

void RequestRoute::Rest(ClientConnection& client) {
  // Said no: the connection rests, so its next request waits in the kernel.
  const std::chrono::milliseconds rest = parts_.guard.penalised_delay();
  if (rest.count() <= 0 || !client.open() || client.rest_timer != 0) return;
  parts_.loop.Modify(client.fd(), 0);
  ClientConnection* raw = &client;
  RouteServer* server = &parts_.server;
  client.rest_timer = parts_.loop.AddTimer(rest, false, [server, raw] {
    raw->rest_timer = 0;
    server->ResumeReading(*raw);
  });
}

}  // namespace vt
