// The request and answer codes of both command families and the body fields
// they use. The families share one numbering: legacy code n is code n + 100 in
// the command set. Header-only, so the client library speaks the same numbers
// without linking the server.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// Offset between a legacy code and its command-set counterpart.
inline constexpr int32_t kCommandSetBase = 100;

// Request codes, legacy numbering (add kCommandSetBase for the command set).
inline constexpr int32_t kCodeLogin = 0;
inline constexpr int32_t kCodeTouch = 4;  // renews the session's time, never answered
inline constexpr int32_t kCodeRead = 5;
inline constexpr int32_t kCodeWrite = 6;
inline constexpr int32_t kCodeRandom = 7;
inline constexpr int32_t kCodeLogout = 8;
inline constexpr int32_t kCodeStatus = 9;
inline constexpr int32_t kCodeCrypt = 10;  // legacy only; 110 is a second touch code
inline constexpr int32_t kCodeSerial = 11;
inline constexpr int32_t kCodeCheck = 12;
inline constexpr int32_t kCodeVerify = 14;

// Answer codes, legacy numbering. Answers to READ..SERIAL repeat the request code.
inline constexpr int32_t kAnswerLogin = 1;
inline constexpr int32_t kAnswerAccepted = 4;  // CHECK and VERIFY
inline constexpr int32_t kAnswerRefused = 13;  // CHECK and VERIFY
inline constexpr int32_t kAnswerUnknown = -1;  // same in both families

// Body fields (offsets from the start of the frame).
inline constexpr size_t kResultOffset = 32;
inline constexpr size_t kAnswerDataOffset = 36;
inline constexpr size_t kClientNameOffset = 32;
inline constexpr size_t kClientNameSize = 16;
inline constexpr size_t kAccessCodeOffset = 48;
inline constexpr size_t kAccessIdOffset = 50;
inline constexpr size_t kAccessIdSize = 8;
inline constexpr size_t kStartOffset = 32;
inline constexpr size_t kCountOffset = 36;
inline constexpr size_t kWriteDataOffset = 40;
inline constexpr size_t kRandomWordOffset = 32;
inline constexpr size_t kCryptFirstOffset = 32;
inline constexpr size_t kCryptSecondOffset = 34;
inline constexpr size_t kCryptBlockOffset = 36;
inline constexpr size_t kCryptBlockSize = 8;
inline constexpr size_t kSerialSize = 8;
inline constexpr size_t kLegacyRandomSize = 8;

// Answer lengths (header included, check byte excluded).
inline constexpr int32_t kLengthCodeOnly = 32;
inline constexpr int32_t kLengthResult = 36;
inline constexpr int32_t kLengthRandom = 40;      // command set: one 32-bit value
inline constexpr int32_t kLengthEightBytes = 44;  // serial, legacy random, crypt

}  // namespace vt
