// What a command handler may do with the connection its request came on:
// read and answer the request frame, close the connection, and touch the
// session table only through the few steps the commands need. The server
// implements it over a client connection (ConnectionSession); tests and the
// request fuzzer implement it in memory, so a handler runs without a socket
// and "no answer" is something they record, not a silence they wait out.
//
// Lifetime: one object per request, made by whoever dispatches it and valid
// until the handler returns. Handlers keep no reference to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame_layout.h"
#include "server/access_key.h"
#include "server/session_end.h"
#include "server/session_record.h"

namespace vt {

enum class KeyVerdict;  // access_guard.h

// How a LOGIN or VERIFY ended, as its handler knows it; the server counts a
// LOGIN's and logs every refusal of either with the reason.
enum class LoginOutcome {
  kAccepted,
  kRefusedByKey,    // the key answered and refused
  kKeyUnreachable,  // the path did not reach the key
  kRefusedByGuard,  // answered as refused without asking the key (login guard)
};

class CommandSession {
 public:
  virtual ~CommandSession() = default;

  // The request in the clear; the answer is built in place over it.
  virtual FrameBuffer& frame() = 0;
  // Seals the frame and hands it to the connection. False when nothing went
  // out: the length is above 288 or the connection cannot take it whole.
  virtual bool Send() = 0;
  // Ends the connection's session, if it has one, and the connection. Safe
  // from inside the handler: the connection outlives the request.
  virtual void Close(CloseReason reason) = 0;

  // --- The connection's session row ----------------------------------------
  // Its record with the last-request time renewed, or nullptr when the
  // connection has no row. Valid until the row is closed or dropped.
  virtual SessionRecord* RenewSession() = 0;
  // Columns 2 and 3 of the connection's row (none: nothing happens).
  virtual void ListUpdate(int command_index, int32_t status) = 0;
  // Rows in the table, the connection's own included.
  virtual int SessionCount() const = 0;

  // --- LOGIN -----------------------------------------------------------------
  // Removes the connection's own row, if any; the connection stays open.
  virtual void DropSession() = 0;
  // Status pane 4: the device status value of an accepted LOGIN.
  virtual void ShowDeviceStatus(uint16_t device_status) = 0;
  // Closes the session of another connection from the same address that
  // logged in under `client_name`, if there is one.
  virtual void CloseNamesake(const std::string& client_name) = 0;
  // Appends the connection's row, named `client_name` and holding `key`.
  virtual void OpenSession(const std::string& client_name, const AccessKey& key) = 0;
  // Counts a LOGIN's outcome for the operator; a refusal is logged with the
  // address, client name and why (never the code or identifier).
  virtual void CountLogin(LoginOutcome /*outcome*/, const std::string& /*client_name*/) {}
  // A VERIFY's outcome: a refusal is logged as a LOGIN's is, with the address
  // and the client name of the connection's session when it has one.
  virtual void CountVerify(LoginOutcome /*outcome*/) {}

  // --- The login guard (LOGIN and VERIFY) --------------------------------------
  // False while the connection's address is penalised: the request is then
  // answered as the key's refusal would be, without asking the key, and the
  // connection is not read again for the guard's delay. `client_name` is the
  // LOGIN's; empty for VERIFY, which then goes by the connection's session
  // row, if it has one.
  virtual bool MayAskKey(std::string_view client_name) = 0;
  // What the key said to the credentials the request presented.
  virtual void CountVerdict(KeyVerdict verdict, std::string_view client_name) = 0;
};

}  // namespace vt
