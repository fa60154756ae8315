// The commands vtclient runs, as parsed from its command line: one table row
// per command word, telling its arguments, its code in each family, how to
// parse it and how to run it on a session of the client library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/include/vtclient/vtclient.h"
#include "client/key_client.h"

namespace vt::vtclient {

struct CommandSpec;

// Secrets are held here only between parsing and sending; never printed.
struct Credentials {
  uint16_t access_code = 0;
  std::string default_id;  // VTCLIENT_ID, for login and verify without ID
};

struct ClientCommand {
  const CommandSpec* entry = nullptr;
  std::string word;  // as typed: "read", "legacy.read"
  Family family = Family::kCommandSet;
  uint32_t first = 0;             // START, WORD, P1, CODE
  uint32_t second = 0;            // COUNT, P2
  std::vector<uint8_t> bytes;     // write data, crypt block, raw fields
  std::string client_name;        // login
  std::optional<std::string> id;  // login, verify: given on the command line

  int32_t code() const;  // the request code sent
};

struct CommandSpec {
  const char* name;
  const char* args;  // for the usage: "START COUNT"
  const char* help;
  int32_t legacy_code;  // -1: raw (the code is an argument)
  bool legacy_only;
  bool needs_access_code;
  size_t min_args;
  size_t max_args;
  // False with *error set when the arguments do not fit. Errors never quote
  // an argument that may be an access identifier.
  bool (*parse)(const std::vector<std::string>& args, ClientCommand* out, std::string* error);
  Reply (*run)(vtc_session* session, const ClientCommand& command, const Credentials& credentials);
};

std::span<const CommandSpec> CommandSpecs();

// Splits the words after the options at "," (a word of its own, or a word's
// trailing comma) and parses each command. `legacy` is the family of words
// without a "legacy." or "command." prefix.
bool ParseCommands(const std::vector<std::string>& words, bool legacy,
                   std::vector<ClientCommand>* commands, std::string* error);

// The list of commands for --help.
std::string CommandsHelp();

}  // namespace vt::vtclient
