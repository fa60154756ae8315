#include "tools/vtclient/client_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "platform/number_text.h"
#include "protocol/command_codes.h"
#include "protocol/frame_layout.h"
#include "tools/vtclient/library_reply.h"

namespace vt::vtclient {
namespace {

constexpr std::string_view kLegacyPrefix = "legacy.";
constexpr std::string_view kCommandPrefix = "command.";

// Decimal, or hexadecimal with 0x, with an optional minus sign; `min`..`max` inclusive.
bool ParseNumber(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::optional<uint32_t> magnitude = ParseUint32(digits);
  if (!magnitude) return false;
  int64_t value = negative ? -int64_t{*magnitude} : int64_t{*magnitude};
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool ParseField(const std::string& text, const char* what, uint32_t max, uint32_t* out,
                std::string* error) {
  int64_t value = 0;
  if (!ParseNumber(text, 0, max, &value)) {
    *error = fmt::format("{} must be a number from 0 to {}", what, max);
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ParseHex(const std::string& text, const char* what, std::vector<uint8_t>* out,
              std::string* error) {
  if (text.size() % 2 != 0) {
    *error = fmt::format("{} must be hexadecimal bytes (an even number of digits)", what);
    return false;
  }
  std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(text);
  if (!bytes) {
    *error = fmt::format("{} must be hexadecimal bytes", what);
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

bool CheckId(const std::string& id, std::string* error) {
  if (id.size() > kAccessIdSize) {
    *error = "the access identifier is longer than 8 bytes";
    return false;
  }
  return true;
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

const std::string& IdOf(const ClientCommand& command, const Credentials& credentials) {
  return command.id ? *command.id : credentials.default_id;
}

// --- Parsers -------------------------------------------------------------

bool ParseNone(const std::vector<std::string>&, ClientCommand*, std::string*) { return true; }

bool ParseLogin(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  if (args[0].size() > kClientNameSize) {
    *error = "the client name is longer than 16 bytes";
    return false;
  }
  out->client_name = args[0];
  if (args.size() > 1) {
    if (!CheckId(args[1], error)) return false;
    out->id = args[1];
  }
  return true;
}

bool ParseVerify(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  if (!args.empty()) {
    if (!CheckId(args[0], error)) return false;
    out->id = args[0];
  }
  return true;
}

bool ParseRead(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  return ParseField(args[0], "START", 0xFFFF, &out->first, error) &&
         ParseField(args[1], "COUNT", 0xFFFF, &out->second, error);
}

bool ParseWrite(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  if (!ParseField(args[0], "START", 0xFFFF, &out->first, error)) return false;
  if (args.size() > 1 && !ParseHex(args[1], "HEX", &out->bytes, error)) return false;
  if (out->bytes.size() > kMaxFrameLength - kWriteDataOffset) {
    *error = fmt::format("at most {} bytes fit in one WRITE", kMaxFrameLength - kWriteDataOffset);
    return false;
  }
  return true;
}

bool ParseRandom(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  return ParseField(args[0], "WORD", 0xFFFFFFFF, &out->first, error);
}

bool ParseCrypt(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  if (!ParseField(args[0], "P1", 0xFFFF, &out->first, error) ||
      !ParseField(args[1], "P2", 0xFFFF, &out->second, error) ||
      !ParseHex(args[2], "HEX16", &out->bytes, error)) {
    return false;
  }
  if (out->bytes.size() != kCryptBlockSize) {
    *error = "HEX16 must be 16 hexadecimal digits (an 8-byte block)";
    return false;
  }
  return true;
}

bool ParseRaw(const std::vector<std::string>& args, ClientCommand* out, std::string* error) {
  int64_t code = 0;
  if (!ParseNumber(args[0], INT32_MIN, UINT32_MAX, &code)) {
    *error = "CODE must be a 32-bit number";
    return false;
  }
  out->first = static_cast<uint32_t>(code);
  // The server picks the family by the code, so the label follows it too.
  out->family =
      out->first < static_cast<uint32_t>(kCommandSetBase) ? Family::kLegacy : Family::kCommandSet;
  if (args.size() > 1 && !ParseHex(args[1], "HEX", &out->bytes, error)) return false;
  if (out->bytes.size() > kMaxFrameLength - kResultOffset) {
    *error = fmt::format("at most {} bytes follow the code", kMaxFrameLength - kResultOffset);
    return false;
  }
  return true;
}

// --- Runners: each a request of the client library ---------------------

int Fam(const ClientCommand& c) {
  return c.family == Family::kLegacy ? VTC_LEGACY : VTC_COMMAND_SET;
}

Reply RunLogin(vtc_session* s, const ClientCommand& c, const Credentials& credentials) {
  const std::string& id = IdOf(c, credentials);
  vtc_reply raw;
  int error = vtc_login(s, Fam(c), c.client_name.c_str(), Bytes(id).data(), id.size(),
                        credentials.access_code, &raw);
  return FromLibrary(error, raw);
}
Reply RunVerify(vtc_session* s, const ClientCommand& c, const Credentials& credentials) {
  const std::string& id = IdOf(c, credentials);
  vtc_reply raw;
  int error = vtc_verify(s, Fam(c), Bytes(id).data(), id.size(), credentials.access_code, &raw);
  return FromLibrary(error, raw);
}
Reply RunSerial(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_serial(s, Fam(c), &raw), raw);
}
Reply RunRead(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(
      vtc_read(s, Fam(c), static_cast<uint16_t>(c.first), static_cast<uint16_t>(c.second), &raw),
      raw);
}
Reply RunWrite(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(
      vtc_write(s, Fam(c), static_cast<uint16_t>(c.first), c.bytes.data(), c.bytes.size(), &raw),
      raw);
}
Reply RunRandom(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_random(s, Fam(c), c.first, &raw), raw);
}
Reply RunStatus(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_status(s, Fam(c), &raw), raw);
}
Reply RunCrypt(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_crypt(s, static_cast<uint16_t>(c.first), static_cast<uint16_t>(c.second),
                               c.bytes.data(), &raw),
                     raw);
}
Reply RunCheck(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_check(s, Fam(c), &raw), raw);
}
Reply RunTouch(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_touch(s, Fam(c), &raw), raw);
}
Reply RunLogout(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(vtc_logout(s, Fam(c), &raw), raw);
}
Reply RunRaw(vtc_session* s, const ClientCommand& c, const Credentials&) {
  vtc_reply raw;
  return FromLibrary(
      vtc_raw(s, static_cast<int32_t>(c.first), c.bytes.data(), c.bytes.size(), &raw), raw);
}

constexpr CommandSpec kSpecs[] = {
    {"login", "NAME [ID]", "log in as client NAME (ID: the access identifier)", kCodeLogin, false,
     true, 1, 2, ParseLogin, RunLogin},
    {"serial", "", "read the key's serial number", kCodeSerial, false, false, 0, 0, ParseNone,
     RunSerial},
    {"read", "START COUNT", "read COUNT bytes of key memory from START", kCodeRead, false, false, 2,
     2, ParseRead, RunRead},
    {"write", "START [HEX]", "write the bytes HEX to key memory at START", kCodeWrite, false, false,
     1, 2, ParseWrite, RunWrite},
    {"random", "WORD", "draw random data, seeded with the 32-bit WORD", kCodeRandom, false, false,
     1, 1, ParseRandom, RunRandom},
    {"status", "", "device status value and number of sessions", kCodeStatus, false, false, 0, 0,
     ParseNone, RunStatus},
    {"crypt", "P1 P2 HEX16", "have the key transform an 8-byte block", kCodeCrypt, true, false, 3,
     3, ParseCrypt, RunCrypt},
    {"check", "", "check that the session's identifier is still accepted", kCodeCheck, false, false,
     0, 0, ParseNone, RunCheck},
    {"verify", "[ID]", "check an identifier and the access code, without a session", kCodeVerify,
     false, true, 0, 1, ParseVerify, RunVerify},
    {"touch", "", "renew the session's time (never answered)", kCodeTouch, false, false, 0, 0,
     ParseNone, RunTouch},
    {"logout", "", "end the session; the server closes the connection", kCodeLogout, false, false,
     0, 0, ParseNone, RunLogout},
    {"raw", "CODE [HEX]", "send any code, HEX as the bytes from offset 32", -1, false, false, 1, 2,
     ParseRaw, RunRaw},
};

const CommandSpec* FindSpec(std::string_view name) {
  for (const CommandSpec& entry : kSpecs) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// A mistyped command's word is named only when it looks like one (letters,
// "." and "_"): a word with digits or other characters in its place is more
// likely an access identifier or code typed out of order.
std::string ShownWord(std::string_view word) {
  constexpr size_t kMaxShown = 16;
  const bool command_like =
      !word.empty() && word.size() <= kMaxShown &&
      std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
      });
  return command_like ? fmt::format("\"{}\"", word) : std::string("(not shown)");
}

// Other errors do not quote the words typed: a misplaced one may be an access
// identifier.
bool ParseOne(const std::vector<std::string>& words, size_t position, bool legacy,
              ClientCommand* out, std::string* error) {
  std::string_view name = words[0];
  Family family = legacy ? Family::kLegacy : Family::kCommandSet;
  if (name.starts_with(kLegacyPrefix)) {
    family = Family::kLegacy;
    name.remove_prefix(kLegacyPrefix.size());
  } else if (name.starts_with(kCommandPrefix)) {
    family = Family::kCommandSet;
    name.remove_prefix(kCommandPrefix.size());
  }
  const CommandSpec* entry = FindSpec(name);
  if (entry == nullptr) {
    *error =
        fmt::format("unknown command {} (command {} of the list)", ShownWord(words[0]), position);
    return false;
  }
  if (entry->legacy_only) {
    if (words[0].starts_with(kCommandPrefix)) {
      *error = fmt::format("{} exists in the legacy family only", entry->name);
      return false;
    }
    family = Family::kLegacy;
  }
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (args.size() < entry->min_args || args.size() > entry->max_args) {
    *error = fmt::format("{} takes {}{}{}", words[0], entry->args[0] ? "the arguments " : "",
                         entry->args[0] ? entry->args : "no arguments",
                         args.size() > entry->max_args ? " (too many given)" : "");
    return false;
  }
  out->entry = entry;
  out->word = words[0];
  out->family = family;  // before parsing: raw sets its own
  return entry->parse(args, out, error);
}

}  // namespace

