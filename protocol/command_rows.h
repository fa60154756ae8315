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

enum class KeyUse : uint8_t {
  kNone,  // served from the session table alone
  kAsks,  // makes the backend calls in device_calls
};

enum class Credentials : uint8_t {
  kNone,
  kPresented,  // LOGIN, VERIFY: the login guard stands before the key
};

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
  KeyUse key;                // whether the server must reach the key to serve it
  Credentials credentials;   // whether it presents an identifier and code to the key
};

inline constexpr CommandRow kCommandSetRows[] = {
    {100, Family::kCommandSet, "LOGIN", AnswerRule::kResult, 101, 0, kLengthResult, false,
     SessionRule::kNone, kIndexLogin, "DrvSelect DrvStatusValue", KeyUse::kAsks,
     Credentials::kPresented},
    {104, Family::kCommandSet, "TOUCH", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, "", KeyUse::kNone, Credentials::kNone},
    {105, Family::kCommandSet, "READ", AnswerRule::kResult, 105, 0, kLengthResult, true,
     SessionRule::kRequired, kIndexRead, "DrvSelect DrvReadMemory DrvRelease", KeyUse::kAsks,
     Credentials::kNone},
    {106, Family::kCommandSet, "WRITE", AnswerRule::kResult, 106, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexWrite, "DrvSelect DrvWriteMemory DrvRelease", KeyUse::kAsks,
     Credentials::kNone},
    {107, Family::kCommandSet, "RANDOM", AnswerRule::kResult, 107, 0, kLengthRandom, false,
     SessionRule::kRequired, kIndexRandom, "DrvSelect DrvRandom DrvRelease", KeyUse::kAsks,
     Credentials::kNone},
    {108, Family::kCommandSet, "LOGOUT", AnswerRule::kClose, 0, 0, 0, false, SessionRule::kRequired,
     kIndexLogout, "", KeyUse::kNone, Credentials::kNone},
    {109, Family::kCommandSet, "STATUS", AnswerRule::kResult, 109, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexStatus, "DrvSelect DrvStatusValue DrvRelease", KeyUse::kAsks,
     Credentials::kNone},
    // No function in this family: like TOUCH it only renews the session's time.
    {110, Family::kCommandSet, "CRYPT", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, "", KeyUse::kNone, Credentials::kNone},
    {111, Family::kCommandSet, "SERIAL", AnswerRule::kResult, 111, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexSerial, "DrvReadSerial", KeyUse::kAsks, Credentials::kNone},
    {112, Family::kCommandSet, "CHECK", AnswerRule::kVerdict, 104, 113, kLengthCodeOnly, false,
     SessionRule::kRequired, kNoListUpdate, "DrvSelect DrvRelease", KeyUse::kAsks,
     Credentials::kNone},
    {114, Family::kCommandSet, "VERIFY", AnswerRule::kVerdict, 104, 113, kLengthCodeOnly, false,
     SessionRule::kIfAny, kNoListUpdate, "DrvSelect DrvRelease", KeyUse::kAsks,
     Credentials::kPresented},
};

inline constexpr CommandRow kLegacyRows[] = {
    {0, Family::kLegacy, "LOGIN", AnswerRule::kResult, 1, 0, kLengthResult, false,
     SessionRule::kNone, kIndexLogin, "UsbStatusValue", KeyUse::kAsks, Credentials::kPresented},
    {4, Family::kLegacy, "TOUCH", AnswerRule::kNone, 0, 0, 0, false, SessionRule::kRequired,
     kNoListUpdate, "", KeyUse::kNone, Credentials::kNone},
    {5, Family::kLegacy, "READ", AnswerRule::kResult, 5, 0, kLengthResult, true,
     SessionRule::kRequired, kIndexRead, "UsbReadMemory", KeyUse::kAsks, Credentials::kNone},
    {6, Family::kLegacy, "WRITE", AnswerRule::kResult, 6, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexWrite, "UsbWriteMemory", KeyUse::kAsks, Credentials::kNone},
    {7, Family::kLegacy, "RANDOM", AnswerRule::kResult, 7, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexRandom, "UsbRandom", KeyUse::kAsks, Credentials::kNone},
    {8, Family::kLegacy, "LOGOUT", AnswerRule::kClose, 0, 0, 0, false, SessionRule::kRequired,
     kIndexLogout, "", KeyUse::kNone, Credentials::kNone},
    {9, Family::kLegacy, "STATUS", AnswerRule::kResult, 9, 0, kLengthResult, false,
     SessionRule::kRequired, kIndexStatus, "UsbStatusValue", KeyUse::kAsks, Credentials::kNone},
    {10, Family::kLegacy, "CRYPT", AnswerRule::kResult, 10, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexCrypt, "UsbCrypt", KeyUse::kAsks, Credentials::kNone},
    {11, Family::kLegacy, "SERIAL", AnswerRule::kResult, 11, 0, kLengthEightBytes, false,
     SessionRule::kRequired, kIndexSerial, "UsbReadSerial", KeyUse::kAsks, Credentials::kNone},
    {12, Family::kLegacy, "CHECK", AnswerRule::kVerdict, 4, 13, kLengthCodeOnly, false,
     SessionRule::kRequired, kNoListUpdate, "UsbSelect", KeyUse::kAsks, Credentials::kNone},
    {14, Family::kLegacy, "VERIFY", AnswerRule::kVerdict, 4, 13, kLengthCodeOnly, false,
     SessionRule::kIfAny, kNoListUpdate, "UsbSelect", KeyUse::kAsks, Credentials::kPresented},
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

// The key column says what device_calls lists: a row asks the key exactly
// when it names backend calls.
constexpr bool KeyColumnMatchesCalls() {
  for (Family family : {Family::kCommandSet, Family::kLegacy}) {
    for (const CommandRow& row : CommandRows(family)) {
      if ((row.key == KeyUse::kAsks) != (*row.device_calls != '\0')) return false;
    }
  }
  return true;
}
static_assert(KeyColumnMatchesCalls());

constexpr bool Answered(const CommandRow& row) {
  return row.answer == AnswerRule::kResult || row.answer == AnswerRule::kVerdict;
}

}  // namespace vt
