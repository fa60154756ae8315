// The command rows tell the truth: each answered command of both families,
// run against the emulated key, makes the backend calls its row lists, shows
// its row's list update and answers with its row's code and length.
#include "protocol/command_rows.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/server/command_fixture.h"

namespace vt::test {
namespace {

using CommandRowsTest = CommandFamiliesTest;

std::vector<uint8_t> FieldsFor(const CommandRow& row) {
  switch (row.code % kCommandSetBase) {
    case kCodeLogin:
      return LoginFields("rows");
    case kCodeVerify:
      return LoginFields("");
    case kCodeRead:
      return MemoryFields(0, 4);
    case kCodeWrite:
      return MemoryFields(0, 2, {1, 2});
    case kCodeRandom:
      return {1, 2, 3, 4};
    case kCodeCrypt:
      return {1, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    default:
      return {};
  }
}

Log Calls(const char* device_calls) {
  Log calls;
  std::istringstream words(device_calls);
  for (std::string word; words >> word;) calls.push_back(word);
  return calls;
}

TEST_F(CommandRowsTest, AnsweredCommandsDoWhatTheirRowsSay) {
  for (Family family : {Family::kCommandSet, Family::kLegacy}) {
    for (const CommandRow& row : CommandRows(family)) {
      if (!Answered(row)) continue;
      SCOPED_TRACE(row.code);
      // LOGIN on a fresh connection; the rest in a session.
      FakeSession& client = row.session == SessionRule::kNone
                                ? Connect()
                                : LoggedIn("rows", family == Family::kLegacy);
      log_.clear();
      auto answer = Ask(client, static_cast<uint32_t>(row.code), FieldsFor(row));
      ASSERT_TRUE(answer);
      Log calls;
      std::string update;
      for (const std::string& entry : log_) {
        if (entry.starts_with("update ")) {
          update = entry.substr(7, entry.find(' ', 7) - 7);
        } else {
          calls.push_back(entry);
        }
      }
      EXPECT_EQ(calls, Calls(row.device_calls));
      EXPECT_EQ(update, row.list_index == kNoListUpdate ? "" : kCommandNames[row.list_index]);
      EXPECT_EQ(Code(*answer), row.answer_code);  // accepted
      EXPECT_EQ(Length(*answer), row.answer_length + (row.length_adds_count ? 4 : 0));
    }
  }
}

TEST_F(CommandRowsTest, EveryRowIsFoundUnderItsCodeAndFamily) {
  for (Family family : {Family::kCommandSet, Family::kLegacy}) {
    for (const CommandRow& row : CommandRows(family)) {
      SCOPED_TRACE(row.code);
      EXPECT_EQ(FindCommandRow(row.code), &row);
      EXPECT_EQ(row.family, family);
    }
  }
  for (int32_t code : {1, 2, 3, 13, 15, 99, 101, 113, 115, -1})
    EXPECT_EQ(FindCommandRow(code), nullptr);
}

}  // namespace
}  // namespace vt::test
