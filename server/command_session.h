// What a command handler may do with the connection its request came on:
// read the request frame and what was taken for it on the loop (the
// connection's session record, the number of rows, the login guard's
// answer), and write down steps for the loop (below): the answer,
// a close, the few session-table steps the commands need. The server runs
// every handler against a RecordingSession and applies its steps on the loop
// (request_route.h); tests and the request fuzzer implement it in memory, so
// a handler runs without a socket and "no answer" is something they record,
// not a silence they wait out.
//
// Lifetime: one object per request, made by whoever dispatches it and valid
// until the handler returns. Handlers keep no reference to it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "protocol/frame_layout.h"
#include "server/access_key.h"
#include "server/session_end.h"
#include "server/session_record.h"

namespace vt {

// What a request does to what the loop owns, written down as data: the
// handler's run records these steps (on the key thread or on the loop, the
// same either way) and the request route applies them on the loop, once, in
// order (request_route.cc). A new step is a struct here and one case where
// they are applied.

enum class KeyVerdict;  // access_guard.h

// How a LOGIN or VERIFY ended, as its handler knows it; the server counts a
// LOGIN's and logs every refusal of either with the reason.
enum class LoginOutcome {
  kAccepted,
  kRefusedByKey,    // the key answered and refused
  kKeyUnreachable,  // the path did not reach the key
  kRefusedByGuard,  // answered as refused without asking the key (login guard)
};

namespace step {

// The answer, in the clear: sealed when it is sent. Nothing after an answer
// that cannot be sent is done: it follows only one that went out.
struct Send {
  FrameBuffer frame;
};
// Ends the connection's session, if it has one, and the connection.
struct Close {
  CloseReason reason;
};
// Columns 2 and 3 of the connection's row (none: nothing happens).
struct ListUpdate {
  int command_index;
  int32_t status;
};
// Removes the connection's own row, if any; the connection stays open.
struct DropSession {};
// Status pane 4: the device status value of an accepted LOGIN.
struct ShowDeviceStatus {
  uint16_t device_status;
};
// Closes the session of another connection from the same address that
// logged in under `client_name`, if there is one.
struct CloseNamesake {
  std::string client_name;
};
// Appends the connection's row, named `client_name` and holding `key`.
struct OpenSession {
  std::string client_name;
  AccessKey key;
};
// A LOGIN's outcome for the operator; a refusal is logged with the address,
// client name and why (never the code or identifier).
struct CountLogin {
  LoginOutcome outcome;
  std::string client_name;
};
// A VERIFY's outcome: a refusal is logged as a LOGIN's is, with the client
// name of the connection's session when it has one.
struct CountVerify {
  LoginOutcome outcome;
};
// What the key said to the credentials the request presented, for the login
// guard, counted with the guard's ticket the request carries.
struct CountVerdict {
  KeyVerdict verdict;
};

}  // namespace step

using SessionStep = std::variant<step::Send, step::Close, step::ListUpdate, step::DropSession,
                                 step::ShowDeviceStatus, step::CloseNamesake, step::OpenSession,
                                 step::CountLogin, step::CountVerify, step::CountVerdict>;

class CommandSession {
 public:
  virtual ~CommandSession() = default;

  // The request in the clear; the answer is built in place over it.
  virtual FrameBuffer& frame() = 0;
  // The connection's session record, its last-request time renewed by the
  // loop when the command's row renews it, or nullptr when the connection
  // has no row.
  virtual SessionRecord* RenewSession() = 0;
  // Rows in the table, the connection's own included.
  virtual int SessionCount() const = 0;
  // The login guard's answer for LOGIN and VERIFY: false while the source is
  // penalised. The request is then answered as the key's refusal would be,
  // without asking the key, and the connection is not read again for the
  // guard's delay.
  virtual bool MayAskKey() const = 0;

  // Writes down one step. False only for an answer that cannot go out (its
  // length is above 288, or the connection cannot take it whole).
  virtual bool Take(SessionStep step) = 0;

  // The steps by name (each step's struct says what it does).
  bool Send() { return Take(step::Send{frame()}); }
  void Close(CloseReason reason) { Take(step::Close{reason}); }
  void ListUpdate(int command_index, int32_t status) {
    Take(step::ListUpdate{command_index, status});
  }
  void DropSession() { Take(step::DropSession{}); }
  void ShowDeviceStatus(uint16_t device_status) { Take(step::ShowDeviceStatus{device_status}); }
  void CloseNamesake(const std::string& client_name) { Take(step::CloseNamesake{client_name}); }
  void OpenSession(const std::string& client_name, const AccessKey& key) {
    Take(step::OpenSession{client_name, key});
  }
  void CountLogin(LoginOutcome outcome, const std::string& client_name) {
    Take(step::CountLogin{outcome, client_name});
  }
  void CountVerify(LoginOutcome outcome) { Take(step::CountVerify{outcome}); }
  void CountVerdict(KeyVerdict verdict) { Take(step::CountVerdict{verdict}); }
};

}  // namespace vt
