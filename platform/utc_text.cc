/*
 * Formats seconds since 1970 in UTC, whatever the machine's time zone, using a local buffer.
 */
#include "platform/utc_text.h"

#include <ctime>

namespace vt {

std::string UtcText(int64_t seconds) {
  const auto time = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace vt
