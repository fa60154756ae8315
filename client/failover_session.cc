/*
 * Runs requests over one connection at a time and replaces that connection when it drops. Login
 * and Logout go through Request too, which connects if needed, calls `send`, and uses Dropped and
 * the Retry value to choose between reporting the failure and sending again. Reconnect repeats
 * ConnectRound until its deadline, and ConnectRound replays login_ on the new connection. login_
 * is filled only by an accepted Login; Logout wipes it and sets logged_out_, which stops Reconnect
 * until the next Login.
 */
#include "client/failover_session.h"

#include <string.h>

#include <algorithm>
#include <thread>

#include "protocol/command_codes.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

// Borrows the array, so the saved login must outlive the call. The size is at most 8, as Login
// caps it when saving.
std::span<const uint8_t> Span(const std::array<uint8_t, 8>& bytes, size_t size) {
  return std::span<const uint8_t>(bytes.data(), size);
}

}  // namespace

FailoverSession::FailoverSession(SessionOptions options)
    : options_(std::move(options)), client_(options_.timeout) {}

FailoverSession::~FailoverSession() { Forget(); }

// reset() alone would leave the bytes in memory, and a plain memset before it could be optimised
// away.
void FailoverSession::Forget() {
  if (login_) ::explicit_bzero(&*login_, sizeof(SavedLogin));
  login_.reset();
}

ClientError FailoverSession::Open(std::string* detail) {
  if (options_.servers.empty()) {
    *detail = ClientErrorText(ClientError::kNoServer);
    return ClientError::kNoServer;
  }
  return ConnectRound(detail);
}

ClientError FailoverSession::ConnectRound(std::string* detail) {
  client_.Close();
  server_.clear();
  // Starts as the weakest cause; a later plain connect failure does not replace a stronger one. If
  // server A fails on TLS and server B cannot be reached, the TLS error is returned, while *detail
  // lists both as "A: ...; B: ...".
  ClientError error = ClientError::kConnect;
  std::string failures;
  for (const ServerAddress& address : options_.servers) {
    std::string why;
    if (!client_.Connect(address.host, address.port, &why, options_.tls)) {
      TlsFailure tls = client_.tls_failure();
      // A TLS failure is worth more to the caller than a refused connect.
      if (tls != TlsFailure::kNone || error == ClientError::kConnect) {
        error = tls != TlsFailure::kNone ? ErrorOfTls(tls) : ClientError::kConnect;
      }
      failures += (failures.empty() ? "" : "; ") + address.Text() + ": " + why;
      continue;
    }
    server_ = address.Text();
    // Without a saved login, being connected is enough. Login also comes this way, having called
    // Forget first.
    if (!login_) return ClientError::kNone;
    Reply again =
        client_.Login(login_->family, std::string_view(login_->name.data(), login_->name_size),
                      Span(login_->id, login_->id_size), login_->code);
    if (again.outcome == Outcome::kAccepted) return ClientError::kNone;
    why = again.answered() ? "logging in again was refused" : ReplyFailureText(again);
    failures += (failures.empty() ? "" : "; ") + address.Text() + ": " + why;
    // Only an answered refusal counts as kRefused. When the connection is lost during the login,
    // the error found so far stands and the next server is tried.
    if (again.answered()) error = ClientError::kRefused;
    client_.Close();
    server_.clear();
  }
  *detail = failures;
  return error;
}

ClientError FailoverSession::Reconnect(std::string* detail) {
  if (logged_out_) {
    *detail = ClientErrorText(ClientError::kLoggedOut);
    return ClientError::kLoggedOut;
  }
  if (options_.reconnect_deadline.count() <= 0) {
    *detail = ClientErrorText(ClientError::kNotConnected);
    return ClientError::kNotConnected;
  }
  // The deadline is looked at between rounds only, so at least one full round runs however short
  // it is.
  const Clock::time_point until = Clock::now() + options_.reconnect_deadline;
  for (;;) {
    ClientError error = ConnectRound(detail);
    if (error == ClientError::kNone) {
      ++reconnects_;
      return error;
    }
    // A server that refuses the login again will not change its mind.
    if (error == ClientError::kRefused || Clock::now() >= until) return error;
    // Never sleeps past the deadline: with a pause of 20 ms and 5 ms left it sleeps 5, then makes
    // a last round. If the time has just run out, the negative duration returns at once.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(options_.retry_pause, until - Clock::now()));
  }
}

