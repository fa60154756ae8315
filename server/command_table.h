// The dispatch both command families share. The request's row
// (command_rows.h) decides everything that is not particular to a command:
// codes without a row are refused here, in one place; the session rule is
// applied (a missing session drops the request unanswered, a present one has
// its time renewed); and the answer code and length come from the row. A
// handler does the command's own work and returns its result.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/command_codes.h"
#include "protocol/command_rows.h"
#include "server/command_request.h"

namespace vt {

// Returns the command's result: 0 accepted, anything else the failure (for a
// verdict row, nonzero is refusal). A handler may answer itself, through
// request.AnswerByRow, when something must follow the answer.
template <typename Device>
using CommandFn = int32_t (*)(Device&, CommandRequest&);

template <typename Device>
struct CommandHandler {
  int32_t code;
  CommandFn<Device> run;
};

// True when every row of `family` that does more than renew the time has a
// handler and every handler has a row; checked when the tables are compiled.
template <typename Device>
constexpr bool HandlersMatchRows(Family family, std::span<const CommandHandler<Device>> handlers) {
  size_t needed = 0;
  for (const CommandRow& row : CommandRows(family)) {
    if (row.answer == AnswerRule::kNone) continue;
    ++needed;
    size_t found = 0;
    for (const CommandHandler<Device>& handler : handlers) {
      if (handler.code == row.code && handler.run != nullptr) ++found;
    }
    if (found != 1) return false;
  }
  return handlers.size() == needed;
}

template <typename Device>
void DispatchCommand(std::span<const CommandHandler<Device>> handlers, Device& device,
                     CommandRequest& request) {
  const CommandRow* row = FindCommandRow(request.code());
  const bool wants_session = row == nullptr || row->session != SessionRule::kNone;
  const bool has_session = wants_session && request.BindSession();
  if (row == nullptr) {
    if (has_session) request.Answer(kAnswerUnknown, kLengthCodeOnly);
    return;
  }
  if (row->session == SessionRule::kRequired && !has_session) return;
  request.BindRow(*row);
  for (const CommandHandler<Device>& handler : handlers) {
    if (handler.code != row->code) continue;
    const int32_t result = handler.run(device, request);
    if (Answered(*row) && !request.answered()) request.AnswerByRow(result);
    return;
  }
}

}  // namespace vt
