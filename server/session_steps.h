// What a request does to what the loop owns, written down as data: the
// handler's run records these steps (on the key thread or on the loop, the
// same either way) and the request route applies them on the loop, once, in
// order (request_route.cc). A new step is a struct here and one case where
// they are applied.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/frame_layout.h"
#include "server/access_key.h"
#include "server/session_end.h"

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

}  // namespace vt
