// One row per command of both families: what the command is called, whether
// and how it is answered, whether it needs a session, which list update it
// shows and which backend calls it makes. The server's dispatch checks a
// request against its row in one place (command_table.h); the client library
// reads from the same rows which codes are never answered. Header-only and
// constexpr, so the client links no server code.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/command_codes.h"
#include "protocol/list_update.h"

namespace vt {

enum class Family : uint8_t {
  kCommandSet,  // codes 100..114, served through the key's driver port
  kLegacy,      // codes 0..14, served through the key's USB interface
};

// The family the server hands a request code to: below 100 (unsigned) legacy.
constexpr Family FamilyOfCode(int32_t code) {
  return static_cast<uint32_t>(code) < static_cast<uint32_t>(kCommandSetBase) ? Family::kLegacy
                                                                              : Family::kCommandSet;
}

enum class AnswerRule : uint8_t {
  kNone,     // never answered: renewing the session's time is all
  kClose,    // never answered: the server closes the connection instead
  kResult,   // answer_code, answer_length, the command's result at 32
  kVerdict,  // answer_code when the key accepted, refused_code otherwise; code only
};

enum class SessionRule : uint8_t {
  kNone,      // runs without a session and renews none (LOGIN)
  kIfAny,     // runs without one; a session's time is renewed (VERIFY)
  kRequired,  // without a session the request is dropped, unanswered
};

inline constexpr int kNoListUpdate = -1;

struct CommandRow {
  int32_t code;
  Family family;
  const char* name;
  AnswerRule answer;
  int32_t answer_code;     // kResult, kVerdict
  int32_t refused_code;    // kVerdict
  int32_t answer_length;   // header included, check byte excluded
  bool length_adds_count;  // the request's count (16 bits at 36) is added: READ
  SessionRule session;
  int list_index;            // CommandIndex of the list update, or kNoListUpdate
  const char* device_calls;  // the backend calls in order, space-separated
};

inline constexpr CommandRow kCommandSetRows[] = {
    {100, Family::kCommandSet, "LOGIN", AnswerRule::kResult, 101, 0, kLengthResult, false,
     SessionRule::kNone, kIndexLogin, "DrvSelect DrvStatusValue"},
    {104, Family::kCommandSet, "TOUCH", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, ""},
    {105, Family::kCommandSet, "READ", AnswerRule::kResult, 105, 0, kLengthResult, true,
     SessionRule::kRequired, kIndexRead, "DrvSelect DrvReadMemory DrvRelease"},
    {106, Family::kCommandSet, "WRITE", AnswerRule::kResult, 106, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexWrite, "DrvSelect DrvWriteMemory DrvRelease"},
    {107, Family::kCommandSet, "RANDOM", AnswerRule::kResult, 107, 0, kLengthRandom, false,
     SessionRule::kRequired, kIndexRandom, "DrvSelect DrvRandom DrvRelease"},
    {108, Family::kCommandSet, "LOGOUT", AnswerRule::kClose, 0, 0, 0, false, SessionRule::kRequired,
     kIndexLogout, ""},
    {109, Family::kCommandSet, "STATUS", AnswerRule::kResult, 109, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexStatus, "DrvSelect DrvStatusValue DrvRelease"},
    // No function in this family: like TOUCH it only renews the session's time.
    {110, Family::kCommandSet, "CRYPT", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, ""},
    {111, Family::kCommandSet, "SERIAL", AnswerRule::kResult, 111, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexSerial, "DrvReadSerial"},
    {112, Family::kCommandSet, "CHECK", AnswerRule::kVerdict, 104, 113, kLengthCodeOnly, false,
     SessionRule::kRequired, kNoListUpdate, "DrvSelect DrvRelease"},
    {114, Family::kCommandSet, "VERIFY", AnswerRule::kVerdict, 104, 113, kLengthCodeOnly, false,
     SessionRule::kIfAny, kNoListUpdate, "DrvSelect DrvRelease"},
};

inline constexpr CommandRow kLegacyRows[] = {
    {0, Family::kLegacy, "LOGIN", AnswerRule::kResult, 1, 0, kLengthResult, false,
     SessionRule::kNone, kIndexLogin, "UsbStatusValue"},
    {4, Family::kLegacy, "TOUCH", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, ""},
    {5, Family::kLegacy, "READ", AnswerRule::kResult, 5, 0, kLengthResult, true,
     SessionRule::kRequired, kIndexRead, "UsbReadMemory"},
    {6, Family::kLegacy, "WRITE", AnswerRule::kResult, 6, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexWrite, "UsbWriteMemory"},
    {7, Family::kLegacy, "RANDOM", AnswerRule::kResult, 7, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexRandom, "UsbRandom"},
    {8, Family::kLegacy, "LOGOUT", AnswerRule::kClose, 0, 0, 0, false, SessionRule::kRequired,
     kIndexLogout, ""},
    {9, Family::kLegacy, "STATUS", AnswerRule::kResult, 9, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexStatus, "UsbStatusValue"},
    {10, Family::kLegacy, "CRYPT", AnswerRule::kResult, 10, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexCrypt, "UsbCrypt"},
    {11, Family::kLegacy, "SERIAL", AnswerRule::kResult, 11, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexSerial, "UsbReadSerial"},
    {12, Family::kLegacy, "CHECK", AnswerRule::kVerdict, 4, 13, kLengthCodeOnly, false,
     SessionRule::kRequired, kNoListUpdate, "UsbSelect"},
    {14, Family::kLegacy, "VERIFY", AnswerRule::kVerdict, 4, 13, kLengthCodeOnly, false,
     SessionRule::kIfAny, kNoListUpdate, "UsbSelect"},
};

constexpr std::span<const CommandRow> CommandRows(Family family) {
  return family == Family::kLegacy ? std::span<const CommandRow>(kLegacyRows)
                                   : std::span<const CommandRow>(kCommandSetRows);
}

// The row of `code` in the family the server hands it to; nullptr: the code
// is unknown there (answered kAnswerUnknown when the connection has a session).
constexpr const CommandRow* FindCommandRow(int32_t code) {
  for (const CommandRow& row : CommandRows(FamilyOfCode(code))) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

constexpr bool Answered(const CommandRow& row) {
  return row.answer == AnswerRule::kResult || row.answer == AnswerRule::kVerdict;
}

}  // namespace vt
