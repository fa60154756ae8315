/*
 * Turns a command and its reply into one line, as readable text or as a JSON object. Both forms
 * give the outcome first and add code, result and data only when an answer came. DetailsOf
 * decides, by command, what the answer's data means, and each form prints just the fields it
 * filled in, so a change of meaning there reaches both.
 */
#include "tools/vtclient/answer_text.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "platform/byte_order.h"
#include "protocol/command_codes.h"

namespace vt::vtclient {
namespace {

const char* OutcomeText(Outcome outcome) {
  // Indexed by the enum's numeric value, so the texts must stay in the order of Outcome, and a new
  // outcome needs its text here.
  static constexpr const char* kTexts[] = {"accepted", "refused", "failed"};
  return kTexts[static_cast<int>(outcome)];
}

const char* FamilyText(Family family) {
  return family == Family::kLegacy ? "legacy" : "command set";
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// Compares the legacy code whichever family the command is sent in, so a caller that cares about
// the family must test it as well.
bool Is(const ClientCommand& command, int32_t legacy_code) {
  return command.entry->legacy_code == legacy_code;
}

// The data part of an answer the key filled: what each command returns.
struct Details {
  std::string data;               // hex of the answer's bytes from 36 on
  std::optional<uint32_t> value;  // command-set RANDOM
  // Set together with rows; both output forms test only this one before they read the two.
  std::optional<int> device_status;
  std::optional<int> rows;
};

Details DetailsOf(const ClientCommand& command, const Reply& reply) {
  Details details;
  if (!reply.answered()) return details;
  std::span<const uint8_t> data = reply.data();
  // A legacy RANDOM does not match here and goes on to the hex branches below.
  if (Is(command, kCodeRandom) && command.family == Family::kCommandSet) {
    // The bytes 78 56 34 12 give 0x12345678. With fewer than four bytes nothing is shown, not even
    // as hex, because this branch has already been taken.
    if (data.size() >= 4) details.value = LoadLe32(data.data());
  } else if (Is(command, kCodeStatus)) {
    // A negative result is not split into parts; the output then carries just the plain result.
    if (reply.has_result() && reply.result() >= 0) {
      // One result packs two numbers: 515 is 0x0203, which gives device status 2 and 3 rows.
      details.device_status = (reply.result() >> 8) & 0xFFFF;
      details.rows = reply.result() & 0xFF;
    }
  } else if (!data.empty() && reply.outcome == Outcome::kAccepted) {
    // Other commands show their bytes only when accepted; after a refusal, only a raw command
    // still does, through the next branch.
    details.data = Hex(data);
  } else if (Is(command, -1)) {
    details.data = Hex(data);  // raw: whatever came
  }
  return details;
}

}  // namespace

std::string ReadableLine(const ClientCommand& command, const Reply& reply) {
  std::string line =
      fmt::format("{} ({} {}): ", command.entry->name, FamilyText(command.family), command.code());
  if (!reply.answered()) {
    // Without an answer there is no code, result or data to print, so the line ends with the
    // reason.
    line += fmt::format("{}, {}", OutcomeText(reply.outcome), ReplyFailureText(reply));
    if (reply.status == ReplyStatus::kSent) line += " (never answered)";
    return line;
  }
  line += fmt::format("{}, answer {}", OutcomeText(reply.outcome), reply.code());
  if (reply.has_result()) line += fmt::format(", result {}", reply.result());
  Details details = DetailsOf(command, reply);
  if (details.value) line += fmt::format(", value 0x{:08x}", *details.value);
  if (details.device_status) {
    line += fmt::format(" (device status {}, {} sessions)", *details.device_status, *details.rows);
  }
  if (!details.data.empty()) line += ", data " + details.data;
  return line;
}

std::string JsonLine(const ClientCommand& command, const Reply& reply) {
  // The ordered type keeps the keys as inserted, so each line starts with the command; the plain
  // json type would sort them by name.
  nlohmann::ordered_json json;
  json["command"] = command.entry->name;
  json["family"] = command.family == Family::kLegacy ? "legacy" : "command";
  json["code"] = command.code();
  if (Is(command, kCodeLogin)) json["name"] = command.client_name;
  json["outcome"] = OutcomeText(reply.outcome);
  json["status"] = ReplyStatusText(reply.status);
  // The key is absent when there was no TLS failure, rather than present with an empty value.
  if (reply.tls_failure != TlsFailure::kNone) json["error"] = TlsFailureText(reply.tls_failure);
  if (reply.answered()) {
    json["answer"] = reply.code();
    json["length"] = reply.length();
    if (reply.has_result()) json["result"] = reply.result();
    Details details = DetailsOf(command, reply);
    if (details.value) json["value"] = *details.value;
    if (details.device_status) {
      json["device_status"] = *details.device_status;
      json["sessions"] = *details.rows;
    }
    if (!details.data.empty()) json["data"] = details.data;
  }
  // Names may hold any bytes; replace what is not UTF-8 rather than fail.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vt::vtclient