int32_t ClientCommand::code() const {
  if (entry->legacy_code < 0) return static_cast<int32_t>(first);
  return CodeIn(family, entry->legacy_code);
}

std::span<const CommandSpec> CommandSpecs() { return kSpecs; }

bool ParseCommands(const std::vector<std::string>& words, bool legacy,
                   std::vector<ClientCommand>* commands, std::string* error) {
  std::vector<std::vector<std::string>> groups(1);
  for (const std::string& word : words) {
    if (word == ",") {
      groups.emplace_back();
    } else if (word.size() > 1 && word.back() == ',') {
      groups.back().push_back(word.substr(0, word.size() - 1));
      groups.emplace_back();
    } else {
      groups.back().push_back(word);
    }
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::vector<std::string>& group = groups[i];
    if (group.empty()) {
      *error = words.empty() ? "no command given" : "empty command between commas";
      return false;
    }
    ClientCommand command;
    if (!ParseOne(group, i + 1, legacy, &command, error)) return false;
    commands->push_back(std::move(command));
  }
  return true;
}

std::string CommandsHelp() {
  std::string text =
      "Commands (separate them with \",\"; the command set unless --legacy; prefix a\n"
      "command with \"legacy.\" or \"command.\" to choose its family):\n";
  for (const CommandSpec& entry : kSpecs) {
    std::string codes = entry.legacy_code < 0 ? std::string("any code")
                        : entry.legacy_only
                            ? fmt::format("legacy {}", entry.legacy_code)
                            : fmt::format("command set {}, legacy {}",
                                          entry.legacy_code + kCommandSetBase, entry.legacy_code);
    text += fmt::format("  {:<24} {}\n  {:<24}   [{}]\n",
                        fmt::format("{} {}", entry.name, entry.args), entry.help, "", codes);
  }
  text +=
      "Numbers are decimal or hexadecimal with 0x. The access code (0..65535) comes\n"
      "from --code-file, else VTCLIENT_CODE, else a prompt on the terminal; an ID left\n"
      "out comes from VTCLIENT_ID. Neither is ever printed.\n"
      "Exit status: 0 every command got the answer it expected, 1 the key or server\n"
      "refused one, 2 no answer, a closed connection or bad usage.\n";
  return text;
}

}  // namespace vt::vtclient
