#include "operator/event_log_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

constexpr int64_t kStart = 1'700'000'000;
using Kind = ServerEvent::Kind;

ServerEvent Closed(const std::string& address, const std::string& why) {
  return {.kind = Kind::kConnectionClosed, .address = address, .peer_port = 4000, .detail = why};
}

std::vector<std::string> Texts(const std::vector<EventLogThrottle::Line>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  return texts;
}

TEST(EventLogThrottleTest, FirstLinePerReasonThenOneSummaryPerSourceAMinute) {
  EventLogThrottle throttle;
  std::vector<std::string> written;
  auto offer = [&](const ServerEvent& event, int64_t at) {
    for (const std::string& text : Texts(throttle.Offer(event, kStart + at))) {
      written.push_back(text);
    }
  };
  for (int i = 0; i < 50; ++i) {
    offer({.kind = Kind::kConnectionAccepted, .address = "192.0.2.7", .peer_port = 4000}, i);
    offer(Closed("192.0.2.7", "bad magic"), i);
  }
  offer({.kind = Kind::kLoginRefused, .address = "192.0.2.7", .name = "x", .detail = "d"}, 50);
  offer(Closed("192.0.2.7", "idle without a session"), 51);  // a fourth reason: held
  offer({.kind = Kind::kStarted, .address = "h", .name = "h", .detail = "0"}, 52);  // never held
  EXPECT_EQ(written.size(), 4u);
  EXPECT_TRUE(Texts(throttle.Tick(kStart + 59)).empty());
  EXPECT_EQ(Texts(throttle.Tick(kStart + 60)),
            std::vector<std::string>{
                "in the last minute, not logged line by line: from 192.0.2.7: 49 x connection "
                "accepted, 49 x connection closed (bad magic), 1 x connection closed (idle "
                "without a session)"});
  EXPECT_TRUE(Texts(throttle.Tick(kStart + 200)).empty()) << "said once";
  // The next minute starts afresh.
  offer(Closed("192.0.2.7", "bad magic"), 300);
  EXPECT_EQ(written.back(), "connection closed: 192.0.2.7:4000 (bad magic)");
}

// Someone trying codes through VERIFY fills the log no faster than through LOGIN.
TEST(EventLogThrottleTest, RefusedVerifiesAreHeldPerSourceAsLoginsAre) {
  EventLogThrottle throttle;
  size_t written = 0;
  for (int i = 0; i < 20; ++i) {
    written += throttle
                   .Offer({.kind = Kind::kVerifyRefused,
                           .address = "2001:db8::7",
                           .detail = "refused by the key"},
                          kStart + i)
                   .size();
  }
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(Texts(throttle.Tick(kStart + 60)),
            std::vector<std::string>{"in the last minute, not logged line by line: from "
                                     "2001:db8::7: 19 x verify refused (refused by the key)"});
}

TEST(EventLogThrottleTest, ManySourcesMakeOneMoreLineAndAMinuteStaysBounded) {
  EventLogThrottle throttle;
  size_t lines = 0;
  // A minute of a rotating attack: 4000 addresses, each connecting, sending
  // garbage three times, being refused and penalised.
  for (uint32_t n = 0; n < 4000; ++n) {
    const std::string address = "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    const int64_t at = kStart + n * 59 / 4000;
    lines += throttle.Offer({.kind = Kind::kConnectionAccepted, .address = address}, at).size();
    for (int i = 0; i < 3; ++i) lines += throttle.Offer(Closed(address, "bad CRC"), at).size();
    lines += throttle.Offer({.kind = Kind::kPenaltyStarted, .address = address, .detail = "5"}, at)
                 .size();
    lines += throttle.Offer({.kind = Kind::kLoginRefused, .address = address}, at).size();
  }
  const std::vector<std::string> summaries = Texts(throttle.Flush());
  lines += summaries.size();
  EXPECT_LE(lines,
            EventLogThrottle::kSourcesPerMinute * (EventLogThrottle::kFirstLinesPerSource + 1) + 1);
  EXPECT_EQ(summaries.back(), "in the last minute, not logged line by line: and " +
                                  std::to_string(3990 * 6) + " more from 3990 other addresses");
}

}  // namespace
}  // namespace vt
