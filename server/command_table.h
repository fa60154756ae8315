// The dispatch both command families share, driven by one table per family.
// Order: VERIFY and LOGIN need no session; every other code needs the
// connection's row (none: no answer, nothing changes), renews its time, and
// only then runs. Codes outside the table are refused here, in one place.
#pragma once

#include <cstdint>
#include <span>

#include "server/command_codes.h"
#include "server/command_request.h"

namespace vt {

template <typename Device>
using CommandFn = void (*)(Device&, CommandRequest&);

template <typename Device>
struct CommandEntry {
  int32_t code;
  CommandFn<Device> run;  // nullptr: the renewed time is all, no answer
};

template <typename Device>
struct CommandFamily {
  int32_t login_code;
  CommandFn<Device> login;
  int32_t verify_code;
  CommandFn<Device> verify;
  std::span<const CommandEntry<Device>> session_commands;
};

template <typename Device>
void DispatchCommand(const CommandFamily<Device>& family, Device& device, CommandRequest& request) {
  const int32_t code = request.code();
  if (code == family.verify_code) {
    family.verify(device, request);
    // A VERIFY from a session counts as a request of it, with one answer only.
    request.BindSession();
    return;
  }
  if (code == family.login_code) {
    family.login(device, request);
    return;
  }
  if (!request.BindSession()) return;
  for (const CommandEntry<Device>& entry : family.session_commands) {
    if (entry.code != code) continue;
    if (entry.run != nullptr) entry.run(device, request);
    return;
  }
  request.Answer(kAnswerUnknown, kLengthCodeOnly);
}

}  // namespace vt
