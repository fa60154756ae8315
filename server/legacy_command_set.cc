// The legacy command set (codes 0..14) over the key's USB interface. Every USB
// operation but the serial number carries the identifier and code itself, so
// there is no separate presenting step and no release; any nonzero result is
// the key's error number and goes to the client unchanged.
#include "server/legacy_command_set.h"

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

const uint8_t* Id(CommandRequest& request) { return request.session().access_id.data(); }
uint16_t Code(CommandRequest& request) { return request.session().access_code; }

// The key refuses a wrong identifier or code with a general failure; the
// other results are the path failing, which the login guard does not count.
KeyVerdict UsbVerdict(int32_t result) {
  if (result == 0) return KeyVerdict::kAccepted;
  return result == kUsbGenFailure ? KeyVerdict::kRefused : KeyVerdict::kNoVerdict;
}

void Login(UsbInterface& usb, CommandRequest& request) {
  DropOwnRow(request);
  LoginRequest login = ReadLoginRequest(request.frame());
  uint16_t device_status = 0;
  // While penalised, the answer is the key's own refusal, without asking it.
  int32_t result = kUsbGenFailure;
  if (MayAskKey(request)) {
    result = usb.UsbStatusValue(login.key.id.data(), login.key.code, &device_status);
    CountVerdict(request, UsbVerdict(result));
  }
  FinishLogin(request, login, kAnswerLogin, result, device_status);
}

void Verify(UsbInterface& usb, CommandRequest& request) {
  int32_t result = kUsbGenFailure;
  if (MayAskKey(request)) {
    AccessKey key = ReadAccessKey(request.frame());
    result = usb.UsbSelect(key.id.data(), key.code);
    CountVerdict(request, UsbVerdict(result));
  }
  request.Answer(result == 0 ? kAnswerAccepted : kAnswerRefused, kLengthCodeOnly);
}

void Read(UsbInterface& usb, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  std::array<uint8_t, kUsbWindowSize> data{};
  // A count beyond the window is refused by the window rule anyway; checking
  // it here keeps `data` from ever being overrun.
  int32_t result = count <= data.size()
                       ? usb.UsbReadMemory(Id(request), Code(request), start, count, data.data())
                       : kUsbInvalidParameter;
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), data.data(), count);
  request.SetResult(result);
  request.ListUpdate(kIndexRead, result);
  // Counts of 253 and more make the answer too long to send: no answer then.
  request.Answer(kCodeRead, kLengthResult + count);
}

void Write(UsbInterface& usb, CommandRequest& request) {
  uint16_t start = request.Field16(kStartOffset);
  uint16_t count = request.Field16(kCountOffset);
  // Larger counts would reach past the frame; the window refuses them anyway.
  int32_t result = count <= kUsbWindowSize ? usb.UsbWriteMemory(Id(request), Code(request), start,
                                                                count, request.At(kWriteDataOffset))
                                           : kUsbInvalidParameter;
  request.SetResult(result);
  request.ListUpdate(kIndexWrite, result);
  request.Answer(kCodeWrite, kLengthResult);
}

void Random(UsbInterface& usb, CommandRequest& request) {
  std::array<uint8_t, kLegacyRandomSize> data{};
  int32_t result =
      usb.UsbRandom(Id(request), Code(request), request.Field32(kRandomWordOffset), data.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), data.data(), data.size());
  request.SetResult(result);
  request.ListUpdate(kIndexRandom, result);
  request.Answer(kCodeRandom, kLengthEightBytes);
}

void Logout(UsbInterface&, CommandRequest& request) {
  request.ListUpdate(kIndexLogout, 0);
  request.server().CloseSession(&request.client(), "logout");
}

void Status(UsbInterface& usb, CommandRequest& request) {
  uint16_t device_status = 0;
  int32_t result = usb.UsbStatusValue(Id(request), Code(request), &device_status);
  if (result == 0) result = CompositeStatus(device_status, request.server().RowCount());
  request.SetResult(result);
  request.ListUpdate(kIndexStatus, result);
  request.Answer(kCodeStatus, kLengthResult);
}

void Crypt(UsbInterface& usb, CommandRequest& request) {
  // Transformed in a copy, so that a failure answers the request's own block.
  std::array<uint8_t, kCryptBlockSize> block{};
  std::memcpy(block.data(), request.At(kCryptBlockOffset), block.size());
  int32_t result = usb.UsbCrypt(Id(request), Code(request), request.Field16(kCryptFirstOffset),
                                request.Field16(kCryptSecondOffset), block.data());
  if (result == 0) std::memcpy(request.At(kCryptBlockOffset), block.data(), block.size());
  request.SetResult(result);
  request.ListUpdate(kIndexCrypt, result);
  request.Answer(kCodeCrypt, kLengthEightBytes);
}

void Serial(UsbInterface& usb, CommandRequest& request) {
  std::array<uint8_t, kSerialSize> serial{};
  int32_t result = usb.UsbReadSerial(serial.data());
  if (result == 0) std::memcpy(request.At(kAnswerDataOffset), serial.data(), serial.size());
  request.SetResult(result);
  request.ListUpdate(kIndexSerial, result);
  request.Answer(kCodeSerial, kLengthEightBytes);
}

void Check(UsbInterface& usb, CommandRequest& request) {
  int32_t result = usb.UsbSelect(Id(request), Code(request));
  request.Answer(result == 0 ? kAnswerAccepted : kAnswerRefused, kLengthCodeOnly);
}

constexpr CommandEntry<UsbInterface> kSessionCommands[] = {
    {kCodeTouch, nullptr}, {kCodeRead, Read},     {kCodeWrite, Write},
    {kCodeRandom, Random}, {kCodeLogout, Logout}, {kCodeStatus, Status},
    {kCodeCrypt, Crypt},   {kCodeSerial, Serial}, {kCodeCheck, Check},
};

constexpr CommandFamily<UsbInterface> kFamily = {
    kCodeLogin, Login, kCodeVerify, Verify, kSessionCommands,
};

}  // namespace

void LegacyCommandSet::Handle(SessionServer& server, ClientConnection& client, FrameBuffer& frame) {
  CommandRequest request(server, client, frame);
  DispatchCommand(kFamily, usb_, request);
}

}  // namespace vt
