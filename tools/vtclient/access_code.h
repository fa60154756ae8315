// Where vtclient gets the access code: never from its own command line, where
// a process list would show it. Order: --code-file, VTCLIENT_CODE, a prompt
// on the controlling terminal with echo off. Nothing here prints the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt::vtclient {

// `code_file` empty: not given. On failure returns nothing and says why in
// *error (never quoting what was read).
std::optional<uint16_t> ObtainAccessCode(const std::string& code_file, std::string* error);

// Decimal or 0x hexadecimal, 0..65535, surrounding blanks ignored.
std::optional<uint16_t> ParseAccessCode(std::string text);

}  // namespace vt::vtclient