// True when the connection can no longer be relied on and a new one might do better. An answer,
// even a refusal, is not a drop.
bool FailoverSession::Dropped(const Reply& reply) {
  if (reply.outcome == Outcome::kAccepted) return false;     // LOGOUT's close
  if (reply.tls_failure != TlsFailure::kNone) return false;  // a new connection fails alike
  switch (reply.status) {
    case ReplyStatus::kClosed:
    case ReplyStatus::kNoAnswer:
    case ReplyStatus::kBadAnswer:
    case ReplyStatus::kNotSent:
    case ReplyStatus::kNotConnected:
      return true;
    case ReplyStatus::kAnswered:
    case ReplyStatus::kSent:
      break;
  }
  return false;
}

// For requests that end without a connection to report on. The detail is passed through as it is,
// since ConnectRound has already put the server names in it.
SessionReply FailoverSession::Failed(ClientError error, std::string detail) const {
  SessionReply failed;
  failed.reply.status = ReplyStatus::kNotConnected;
  failed.error = error;
  failed.detail = std::move(detail);
  return failed;
}

// A refusal gets no detail because the reply itself holds the answer. server_ outlives
// client_.Close(), so a dropped connection's failure still names its server.
SessionReply FailoverSession::Finish(Reply reply) const {
  SessionReply done;
  done.error = ErrorOfReply(reply);
  if (done.error != ClientError::kNone && done.error != ClientError::kRefused) {
    done.detail = (server_.empty() ? std::string() : server_ + ": ") + ReplyFailureText(reply);
  }
  done.reply = std::move(reply);
  return done;
}

SessionReply FailoverSession::Request(Retry retry, const std::function<Reply(KeyClient&)>& send) {
  std::string detail;
  // A close seen only after sending costs a request that is sent again
  // nothing; the others look first (one poll), so that a WRITE is not
  // reported as maybe applied when the server had gone before it.
  if (!client_.connected() || (retry != Retry::kOnce && client_.PeerClosed())) {
    // A server that ended the connection for a TLS cause would end a new
    // one alike: that cause is the answer.
    if (TlsFailure tls = client_.tls_failure(); tls != TlsFailure::kNone) {
      return Failed(ErrorOfTls(tls), server_ + ": " + TlsFailureText(tls));
    }
    ClientError error = Reconnect(&detail);
    if (error != ClientError::kNone) return Failed(error, detail);
  }
  Reply reply = send(client_);
  if (!Dropped(reply)) return Finish(std::move(reply));
  // The connection's state is unknown: an answer may still come late.
  client_.Close();
  if (retry == Retry::kUncertain && reply.request_sent) {
    SessionReply unknown = Finish(std::move(reply));
    unknown.error = ClientError::kWriteUnknown;
    unknown.detail += ", after the WRITE went out: it may or may not have been applied";
    return unknown;
  }
  // An uncertain request that never went out cannot have taken effect, so it is repeated like
  // kOnce. kNever is reported as it is, and the closed connection makes the next request
  // reconnect.
  const bool repeat = retry == Retry::kOnce || (retry == Retry::kUncertain && !reply.request_sent);
  if (!repeat || options_.reconnect_deadline.count() <= 0) return Finish(std::move(reply));
  if (ClientError error = Reconnect(&detail); error != ClientError::kNone) {
    return Failed(error, detail);
  }
  // This reply is returned whatever it is, so `send` runs at most twice per request.
  return Finish(send(client_));
}

SessionReply FailoverSession::Login(Family family, std::string_view client_name,
                                    std::span<const uint8_t> access_id, uint16_t access_code) {
  // The old login goes first: if Request has to reconnect, the former credentials must not be
  // replayed ahead of the new ones.
  Forget();
  logged_out_ = false;
  // Presents the code to the guard: never repeated by itself.
  SessionReply reply = Request(Retry::kNever, [&](KeyClient& client) {
    return client.Login(family, client_name, access_id, access_code);
  });
  // Saved only once accepted, so a refused code is never replayed by a reconnect.
  if (reply.error == ClientError::kNone) {
    SavedLogin saved;
    saved.family = family;
    // Lengths are capped to the arrays, 16 bytes for the name and 8 for the identifier.
    saved.name_size = std::min(client_name.size(), saved.name.size());
    std::copy_n(client_name.begin(), saved.name_size, saved.name.begin());
    saved.id_size = std::min(access_id.size(), saved.id.size());
    std::copy_n(access_id.begin(), saved.id_size, saved.id.begin());
    saved.code = access_code;
    login_ = saved;
    ::explicit_bzero(&saved, sizeof(saved));
  }
  return reply;
}

SessionReply FailoverSession::Logout(Family family) {
  // Wiped before the request, so a reconnect made for it does not log in again just to log out.
  Forget();
  SessionReply reply =
      Request(Retry::kNever, [&](KeyClient& client) { return client.Logout(family); });
  // Set after the request, because Reconnect would otherwise refuse with kLoggedOut when the
  // connection had already gone. It is set even if the request failed.
  logged_out_ = true;
  return reply;
}

}  // namespace vt
