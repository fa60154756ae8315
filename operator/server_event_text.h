// One log line per server event, for hosts that keep a log (vtserverd).
// Texts that come from the network (client names) are escaped so that a
// client cannot forge log lines or drive the terminal. Events never carry an
// access code or identifier, so neither can appear here.
#pragma once

#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/log_escape.h"
#include "server/server_host.h"

namespace vt {

// "session closed: 127.0.0.1 \"alice\" (idle)", without a program prefix.
std::string FormatServerEvent(const ServerEvent& event);

// The syslog priority an event's line is logged at: a failure to listen is
// an error, starts and stops are notices, the traffic is info or debug.
LogPriority ServerEventPriority(const ServerEvent& event);

}  // namespace vt
