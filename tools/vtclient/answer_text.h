// How vtclient shows one command's reply: a readable line, or one JSON object
// per line with --json. Neither ever holds an access code or identifier.
#pragma once

#include <string>

#include "client/reply.h"
#include "tools/vtclient/client_command.h"

namespace vt::vtclient {

std::string ReadableLine(const ClientCommand& command, const Reply& reply);
std::string JsonLine(const ClientCommand& command, const Reply& reply);

}  // namespace vt::vtclient
