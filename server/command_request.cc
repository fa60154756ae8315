/*
 * Reads the request's little-endian fields and writes the answer's code, length and result over
 * the same frame, so a field has to be read before the answer replaces it.
 */
#include "server/command_request.h"

#include "platform/byte_order.h"
#include "protocol/command_codes.h"

namespace vt {

int32_t CommandRequest::code() { return LoadLeI32(At(kCodeOffset)); }

uint16_t CommandRequest::Field16(size_t offset) { return LoadLe16(At(offset)); }

uint32_t CommandRequest::Field32(size_t offset) { return LoadLe32(At(offset)); }

bool CommandRequest::BindSession() {
  record_ = session_.RenewSession();
  return record_ != nullptr;
}

void CommandRequest::BindRow(const CommandRow& row) {
  command_ = &row;
  answer_length_ = row.answer_length;
  // A row length of 40 with a count of 16, for example, gives an answer length of 56.
  if (row.length_adds_count) answer_length_ += Field16(kCountOffset);
}

void CommandRequest::ListUpdate(int32_t status) {
  session_.ListUpdate(command_->list_index, status);
}

void CommandRequest::SetResult(int32_t result) { StoreLeI32(At(kResultOffset), result); }

bool CommandRequest::Answer(int32_t answer_code, int32_t length) {
  StoreLeI32(At(kCodeOffset), answer_code);
  StoreLeI32(At(kLengthOffset), length);
  // Set whatever Send() returns: after a failed send DispatchCommand still sees the request as
  // answered and does not try a second time.
  answered_ = true;
  return session_.Send();
}

bool CommandRequest::AnswerByRow(int32_t result) {
  switch (command_->answer) {
    case AnswerRule::kResult:
      SetResult(result);
      return Answer(command_->answer_code, answer_length_);
    case AnswerRule::kVerdict:
      return Answer(result == 0 ? command_->answer_code : command_->refused_code, answer_length_);
    case AnswerRule::kNone:
    case AnswerRule::kClose:
      break;
  }
  return false;
}

}  // namespace vt
