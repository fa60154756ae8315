// A session with one of several servers that outlives its connections: it
// connects to the first server that answers (each server's addresses in the
// resolver's order), and when the connection drops it connects again, maybe
// to another server, and logs in again before the next request, for as long
// as the caller's reconnect deadline allows.
//
// Which requests are repeated on the new connection is the caller's choice
// per request (Retry): those that change nothing and have an answer are
// repeated once; those that present the access code to the guard are not;
// a WRITE whose answer was lost is reported, never repeated. Answers, any
// answer including a refusal or "the key does not answer", are the caller's.
//
// The login's access code and identifier are kept for logging in again, and
// wiped when the session logs out or ends. Not thread-safe: one caller at a
// time (the C interface holds a lock around each call).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client_error.h"
#include "client/key_client.h"
#include "client/server_address.h"

namespace vt {

struct SessionOptions {
  std::vector<ServerAddress> servers;
  ClientTlsOptions tls;
  // For each connect and each answer.
  std::chrono::milliseconds timeout = kDefaultReplyTimeout;
  // How long a dropped connection is tried again, over every server in turn,
  // before a request fails; zero: a dropped connection stays dropped.
  std::chrono::milliseconds reconnect_deadline{10000};
  // The pause between two rounds over the servers.
  std::chrono::milliseconds retry_pause{20};
};

// What a request may do when its connection drops under it.
enum class Retry {
  kOnce,       // connect again and repeat it once
  kNever,      // report the failure; the next request connects again
  kUncertain,  // once sent, its effect is unknown: report kWriteUnknown
};

struct SessionReply {
  Reply reply;
  ClientError error = ClientError::kNone;
  std::string detail;  // the failure in words, naming the server; empty on success
};

class FailoverSession {
 public:
  explicit FailoverSession(SessionOptions options);
  ~FailoverSession();
  FailoverSession(const FailoverSession&) = delete;
  FailoverSession& operator=(const FailoverSession&) = delete;

  // One round over the servers: the first that answers is kept.
  ClientError Open(std::string* detail);

  SessionReply Login(Family family, std::string_view client_name,
                     std::span<const uint8_t> access_id, uint16_t access_code);
  SessionReply Logout(Family family);
  // Any other request: `send` runs it on the connection.
  SessionReply Request(Retry retry, const std::function<Reply(KeyClient&)>& send);

  bool connected() const { return client_.connected(); }
  // "host:port" of the server of the present connection; empty when none.
  const std::string& server() const { return server_; }
  // How many times the session connected again after a drop.
  int reconnects() const { return reconnects_; }

 private:
  struct SavedLogin {
    Family family = Family::kCommandSet;
    std::array<char, 16> name{};
    size_t name_size = 0;
    std::array<uint8_t, 8> id{};
    size_t id_size = 0;
    uint16_t code = 0;
  };

  // One round over the servers until one connects (and takes the saved
  // login when there is one). kNone, else the last failure.
  ClientError ConnectRound(std::string* detail);
  // Rounds until the reconnect deadline.
  ClientError Reconnect(std::string* detail);
  void Forget();
  static bool Dropped(const Reply& reply);
  SessionReply Failed(ClientError error, std::string detail) const;
  SessionReply Finish(Reply reply) const;

  SessionOptions options_;
  KeyClient client_;
  std::string server_;
  std::optional<SavedLogin> login_;
  bool logged_out_ = false;
  int reconnects_ = 0;
};

}  // namespace vt
