// The legacy command set (codes 0..14) over the key's USB interface. Every USB
// operation but the serial number carries the identifier and code itself, so
// there is no separate presenting step and no release; any nonzero result is
// the key's error number and goes to the client unchanged.
#include "server/legacy_command_set.h"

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

const uint8_t* Id(CommandRequest& request) { return request.record().access_id.data(); }
uint16_t Code(CommandRequest& request) { return request.record().access_code; }

// The key refuses a wrong identifier or code with a general failure; the
// other results are the path failing, which the login guard does not count.
KeyVerdict UsbVerdict(int32_t result) {
  if (result == 0) return KeyVerdict::kAccepted;
  return result == kUsbGenFailure ? KeyVerdict::kRefused : KeyVerdict::kNoVerdict;
}

int32_t Login(UsbInterface& usb, CommandRequest& request) {
  LoginRequest login = BeginLogin(request);
  // While penalised, the answer is the key's own refusal, without asking it.
  if (!MayAskKey(request)) {
    return FinishLogin(request, login, LoginOutcome::kRefusedByGuard, kUsbGenFailure, 0);
  }
  uint16_t device_status = 0;
  const int32_t result = usb.UsbStatusValue(login.key.id.data(), login.key.code, &device_status);
  CountVerdict(request, UsbVerdict(result));
  const LoginOutcome outcome =
      result == 0 ? LoginOutcome::kAccepted : KeyRefusal(usb.key_reached());
  return FinishLogin(request, login, outcome, result, device_status);
}

int32_t Verify(UsbInterface& usb, CommandRequest& request) {
  if (!MayAskKey(request)) {
    return FinishVerify(request, LoginOutcome::kRefusedByGuard, kUsbGenFailure);
  }
  AccessKey key = ReadAccessKey(request.frame());
  const int32_t result = usb.UsbSelect(key.id.data(), key.code);
  CountVerdict(request, UsbVerdict(result));
  return FinishVerify(
      request, result == 0 ? LoginOutcome::kAccepted : KeyRefusal(usb.key_reached()), result);
}

int32_t Read(UsbInterface& usb, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  std::array<uint8_t, kUsbWindowSize> data{};
  // A count beyond the window is refused by the window rule anyway; checking
  // it here keeps `data` from ever being overrun.
  int32_t result = count <= data.size()
                       ? usb.UsbReadMemory(Id(request), Code(request), start, count, data.data())
                       : kUsbInvalidParameter;
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), data.data(), count);
  request.ListUpdate(result);
  // Counts of 253 and more make the answer too long to send: no answer then.
  return result;
}

int32_t Write(UsbInterface& usb, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  // Larger counts would reach past the frame; the window refuses them anyway.
  int32_t result = count <= kUsbWindowSize ? usb.UsbWriteMemory(Id(request), Code(request), start,
                                                                count, request.At(kWriteDataOffset))
                                           : kUsbInvalidParameter;
  request.ListUpdate(result);
  return result;
}

int32_t Random(UsbInterface& usb, CommandRequest& request) {
  std::array<uint8_t, kLegacyRandomSize> data{};
  int32_t result =
      usb.UsbRandom(Id(request), Code(request), request.Field32(kRandomWordOffset), data.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), data.data(), data.size());
  request.ListUpdate(result);
  return result;
}

int32_t Logout(UsbInterface&, CommandRequest& request) {
  request.ListUpdate(0);
  request.session().Close(kCloseLogout);
  return 0;
}

int32_t Status(UsbInterface& usb, CommandRequest& request) {
  uint16_t device_status = 0;
  int32_t result = usb.UsbStatusValue(Id(request), Code(request), &device_status);
  if (result == 0) result = CompositeStatus(device_status, request.session().SessionCount());
  request.ListUpdate(result);
  return result;
}

int32_t Crypt(UsbInterface& usb, CommandRequest& request) {
  // Transformed in a copy, so that a failure answers the request's own block.
  std::array<uint8_t, kCryptBlockSize> block{};
  std::memcpy(block.data(), request.At(kCryptBlockOffset), block.size());
  int32_t result = usb.UsbCrypt(Id(request), Code(request), request.Field16(kCryptFirstOffset),
                                request.Field16(kCryptSecondOffset), block.data());
  if (result == 0) std::memcpy(request.At(kCryptBlockOffset), block.data(), block.size());
  request.ListUpdate(result);
  return result;
}

int32_t Serial(UsbInterface& usb, CommandRequest& request) {
  std::array<uint8_t, kSerialSize> serial{};
  int32_t result = usb.UsbReadSerial(serial.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), serial.data(), serial.size());
  request.ListUpdate(result);
  return result;
}

int32_t Check(UsbInterface& usb, CommandRequest& request) {
  return usb.UsbSelect(Id(request), Code(request));
}

// Code 4 only renews the session's time: its row needs no handler.
constexpr CommandHandler<UsbInterface> kHandlers[] = {
    {0, Login},  {5, Read},   {6, Write},   {7, Random}, {8, Logout},
    {9, Status}, {10, Crypt}, {11, Serial}, {12, Check}, {14, Verify},
};
static_assert(HandlersMatchRows<UsbInterface>(Family::kLegacy, kHandlers));

}  // namespace

void LegacyCommandSet::Handle(CommandSession& session) {
  CommandRequest request(session);
  DispatchCommand<UsbInterface>(kHandlers, usb_, request);
}

}  // namespace vt
