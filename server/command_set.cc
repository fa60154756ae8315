// The command set (codes 100..114) over the key's driver port. Commands that
// present an identifier and code begin with DrvSelect; an answer of 0 is
// acceptance, anything else (the open and request failures included) refusal.
#include "server/command_set.h"

#include <array>
#include <cstring>

#include "platform/byte_order.h"
#include "server/command_codes.h"
#include "server/command_table.h"
#include "server/list_update.h"
#include "server/login.h"
#include "server/session_server.h"
#include "server/status_value.h"

namespace vt {
namespace {

// This family numbers its codes from 100: legacy code n is n + 100 here.
constexpr int32_t SetCode(int32_t legacy_code) { return legacy_code + kCommandSetBase; }

// DrvSelect's open and request failures are no answer of the key's, so the
// login guard does not count them against the client.
KeyVerdict SelectVerdict(int32_t select) {
  if (select == 0) return KeyVerdict::kAccepted;
  if (select == kDrvSelectNoDevice || select == kDrvSelectFailed) return KeyVerdict::kNoVerdict;
  return KeyVerdict::kRefused;
}

// Presents the credentials a LOGIN or VERIFY carries, for the login guard to count.
bool Present(DriverPort& port, CommandRequest& request, const AccessKey& key) {
  const int32_t select = port.DrvSelect(key.id.data(), key.code);
  CountVerdict(request, SelectVerdict(select));
  return select == 0;
}

bool PresentSession(DriverPort& port, CommandRequest& request) {
  const SessionRecord& session = request.session();
  return port.DrvSelect(session.access_id.data(), session.access_code) == 0;
}

void Login(DriverPort& port, CommandRequest& request) {
  DropOwnRow(request);
  LoginRequest login = ReadLoginRequest(request.frame());
  int32_t result = -1;
  uint16_t device_status = 0;
  if (MayAskKey(request) && Present(port, request, login.key)) {
    result = 0;
    device_status = static_cast<uint16_t>(port.DrvStatusValue());
  }
  FinishLogin(request, login, SetCode(kAnswerLogin), result, device_status);
}

void Verify(DriverPort& port, CommandRequest& request) {
  if (!MayAskKey(request)) {
    request.Answer(SetCode(kAnswerRefused), kLengthCodeOnly);
    return;
  }
  bool accepted = Present(port, request, ReadAccessKey(request.frame()));
  port.DrvRelease();
  request.Answer(accepted ? SetCode(kAnswerAccepted) : SetCode(kAnswerRefused), kLengthCodeOnly);
}

void Read(DriverPort& port, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  std::array<uint8_t, kDrvMaxMemoryCount> data{};
  int32_t result = -1;
  if (PresentSession(port, request)) {
    // Counts the driver refuses never reach it, so `data` cannot overflow.
    result = count <= data.size() ? port.DrvReadMemory(start, count, data.data()) : -1;
  }
  port.DrvRelease();
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), data.data(), count);
  request.SetResult(result);
  request.ListUpdate(kIndexRead, result);
  // Counts of 253 and more make the answer too long to send: no answer then.
  request.Answer(SetCode(kCodeRead), kLengthResult + count);
}

void Write(DriverPort& port, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  int32_t result = -1;
  if (PresentSession(port, request)) {
    // The write's own result, so that a refused count or a failed request is
    // never reported as done. Larger counts would reach past the frame.
    result = count <= kDrvMaxMemoryCount
                 ? port.DrvWriteMemory(start, count, request.At(kWriteDataOffset))
                 : -1;
  }
  request.ListUpdate(kIndexWrite, result);
  port.DrvRelease();
  request.SetResult(result);
  request.Answer(SetCode(kCodeWrite), kLengthResult);
}

void Random(DriverPort& port, CommandRequest& request) {
  int32_t result = -1;
  int32_t value = -1;
  if (PresentSession(port, request)) {
    value = port.DrvRandom(request.Field32(kRandomWordOffset));
    result = 0;
  }
  StoreLeI32(request.At(kAnswerDataOffset), value);
  request.ListUpdate(kIndexRandom, result);
  port.DrvRelease();
  request.SetResult(result);
  request.Answer(SetCode(kCodeRandom), kLengthRandom);
}

void Logout(DriverPort&, CommandRequest& request) {
  request.ListUpdate(kIndexLogout, 0);
  request.server().CloseSession(&request.client(), "logout");
}

void Status(DriverPort& port, CommandRequest& request) {
  int32_t result = -1;
  uint16_t device_status = 0;
  if (PresentSession(port, request)) {
    device_status = static_cast<uint16_t>(port.DrvStatusValue());
    result = 0;
  }
  port.DrvRelease();
  if (result == 0) result = CompositeStatus(device_status, request.server().RowCount());
  request.ListUpdate(kIndexStatus, result);
  request.SetResult(result);
  request.Answer(SetCode(kCodeStatus), kLengthResult);
}

void Serial(DriverPort& port, CommandRequest& request) {
  std::array<uint8_t, kSerialSize> serial{};
  int32_t result = port.DrvReadSerial(serial.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), serial.data(), serial.size());
  request.ListUpdate(kIndexSerial, result);
  request.SetResult(result);
  request.Answer(SetCode(kCodeSerial), kLengthEightBytes);
}

void Check(DriverPort& port, CommandRequest& request) {
  bool accepted = PresentSession(port, request);
  port.DrvRelease();
  request.Answer(accepted ? SetCode(kAnswerAccepted) : SetCode(kAnswerRefused), kLengthCodeOnly);
}

constexpr CommandEntry<DriverPort> kSessionCommands[] = {
    {SetCode(kCodeTouch), nullptr},  // 104
    {SetCode(kCodeRead), Read},      // 105
    {SetCode(kCodeWrite), Write},    // 106
    {SetCode(kCodeRandom), Random},  // 107
    {SetCode(kCodeLogout), Logout},  // 108
    {SetCode(kCodeStatus), Status},  // 109
    {SetCode(kCodeCrypt), nullptr},  // 110: no function in this family, renews the time
    {SetCode(kCodeSerial), Serial},  // 111
    {SetCode(kCodeCheck), Check},    // 112
};

constexpr CommandFamily<DriverPort> kFamily = {
    SetCode(kCodeLogin), Login, SetCode(kCodeVerify), Verify, kSessionCommands,
};

}  // namespace

void CommandSet::Handle(SessionServer& server, ClientConnection& client, FrameBuffer& frame) {
  CommandRequest request(server, client, frame);
  DispatchCommand(kFamily, port_, request);
}

}  // namespace vt
