// What a command handler may do with the connection its request came on:
// read the request frame and what was taken for it on the loop (the
// connection's session record, the number of rows, the login guard's
// answer), and write down steps for the loop (session_steps.h): the answer,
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

#include "protocol/frame_layout.h"
#include "server/access_key.h"
#include "server/session_end.h"
#include "server/session_record.h"
#include "server/session_steps.h"

namespace vt {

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

  // The steps by name (session_steps.h says what each does).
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
