// The command set (codes 100..114) over the key's driver port. Commands that
// present an identifier and code begin with DrvSelect; an answer of 0 is
// acceptance, anything else (the open and request failures included) refusal.
#include "server/command_set.h"

#include <array>
#include <cstring>

#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/list_update.h"
#include "server/command_table.h"
#include "server/login.h"
#include "server/status_value.h"

namespace vt {
namespace {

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
  const SessionRecord& session = request.record();
  return port.DrvSelect(session.access_id.data(), session.access_code) == 0;
}

int32_t Login(DriverPort& port, CommandRequest& request) {
  LoginRequest login = BeginLogin(request);
  if (!MayAskKey(request)) return FinishLogin(request, login, LoginOutcome::kRefusedByGuard, -1, 0);
  if (!Present(port, request, login.key)) {
    return FinishLogin(request, login, KeyRefusal(port.key_reached()), -1, 0);
  }
  const auto device_status = static_cast<uint16_t>(port.DrvStatusValue());
  return FinishLogin(request, login, LoginOutcome::kAccepted, 0, device_status);
}

int32_t Verify(DriverPort& port, CommandRequest& request) {
  // Refused by the guard: answered as the key's refusal, without asking it.
  if (!MayAskKey(request)) return FinishVerify(request, LoginOutcome::kRefusedByGuard, -1);
  const bool accepted = Present(port, request, ReadAccessKey(request.frame()));
  const LoginOutcome outcome = accepted ? LoginOutcome::kAccepted : KeyRefusal(port.key_reached());
  port.DrvRelease();
  return FinishVerify(request, outcome, accepted ? 0 : -1);
}

int32_t Read(DriverPort& port, CommandRequest& request) {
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
  request.ListUpdate(result);
  // Counts of 253 and more make the answer too long to send: no answer then.
  return result;
}

int32_t Write(DriverPort& port, CommandRequest& request) {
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
  request.ListUpdate(result);
  port.DrvRelease();
  return result;
}

int32_t Random(DriverPort& port, CommandRequest& request) {
  int32_t result = -1;
  int32_t value = -1;
  if (PresentSession(port, request)) {
    value = port.DrvRandom(request.Field32(kRandomWordOffset));
    result = 0;
  }
  StoreLeI32(request.At(kAnswerDataOffset), value);
  request.ListUpdate(result);
  port.DrvRelease();
  return result;
}

int32_t Logout(DriverPort&, CommandRequest& request) {
  request.ListUpdate(0);
  request.session().Close(kCloseLogout);
  return 0;
}

int32_t Status(DriverPort& port, CommandRequest& request) {
  int32_t result = -1;
  uint16_t device_status = 0;
  if (PresentSession(port, request)) {
    device_status = static_cast<uint16_t>(port.DrvStatusValue());
    result = 0;
  }
  port.DrvRelease();
  if (result == 0) result = CompositeStatus(device_status, request.session().SessionCount());
  request.ListUpdate(result);
  return result;
}

int32_t Serial(DriverPort& port, CommandRequest& request) {
  std::array<uint8_t, kSerialSize> serial{};
  int32_t result = port.DrvReadSerial(serial.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), serial.data(), serial.size());
  request.ListUpdate(result);
  return result;
}

int32_t Check(DriverPort& port, CommandRequest& request) {
  bool accepted = PresentSession(port, request);
  port.DrvRelease();
  return accepted ? 0 : -1;
}

// Codes 104 and 110 only renew the session's time: their rows need no handler.
constexpr CommandHandler<DriverPort> kHandlers[] = {
    {100, Login},  {105, Read},   {106, Write}, {107, Random}, {108, Logout},
    {109, Status}, {111, Serial}, {112, Check}, {114, Verify},
};
static_assert(HandlersMatchRows<DriverPort>(Family::kCommandSet, kHandlers));

}  // namespace

void CommandSet::Handle(CommandSession& session) {
  CommandRequest request(session);
  DispatchCommand<DriverPort>(kHandlers, port_, request);
}

}  // namespace vt
