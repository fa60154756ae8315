// The client library: one connection to a server and one call per command of
// both families. Each call builds the request frame, sends it, and reads and
// checks the answer within the timeout (commands that are never answered do
// not wait for it; LOGOUT waits for the server to close the connection).
//
// Blocking: a call returns when its exchange is over or the timeout passed.
// Not thread-safe; one KeyClient per connection. Access identifiers and codes
// pass through to the frame only: nothing here keeps or prints them.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "client/client_socket.h"
#include "client/reply.h"
#include "protocol/command_rows.h"
#include "protocol/frame_random.h"

namespace vt {

// A command's code in a family, from its legacy number (kCodeRead, ...).
int32_t CodeIn(Family family, int32_t legacy_code);

inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{5000};

class KeyClient {
 public:
  explicit KeyClient(std::chrono::milliseconds timeout = kDefaultReplyTimeout);

  // With tls.enabled, the handshake follows the connect within the same
  // timeout; a server whose certificate does not verify is refused.
  bool Connect(const std::string& host, uint16_t port, std::string* error,
               const ClientTlsOptions& tls = {});
  bool connected() const { return socket_.connected(); }
  // The server closed the connection since the last exchange.
  bool PeerClosed() { return socket_.PeerClosed(); }
  // Why the last connection's TLS failed (kNone: it did not).
  TlsFailure tls_failure() const { return socket_.tls_failure(); }
  void Close() { socket_.Close(); }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // The name is cut to 16 bytes and the identifier to 8, as the server reads them.
  Reply Login(Family family, std::string_view client_name, std::span<const uint8_t> access_id,
              uint16_t access_code);
  Reply Verify(Family family, std::span<const uint8_t> access_id, uint16_t access_code);
  Reply Serial(Family family);
  Reply Read(Family family, uint16_t start, uint16_t count);
  // The count is data.size(); more than 248 bytes do not fit in a frame.
  Reply Write(Family family, uint16_t start, std::span<const uint8_t> data);
  // The command set answers one 32-bit value at 36, the legacy family 8 bytes.
  Reply Random(Family family, uint32_t word);
  Reply Status(Family family);
  // Legacy only: the key transforms an 8-byte block.
  Reply Crypt(uint16_t first, uint16_t second, std::span<const uint8_t> block);
  Reply Check(Family family);
  // Renews the session's time; never answered, so it does not wait.
  Reply Touch(Family family);
  // Never answered: waits for the server to close the connection.
  Reply Logout(Family family);
  // Any code, its fields from offset 32 on. Waits for an answer, except for
  // the codes whose row says they are never answered (sent only, or, when
  // the server closes instead, waits for the close). Any answer counts as
  // accepted.
  Reply Raw(int32_t code, std::span<const uint8_t> fields);

 private:
  Reply Exchange(int32_t code, std::span<const uint8_t> fields);
  Reply Send(int32_t code, std::span<const uint8_t> fields);
  Reply ReadAnswer(Deadline deadline);

  ClientSocket socket_;
  std::chrono::milliseconds timeout_;
  FrameRandom random_;
};

}  // namespace vt
