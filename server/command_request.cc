#include "server/command_request.h"

#include "platform/byte_order.h"
#include "server/command_codes.h"
#include "server/session_server.h"

namespace vt {

int32_t CommandRequest::code() const { return LoadLeI32(&frame_[kCodeOffset]); }

uint16_t CommandRequest::Field16(size_t offset) const { return LoadLe16(&frame_[offset]); }

uint32_t CommandRequest::Field32(size_t offset) const { return LoadLe32(&frame_[offset]); }

bool CommandRequest::BindSession() {
  int row = server_.FindSessionRow(&client_);
  if (row < 0) return false;
  SessionRecord* record = server_.RecordAt(row);
  if (record == nullptr) return false;
  record->last_request_time = server_.Now();
  row_index_ = row;
  record_ = record;
  return true;
}

void CommandRequest::BindRow(const CommandRow& row) {
  command_ = &row;
  answer_length_ = row.answer_length;
  if (row.length_adds_count) answer_length_ += Field16(kCountOffset);
}

void CommandRequest::ListUpdate(int32_t status) {
  server_.SendListUpdate(row_index_, command_->list_index, status);
}

void CommandRequest::SetResult(int32_t result) { StoreLeI32(&frame_[kResultOffset], result); }

bool CommandRequest::Answer(int32_t answer_code, int32_t length) {
  StoreLeI32(&frame_[kCodeOffset], answer_code);
  StoreLeI32(&frame_[kLengthOffset], length);
  answered_ = true;
  return server_.SendFrame(frame_, client_);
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
