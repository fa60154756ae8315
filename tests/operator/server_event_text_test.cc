/*
 * Pins the exact text FormatServerEvent builds from a ServerEvent and the log priority
 * ServerEventPriority gives a kind. Both tests walk a table of events and expected results. The
 * events are built with designated initializers, so fields a row does not name keep their
 * defaults, and the first table also shows how a line reads without them.
 */
#include "operator/server_event_text.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(ServerEventTextTest, LinesForEachKind) {
  using Kind = ServerEvent::Kind;
  struct Case {
    ServerEvent event;
    const char* line;
  };
  // The started rows carry the requested port in detail and the bound one in peer_port: 4954 and
  // 4954 print one number, while "0" and 41000 print "port 0 (bound 41000)". A tab in a name must
  // come out as \x09, not as a raw control byte. The two refused rows show that an unset name
  // drops the quoted part entirely.
  const Case cases[] = {
      {{.kind = Kind::kStarted,
        .address = "10.1.2.3",
        .peer_port = 4954,
        .name = "box",
        .detail = "4954",
        .listening = "every IPv4 address"},
       "started: address 10.1.2.3, port 4954, host name \"box\", listening on every IPv4 address"},
      {{.kind = Kind::kStarted,
        .address = "10.1.2.3",
        .peer_port = 41000,
        .name = "box",
        .detail = "0",
        .listening = "127.0.0.1 only"},
       "started: address 10.1.2.3, port 0 (bound 41000), host name \"box\", listening on 127.0.0.1 "
       "only"},
      {{.kind = Kind::kSessionClosed,
        .row = 0,
        .address = "127.0.0.1",
        .name = "al\tice",
        .detail = "idle"},
       "session closed: 127.0.0.1 \"al\\x09ice\" (idle)"},
      {{.kind = Kind::kConnectionClosed,
        .address = "127.0.0.1",
        .peer_port = 5555,
        .detail = "bad magic"},
       "connection closed: 127.0.0.1:5555 (bad magic)"},
      {{.kind = Kind::kListUpdate,
        .row = 2,
        .address = "127.0.0.1",
        .name = "bob",
        .detail = "READ -1"},
       "request: row 2 127.0.0.1 \"bob\" READ -1"},
      {{.kind = Kind::kVerifyRefused, .address = "::1", .detail = "refused by the key"},
       "verify refused: ::1 (refused by the key)"},
      {{.kind = Kind::kVerifyRefused,
        .address = "::1",
        .name = "bob",
        .detail = "key not reachable"},
       "verify refused: ::1 \"bob\" (key not reachable)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatServerEvent(c.event), c.line);
}

// The journal files each line by these; an operator filters with them.
TEST(ServerEventTextTest, PrioritiesOfTheKindsAnOperatorWatches) {
  using Kind = ServerEvent::Kind;
  const std::pair<Kind, LogPriority> cases[] = {
      {Kind::kListenFailed, LogPriority::kError},   {Kind::kLoginRefused, LogPriority::kNotice},
      {Kind::kVerifyRefused, LogPriority::kNotice}, {Kind::kPenaltyStarted, LogPriority::kNotice},
      {Kind::kPenaltyEnded, LogPriority::kNotice},  {Kind::kSessionCreated, LogPriority::kInfo},
      {Kind::kListUpdate, LogPriority::kDebug},
  };
  for (const auto& [kind, priority] : cases) {
    // The event holds nothing but its kind, so the priority has to follow from that alone. The
    // number printed on failure is the kind's enumerator value.
    EXPECT_EQ(ServerEventPriority({.kind = kind}), priority) << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace vt
