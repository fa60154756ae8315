/*
 * Holds the table of served paths and picks the answer to a request from it; decoding the path is
 * a separate step that must come before the lookup. A route's function returns a pointer to the
 * text, not a copy, so the snapshot must outlive its use.
 */
#include "operator/http_route.h"

#include <cstring>
#include <string>

#include "operator/http_listener.h"
#include "operator/status_page.h"
#include "platform/number_text.h"

namespace vt {
namespace {

const HttpRoute kRoutes[] = {
    {"/", "text/html; charset=utf-8",
     [](const HttpSnapshot&) -> const std::string* { return &StatusPage(); }, true},
    {"/metrics", "text/plain; version=0.0.4; charset=utf-8",
     [](const HttpSnapshot& s) { return &s.metrics; }, false},
    {"/api/status", "application/json", [](const HttpSnapshot& s) { return &s.status; }, false},
    {"/api/sessions", "application/json", [](const HttpSnapshot& s) { return &s.sessions; }, false},
};

}  // namespace

HttpRouting RouteHttpRequest(std::string_view method, std::string_view path, size_t max_url) {
  // The method is judged first, so a POST to an unknown path gets 405, not 404.
  if (method != "GET" && method != "HEAD") {
    return {405, nullptr, "read-only: GET and HEAD only"};
  }
  if (path.size() > max_url) return {414, nullptr, "URL too long"};
  for (const HttpRoute& route : kRoutes) {
    if (path == route.path) return {200, &route, ""};
  }
  return {};
}

size_t UnescapeHttpPath(char* text) {
  const size_t length = std::strlen(text);
  if (std::strstr(text, "%00") != nullptr) return length;
  size_t out = 0;
  // One pass, with `out` never ahead of `in`: "/%6detrics" gives 6 * 16 + 13 = 109, 'm', hence
  // "/metrics", while "%2541" becomes "%41" and is not decoded again.
  for (size_t in = 0; in < length; ++in) {
    // A digit after '%' means the next byte exists (at worst the NUL).
    const int high = text[in] == '%' ? HexDigitValue(text[in + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[in + 2]) : -1;
    if (low >= 0) {
      text[out++] = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      text[out++] = text[in];
    }
  }
  text[out] = '\0';
  return out;
}

}  // namespace vt
